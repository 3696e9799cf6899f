#include "app/SingleInstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

#include <cstdio>

#include <unistd.h>

namespace veltar {

namespace {
const QByteArray ActivateRequest = QByteArrayLiteral("activate\n");
constexpr int ConnectTimeoutMs = 1000;
} // namespace

SingleInstance::SingleInstance(QObject *parent)
    : QObject(parent)
{
    m_name = qEnvironmentVariable("VELTAR_INSTANCE_NAME");
    if (m_name.isEmpty())
        m_name = QStringLiteral("VELTARUtility");
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
    if (m_lock)
        m_lock->unlock();
}

QString SingleInstance::serverName() const
{
    return m_name + QLatin1Char('-') + QString::number(::getuid());
}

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
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // Holding the lock, a socket file of that name is left from a crash.
    if (m_lock && m_lock->isLocked())
        QLocalServer::removeServer(serverName());
    if (!m_server->listen(serverName())) {
        std::fprintf(stderr,
                     "VELTARUtility: cannot listen on %s (%s); a second start cannot bring this one forward\n",
                     qPrintable(serverName()), qPrintable(m_server->errorString()));
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine())
                    return;
                const QByteArray request = socket->readLine();
                socket->disconnectFromServer();
                if (request == ActivateRequest && m_onActivate)
                    m_onActivate();
            });
        }
    });
    return true;
}

bool SingleInstance::activateRunning() const
{
    QLocalSocket socket;
    socket.connectToServer(serverName());
    if (!socket.waitForConnected(ConnectTimeoutMs))
        return false;
    socket.write(ActivateRequest);
    const bool written = socket.waitForBytesWritten(ConnectTimeoutMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(ConnectTimeoutMs);
    return written;
}

} // namespace veltar

// The class's moc output, compiled with this file rather than on its own.
#include "moc_SingleInstance.cpp"
