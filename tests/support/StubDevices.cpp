/*
 * Each class here opens its device in the constructor, publishes it through an environment
 * variable, and takes the variable back before closing in the destructor. A constructor that fails
 * at some step returns early, with the descriptor that isValid() checks still at -1, so a test has
 * to ask before it uses the device. The serial stub needs no code after that, because the kernel
 * holds back the suspended output; the USB stub answers from its own thread in serve() until
 * m_stop wakes it.
 */
#include "support/StubDevices.h"

#include <QDir>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

StoppedSerialPort::StoppedSerialPort(const QString &portName)
    : m_variable("VELTAR_PORT_" + portName.toLatin1())
{
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
        return;
    const char *path = ::ptsname(m_master);
    if (!path)
        return;
    // The slave stays open here so that its suspended output outlives the
    // host's own opens and closes.
    const int slave = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0)
        return;
    if (::tcflow(slave, TCOOFF) != 0) {
        ::close(slave);
        return;
    }
    // Set only after every step worked, so m_slave >= 0 means the line is open and suspended.
    // m_master stays open as well, since closing it would hang up the slave.
    m_slave = slave;
    qputenv(m_variable.constData(), QByteArray(path));
}

StoppedSerialPort::~StoppedSerialPort()
{
    qunsetenv(m_variable.constData());
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
}

RefusingUsbPrinter::RefusingUsbPrinter()
{
    const QByteArray path = QDir(m_dir.path()).filePath(QStringLiteral("usb0")).toLocal8Bit();
    sockaddr_un address{};
    // The path needs room for its closing zero byte, which the zeroed address supplies: with a
    // sun_path of 108 bytes, 107 still fit.
    if (std::size_t(path.size()) >= sizeof address.sun_path)
        return;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return;
    }
    m_listen = fd;
    qputenv("VELTAR_VIRTUAL_USB", m_dir.path().toLocal8Bit());
    m_thread = std::thread([this] { serve(); });
}

RefusingUsbPrinter::~RefusingUsbPrinter()
{
    qunsetenv("VELTAR_VIRTUAL_USB");
    // serve() blocks in poll without a timeout, so the thread is woken first and joined before
    // m_listen, which it polls, is closed.
    m_stop.wake();
    if (m_thread.joinable())
        m_thread.join();
    if (m_listen >= 0)
        ::close(m_listen);
}

// One client at a time: the accept byte, then a zero result for each request
// (op:u8 length:u32 payload) until the client closes.
void RefusingUsbPrinter::serve()
{
    while (!m_stop.woken()) {
        pollfd waitAccept[2] = {{m_stop.fd(), POLLIN, 0}, {m_listen, POLLIN, 0}};
        if (::poll(waitAccept, 2, -1) <= 0 || !(waitAccept[1].revents & POLLIN))
            continue;
        const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        const std::uint8_t accepted = 0x01;
        ::send(client, &accepted, 1, MSG_NOSIGNAL);
        std::vector<std::uint8_t> pending;
        while (!m_stop.woken()) {
            pollfd waitData[2] = {{m_stop.fd(), POLLIN, 0}, {client, POLLIN, 0}};
            if (::poll(waitData, 2, -1) <= 0 || !(waitData[1].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            std::uint8_t buf[4096];
            const ssize_t n = ::recv(client, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            pending.insert(pending.end(), buf, buf + n);
            while (pending.size() >= 5) {
                // The length is little-endian: a request starting 03 03 00 00 00 has length 3 and
                // is complete at 8 bytes. One recv may bring part of a request or several, so the
                // remainder waits in pending.
                const std::uint32_t length = std::uint32_t(pending[1]) | std::uint32_t(pending[2]) << 8
                    | std::uint32_t(pending[3]) << 16 | std::uint32_t(pending[4]) << 24;
                if (pending.size() < 5 + std::size_t(length))
                    break;
                pending.erase(pending.begin(), pending.begin() + 5 + std::ptrdiff_t(length));
                const std::uint8_t zeroResult[8] = {};
                ::send(client, zeroResult, sizeof zeroResult, MSG_NOSIGNAL);
            }
        }
        ::close(client);
    }
}

} // namespace testsupport
