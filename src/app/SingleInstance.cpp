#include "app/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace veltar {

namespace {

const QByteArray ActivateRequest = QByteArrayLiteral("activate\n");
constexpr int ConnectTimeoutMs = 1000;
constexpr int LongestRequest = 64;

// The socket's address: a path in the temporary folder (as Qt's local
// sockets place theirs, so their clients reach it too). False when the path
// does not fit.
bool socketAddress(const QString &path, sockaddr_un &address)
{
    const QByteArray encoded = QFile::encodeName(path);
    address = {};
    address.sun_family = AF_UNIX;
    if (encoded.size() >= qsizetype(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    return true;
}

// Waits up to ms for events on fd; true when they came.
bool waitFor(int fd, short events, int ms)
{
    pollfd p{fd, events, 0};
    int rc = 0;
    do {
        rc = ::poll(&p, 1, ms);
    } while (rc < 0 && errno == EINTR);
    return rc > 0;
}

} // namespace

// A connection of a later start: read until its line is complete, then closed.
class SingleInstance::Client : public QObject {
public:
    Client(int fd, SingleInstance *owner) : QObject(owner), m_fd(fd), m_notifier(fd, QSocketNotifier::Read)
    {
        connect(&m_notifier, &QSocketNotifier::activated, this, [this, owner] {
            char buffer[LongestRequest];
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                return;
            if (n > 0)
                m_request.append(buffer, n);
            if (n > 0 && !m_request.contains('\n') && m_request.size() < LongestRequest)
                return;
            m_notifier.setEnabled(false);
            const bool activate = m_request == ActivateRequest;
            deleteLater();
            if (activate && owner->m_onActivate)
                owner->m_onActivate();
        });
    }
    ~Client() override { ::close(m_fd); }

private:
    int m_fd;
    QSocketNotifier m_notifier;
    QByteArray m_request;
};

SingleInstance::SingleInstance(QObject *parent)
    : QObject(parent)
{
    m_name = qEnvironmentVariable("VELTAR_INSTANCE_NAME");
    if (m_name.isEmpty())
        m_name = QStringLiteral("VELTARUtility");
}

SingleInstance::~SingleInstance()
{
    if (m_listener >= 0) {
        delete m_notifier;
        ::close(m_listener);
        ::unlink(QFile::encodeName(socketPath()).constData());
    }
    if (m_lock)
        m_lock->unlock();
}

QString SingleInstance::serverName() const
{
    return m_name + QLatin1Char('-') + QString::number(::getuid());
}

QString SingleInstance::socketPath() const { return QDir(QDir::tempPath()).filePath(serverName()); }

QString SingleInstance::lockPath() const
{
    return QDir(QDir::tempPath()).filePath(serverName() + QStringLiteral(".lock"));
}

bool SingleInstance::tryAcquire()
{
    m_lock = std::make_unique<QLockFile>(lockPath());
    // Held for the whole run: never stale by age, only when its owner has died.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0))
        return true;
    // Only a lock held by a running instance turns this start away; when the
    // lock cannot be made at all the program still starts, and says why.
    const QLockFile::LockError error = m_lock->error();
    if (error == QLockFile::LockFailedError)
        return false;
    const char *reason = error == QLockFile::PermissionError ? "permission denied" : "it cannot be created";
    std::fprintf(stderr, "VELTARUtility: no single-instance lock %s (%s); a second start will not be refused\n",
                 qPrintable(lockPath()), reason);
    return true;
}

bool SingleInstance::listen(std::function<void()> onActivate)
{
    m_onActivate = std::move(onActivate);
    const QString path = socketPath();
    const auto fail = [&](const char *reason) {
        std::fprintf(stderr,
                     "VELTARUtility: cannot listen on %s (%s); a second start cannot bring this one forward\n",
                     qPrintable(serverName()), reason);
        if (m_listener >= 0)
            ::close(m_listener);
        m_listener = -1;
        return false;
    };
    sockaddr_un address;
    if (!socketAddress(path, address))
        return fail("the path is too long");
    // Holding the lock, a socket file of that name is left from a crash.
    if (m_lock && m_lock->isLocked())
        ::unlink(address.sun_path);
    m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listener < 0)
        return fail(std::strerror(errno));
    // The socket file is made with these permissions: the same user only.
    ::fchmod(m_listener, S_IRUSR | S_IWUSR);
    if (::bind(m_listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::listen(m_listener, 8) != 0)
        return fail(std::strerror(errno));
    ::chmod(address.sun_path, S_IRUSR | S_IWUSR);
    m_notifier = new QSocketNotifier(m_listener, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        for (;;) {
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (client < 0)
                break;
            new Client(client, this);
        }
    });
    return true;
}

bool SingleInstance::activateRunning() const
{
    sockaddr_un address;
    if (!socketAddress(socketPath(), address))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    bool connected = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    if (!connected && (errno == EAGAIN || errno == EINPROGRESS) && waitFor(fd, POLLOUT, ConnectTimeoutMs)) {
        int error = 0;
        socklen_t length = sizeof error;
        connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    bool written = false;
    if (connected && waitFor(fd, POLLOUT, ConnectTimeoutMs))
        written = ::send(fd, ActivateRequest.constData(), size_t(ActivateRequest.size()), MSG_NOSIGNAL)
            == ActivateRequest.size();
    if (written) {
        // The running instance closes the connection once it has the request.
        ::shutdown(fd, SHUT_WR);
        char byte;
        if (waitFor(fd, POLLIN, ConnectTimeoutMs))
            [[maybe_unused]] const ssize_t n = ::read(fd, &byte, 1);
    }
    ::close(fd);
    return written;
}

} // namespace veltar

// The class's moc output, compiled with this file rather than on its own.
#include "moc_SingleInstance.cpp"
