#include "link/PortLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace veltar::portlock {

namespace {

QByteArray local(const QString &path) { return QFile::encodeName(path); }

// The process id in a lock file (LockFilePid); 0 when unreadable.
qint64 readPid(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return LockFilePid(f.read(64));
}

bool alive(qint64 pid)
{
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

} // namespace

qint64 LockFilePid(const QByteArray &content)
{
    // A number beyond pid_t would name another process once narrowed for kill().
    const auto named = [](qint64 pid) { return pid > 0 && pid <= std::numeric_limits<pid_t>::max() ? pid : 0; };
    bool ok = false;
    const qint64 pid = content.trimmed().toLongLong(&ok);
    if (ok)
        return named(pid);
    if (content.size() == 4) {
        int binary = 0;
        std::memcpy(&binary, content.constData(), 4);
        return named(binary);
    }
    return 0;
}

QString LockDir()
{
    const QString fromEnv = qEnvironmentVariable("VELTAR_LOCK_DIR");
    if (!fromEnv.isEmpty())
        return fromEnv;
    return QFileInfo(QStringLiteral("/run/lock")).isDir() ? QStringLiteral("/run/lock") : QStringLiteral("/var/lock");
}

QString LockFileFor(const QString &devicePath)
{
    QString name = QDir::cleanPath(devicePath);
    if (name.startsWith(QLatin1String("/dev/")))
        name = name.mid(5);
    else
        name = QFileInfo(name).fileName();
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QDir(LockDir()).filePath(QStringLiteral("LCK..") + name);
}

qint64 Holder(const QString &devicePath)
{
    const QString file = LockFileFor(devicePath);
    if (!QFile::exists(file))
        return 0;
    const qint64 pid = readPid(file);
    if (pid == ::getpid())
        return 0;
    if (alive(pid))
        return pid;
    // Left behind by a process that is gone (or unreadable garbage): not a holder.
    QFile::remove(file);
    return 0;
}

bool Take(const QString &devicePath)
{
    const QString file = LockFileFor(devicePath);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(local(file).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            char text[16];
            const int n = std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(::getpid()));
            const bool written = ::write(fd, text, static_cast<size_t>(n)) == n;
            ::close(fd);
            if (!written)
                QFile::remove(file);
            return true;
        }
        if (errno != EEXIST)
            return true; // no lock folder we may write to: the exclusive open still guards the port
        if (Holder(devicePath) != 0)
            return false;
        if (readPid(file) == ::getpid())
            return true;
        // Holder() removed a stale lock: try once more.
    }
    return false;
}

void Drop(const QString &devicePath)
{
    const QString file = LockFileFor(devicePath);
    if (readPid(file) == ::getpid())
        QFile::remove(file);
}

} // namespace veltar::portlock
