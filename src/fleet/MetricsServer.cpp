/*
 * Serves the metrics page over HTTP and reads the printers on demand: a request for /metrics walks
 * the ports in order, reads those whose last reading is old enough, and renders all records. The
 * calls go in a fixed order: ParseListen fills an address, listen() opens the socket, start()
 * hands it to libmicrohttpd's thread, and stop() or the destructor ends that thread. While the
 * daemon runs, its thread changes the port records without a lock, so no other thread may touch
 * them. Ports are read one after another, so a slow printer delays the whole page.
 */
#include "fleet/MetricsServer.h"

#include "clock/Clock.h"

#include <arpa/inet.h>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <microhttpd.h>
#include <netinet/in.h>
#include <unistd.h>

namespace veltar::fleet {

// The three vectors run in parallel: index i is the same port in each, and the constructor sizes
// them once. The daemon holds a plain pointer to this object, so it must outlive the daemon.
struct MetricsServer::State {
    std::vector<PortTarget> targets;
    std::vector<PortMetrics> states;
    std::vector<std::int64_t> readAtMs; // tickMs() of each port's last reading; -1 before the first
    ReadOptions read;
    int minIntervalMs = 0;
    int socket = -1; // the listening socket, until the daemon has it
    bool v6 = false;
    MHD_Daemon *daemon = nullptr;
};

namespace {

constexpr char IndexPage[] = "<!DOCTYPE html>\n<html><head><title>veltar exporter</title></head>\n"
                             "<body><h1>veltar exporter</h1><p><a href=\"/metrics\">Metrics</a></p></body></html>\n";

// A listening socket of our own: its errors can be named exactly, and port 0
// gives a free port, which `shown` then names.
int listenOn(ListenAddress &where, QString &shown, int &error)
{
    // SOCK_CLOEXEC keeps programs that this process starts from inheriting the socket and holding
    // the port open.
    const int fd = ::socket(where.v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return error = errno, -1;
    // Lets a restarted exporter bind its port while connections of the previous run are still in
    // TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // An IPv6 socket then takes no IPv4 connections, whatever the system's default is.
    if (where.v6)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&where.address), where.length) != 0 || ::listen(fd, 128) != 0) {
        // Saved before close(), which may overwrite errno.
        error = errno;
        ::close(fd);
        return -1;
    }
    // Writes the bound address back into `where`. After a request for port 0 it holds the port the
    // system picked, and the text below is made from it.
    socklen_t length = sizeof where.address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&where.address), &length);
    char host[INET6_ADDRSTRLEN] = {};
    if (where.v6) {
        const auto *a = reinterpret_cast<const sockaddr_in6 *>(&where.address);
        ::inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
        // The brackets keep the colons of the IPv6 address apart from the one before the port.
        shown = QStringLiteral("[%1]:%2").arg(QLatin1String(host)).arg(ntohs(a->sin6_port));
    } else {
        const auto *a = reinterpret_cast<const sockaddr_in *>(&where.address);
        ::inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
        shown = QStringLiteral("%1:%2").arg(QLatin1String(host)).arg(ntohs(a->sin_port));
    }
    return fd;
}

MHD_Result respond(MHD_Connection *connection, unsigned status, const QByteArray &body, const char *type)
{
    // The library must copy the body because callers pass temporaries, which may be gone before
    // the answer is sent.
    MHD_Response *response =
        MHD_create_response_from_buffer(size_t(body.size()), const_cast<char *>(body.constData()), MHD_RESPMEM_MUST_COPY);
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    // HTTP requires a 405 answer to list the methods that are allowed.
    if (status == MHD_HTTP_METHOD_NOT_ALLOWED)
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    // Gives up only our own reference; a queued response is kept by the library until it has been
    // sent.
    MHD_destroy_response(response);
    return queued;
}

// libmicrohttpd calls this on its one thread, so readings never overlap.
MHD_Result onRequest(void *context, MHD_Connection *connection, const char *url, const char *method,
                     const char *, const char *, size_t *uploadSize, void **perConnection)
{
    auto &state = *static_cast<MetricsServer::State *>(context);
    // Its address marks a connection whose request headers have come.
    static int headersArrivedMarker;
    if (*perConnection == nullptr) { // the headers: answer once the request is whole
        *perConnection = &headersArrivedMarker;
        return MHD_YES;
    }
    // Setting the size to 0 reports the data as consumed. The handler is then called again, and
    // the call that brings no more data falls through to the answer.
    if (*uploadSize != 0) { // a request body: read and dropped, then answered
        *uploadSize = 0;
        return MHD_YES;
    }
    // HEAD takes the same path as GET, port readings included; the library leaves out the body.
    if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 && std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0)
        return respond(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "Only GET is served.\n", "text/plain; charset=utf-8");
    if (std::strcmp(url, "/") == 0)
        return respond(connection, MHD_HTTP_OK, IndexPage, "text/html; charset=utf-8");
    if (std::strcmp(url, "/metrics") != 0)
        return respond(connection, MHD_HTTP_NOT_FOUND, "Not found: see /metrics\n", "text/plain; charset=utf-8");
    for (size_t i = 0; i < state.targets.size(); ++i) {
        PortMetrics &port = state.states[i];
        const std::int64_t now = tickMs();
        // The -1 of a port never read forces a reading. With an interval of 5000, a reading
        // finished at 10000 is served again at 14000 with an age of 4 seconds, and at 15000 the
        // port is read anew. An interval of 0 reads on every scrape.
        if (state.readAtMs[i] < 0 || now - state.readAtMs[i] >= state.minIntervalMs) {
            if (!ReadPort(state.targets[i], port, state.read))
                return MHD_NO; // stopping: close the connection unanswered
            // The clock is asked again after the reading, so the interval counts from its end and
            // a slow printer does not use it up.
            state.readAtMs[i] = tickMs();
        } else {
            port.readingAgeSeconds = double(now - state.readAtMs[i]) / 1000.0;
        }
    }
    return respond(connection, MHD_HTTP_OK, RenderMetrics(state.states), "text/plain; version=0.0.4; charset=utf-8");
}

