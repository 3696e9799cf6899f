/*
 * Takes print jobs from network clients on a listening socket, in a thread of its own. start binds
 * the socket and launches run, which accepts a connection, lets serve feed its bytes to the
 * printer core and send back the replies, and then closes it. run and serve poll m_stop beside
 * their socket, so stop can wake the thread; it joins the thread before closing the listening
 * socket, which run uses until it ends.
 */
#include "sim/TcpFrontEnd.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace sim {

namespace {

constexpr int Backlog = 8;
// A client that sends nothing for this long has its job ended, so that a
// stuck client does not hold the port forever.
constexpr int IdleJobMs = 60'000;

// send may take only part of the bytes, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns a vanished client into an error return instead of a SIGPIPE that would end the process.
// False means the rest was not sent.
bool sendAll(int fd, const std::vector<std::uint8_t> &bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd p{fd, POLLOUT, 0};
                if (::poll(&p, 1, 1000) <= 0)
                    return false;
                continue;
            }
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

// address and port are written only on success; after false they still hold what the caller put
// there.
bool parseHostPort(const std::string &text, std::string &address, int &port)
{
    std::string host;
    std::string portText;
    if (!text.empty() && text[0] == '[') {
        const auto close = text.find(']');
        // A colon must follow the bracket directly. In "[::1]:9100" the bracket closes at position
        // 4, the host is the 3 characters from 1, and the port starts at 6.
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return false;
        host = text.substr(1, close - 1);
        portText = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        // More than one colon without brackets is refused, as the port could not be told from the
        // end of an IPv6 address.
        if (colon == std::string::npos || text.find(':') != colon)
            return false;
        host = text.substr(0, colon);
        portText = text.substr(colon + 1);
    }
    // Five digits at most keep std::stoi within range; 99999 passes here and is refused by the
    // check below it.
    if (host.empty() || portText.empty() || portText.size() > 5 ||
        portText.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const int p = std::stoi(portText);
    if (p > 65535)
        return false;
    in6_addr a6{};
    in_addr a4{};
    if (::inet_pton(AF_INET, host.c_str(), &a4) != 1 && ::inet_pton(AF_INET6, host.c_str(), &a6) != 1)
        return false;
    address = host;
    port = p;
    return true;
}

TcpFrontEnd::TcpFrontEnd(PrinterCore &core) : m_core(core) {}

TcpFrontEnd::~TcpFrontEnd() { stop(); }

int TcpFrontEnd::start(const std::string &address, int port)
{
    sockaddr_storage ss{};
    socklen_t len = 0;
    int family = AF_INET;
    auto *s4 = reinterpret_cast<sockaddr_in *>(&ss);
    auto *s6 = reinterpret_cast<sockaddr_in6 *>(&ss);
    if (::inet_pton(AF_INET, address.c_str(), &s4->sin_addr) == 1) {
        s4->sin_family = AF_INET;
        s4->sin_port = htons(static_cast<std::uint16_t>(port));
        len = sizeof *s4;
    } else if (::inet_pton(AF_INET6, address.c_str(), &s6->sin6_addr) == 1) {
        family = AF_INET6;
        s6->sin6_family = AF_INET6;
        s6->sin6_port = htons(static_cast<std::uint16_t>(port));
        len = sizeof *s6;
    } else {
        // inet_pton leaves errno alone when the text simply is not an address, so it is set by
        // hand for the error.
        errno = EINVAL;
        throwErrno("not a numeric address: " + address);
    }
    m_listen = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0)
        throwErrno("socket");
    const int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(m_listen, reinterpret_cast<sockaddr *>(&ss), len) != 0 || ::listen(m_listen, Backlog) != 0) {
        // close may change errno, so the cause of the failure is kept across it.
        const int e = errno;
        ::close(m_listen);
        m_listen = -1;
        errno = e;
        throwErrno("cannot listen on " + address + ":" + std::to_string(port));
    }
    // With port 0 the system picks the port, and only the bound socket can tell which one.
    sockaddr_storage bound{};
    socklen_t boundLen = sizeof bound;
    ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&bound), &boundLen);
    const int actual = family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in *>(&bound)->sin_port)
                                         : ntohs(reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port);
    // Clears the wake left by an earlier stop, which would end the new thread at once.
    m_stop.reset();
    m_thread = std::thread([this] { run(); });
    return actual;
}

void TcpFrontEnd::stop()
{
    if (m_thread.joinable()) {
        m_stop.wake();
        m_thread.join();
    }
    if (m_listen >= 0) {
        ::close(m_listen);
        m_listen = -1;
    }
}

void TcpFrontEnd::run()
{
    while (!m_stop.woken()) {
        pollfd fds[2] = {{m_stop.fd(), POLLIN, 0}, {m_listen, POLLIN, 0}};
        if (::poll(fds, 2, 1000) <= 0 || fds[0].revents)
            continue;
        const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // A dropped line takes no job: the connection is closed at once.
        if (!m_core.faults().lineDropped)
            serve(client);
        ::close(client);
    }
}

void TcpFrontEnd::serve(int client)
{
    std::uint8_t buf[4096];
    for (;;) {
        pollfd fds[2] = {{m_stop.fd(), POLLIN, 0}, {client, POLLIN, 0}};
        const int rc = ::poll(fds, 2, IdleJobMs);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0 || fds[0].revents)
            break;
        const ssize_t n = ::recv(client, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Read anew for each chunk, so a line dropped in the middle of a job ends it, and the
        // chunk just read does not reach the printer.
        const Faults faults = m_core.faults();
        if (faults.lineDropped)
            break;
        auto reply = m_core.receive(Line::Network, buf, static_cast<std::size_t>(n));
        if (!reply.empty()) {
            if (faults.answerLateMs > 0 && !m_stop.sleepFor(faults.answerLateMs))
                break;
            if (!sendAll(client, reply))
                break;
        }
    }
    // Every break above leads here, so the job is ended whether the client closed, fell silent,
    // failed, or the line was dropped.
    m_core.endJob(Line::Network);
}

} // namespace sim