void noteError(void *, const char *format, va_list arguments)
{
    std::fputs("veltar exporter: ", stderr);
    std::vfprintf(stderr, format, arguments);
}

} // namespace

// Splits at the last colon, so the colons of an IPv6 address stay in the host part. "[::1]:8080"
// and "::1:8080" both give IPv6 loopback. Host names are not looked up: "localhost:8080" is
// refused.
bool ParseListen(const QString &text, ListenAddress &out)
{
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        return false;
    QString host = text.left(colon);
    const bool bracketed = host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'));
    if (bracketed)
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    // An empty or non-numeric port fails here. Port 0 passes and means a free port, which listenOn
    // finds out.
    const uint port = text.mid(colon + 1).toUInt(&ok);
    if (!ok || port > 65535)
        return false;
    if (host.isEmpty())
        host = QStringLiteral("127.0.0.1");
    const QByteArray hostText = host.toLatin1();
    auto *v4 = reinterpret_cast<sockaddr_in *>(&out.address);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&out.address);
    if (!bracketed && ::inet_pton(AF_INET, hostText.constData(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(quint16(port));
        out.length = sizeof *v4;
        return true;
    }
    if (::inet_pton(AF_INET6, hostText.constData(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(quint16(port));
        out.length = sizeof *v6;
        out.v6 = true;
        return true;
    }
    return false;
}

MetricsServer::MetricsServer(std::vector<PortTarget> targets, const ReadOptions &read, int minIntervalMs)
    : m_state(new State)
{
    m_state->targets = std::move(targets);
    m_state->states.resize(m_state->targets.size());
    m_state->readAtMs.assign(m_state->targets.size(), -1);
    m_state->minIntervalMs = minIntervalMs;
    // Names are set up front, so the samples carry their port label from the first page on.
    for (size_t i = 0; i < m_state->targets.size(); ++i)
        m_state->states[i].port = m_state->targets[i].name;
    m_state->read = read;
}

MetricsServer::~MetricsServer() { stop(); }

// Returns 0 or the errno of the step that failed. The socket already accepts connections into its
// queue, where they wait until start() runs the daemon. `where` and `shown` come back with the
// real port.
int MetricsServer::listen(ListenAddress &where, QString &shown)
{
    int error = 0;
    m_state->socket = listenOn(where, shown, error);
    m_state->v6 = where.v6;
    return m_state->socket < 0 ? error : 0;
}

bool MetricsServer::start()
{
    // epoll: no FD_SETSIZE bound on the connections. One thread answers
    // every request, so readings never overlap.
    m_state->daemon = MHD_start_daemon(
        MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ERROR_LOG | (m_state->v6 ? MHD_USE_IPv6 : 0), 0, nullptr, nullptr,
        &onRequest, m_state.get(), MHD_OPTION_EXTERNAL_LOGGER, &noteError, nullptr, MHD_OPTION_LISTEN_SOCKET,
        m_state->socket, MHD_OPTION_CONNECTION_LIMIT, ConnectionLimit, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
        PerClientConnectionLimit, MHD_OPTION_CONNECTION_TIMEOUT, RequestTimeoutSeconds, MHD_OPTION_END);
    // The socket is closed on failure too, so another attempt has to begin with listen().
    if (!m_state->daemon) {
        ::close(m_state->socket);
        m_state->socket = -1;
        return false;
    }
    m_state->socket = -1; // the daemon's now: stopping it closes the socket
    return true;
}

// May be called more than once, since each handle is reset after use. MHD_stop_daemon waits for
// the daemon's thread to end, so the destructor can free the state afterwards.
void MetricsServer::stop()
{
    if (m_state->daemon) {
        MHD_stop_daemon(m_state->daemon);
        m_state->daemon = nullptr;
    }
    // Still open only when listen() succeeded and start() was never called.
    if (m_state->socket >= 0) {
        ::close(m_state->socket);
        m_state->socket = -1;
    }
}

} // namespace veltar::fleet
