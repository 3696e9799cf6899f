#include "link/PortLock.h"

#include "storage/SafeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace veltar::portlock {

namespace {

// The process id in a lock file (LockFilePid); 0 when it cannot be read.
qint64 readPid(const QString &file)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char buffer[64];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return n > 0 ? LockFilePid(QByteArray(buffer, n)) : 0;
}

bool alive(qint64 pid)
{
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec
        && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_size == b.st_size;
}

enum class Removal { Removed, Replaced, Refused };

// Removes the stale lock `seen`, unless another program replaced it since it
// was looked at (a new lock is never removed as the old one).
Removal removeStale(const QByteArray &file, const struct stat &seen)
{
    struct stat now {};
    if (::lstat(file.constData(), &now) != 0)
        return Removal::Removed; // gone already
    if (!sameFile(seen, now))
        return Removal::Replaced;
    if (::unlink(file.constData()) == 0 || errno == ENOENT)
        return Removal::Removed;
    return Removal::Refused;
}

constexpr char TemporaryPrefix[] = ".LCK.tmp.";

// Removes this user's temporary lock files that nobody is writing any more:
// a process killed between creating one and linking it to its name (kill -9)
// leaves it behind. One that names a live process, or a young one that names
// none yet, is another program's lock in the making.
void removeAbandonedTemporaries(const QString &folder)
{
    const QByteArray dirPath = QFile::encodeName(folder);
    DIR *dir = ::opendir(dirPath.constData());
    if (!dir)
        return;
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, TemporaryPrefix, sizeof TemporaryPrefix - 1) != 0)
            continue;
        const QString file = folder + QLatin1Char('/') + QString::fromLocal8Bit(entry->d_name);
        const QByteArray name = QFile::encodeName(file);
        struct stat st {};
        if (::lstat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        const qint64 pid = readPid(file);
        if (pid == ::getpid())
            continue; // this process's own, in use by another thread
        if (pid > 0 ? !alive(pid) : std::time(nullptr) - st.st_mtime >= YoungLockSeconds)
            removeStale(name, st);
    }
    ::closedir(dir);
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

LockState Inspect(const QString &devicePath)
{
    LockState state;
    state.file = LockFileFor(devicePath);
    const QByteArray file = QFile::encodeName(state.file);
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct stat st {};
        if (::lstat(file.constData(), &st) != 0) {
            state.kind = LockState::Free;
            return state;
        }
        state.pid = readPid(state.file);
        if (state.pid == ::getpid()) {
            state.kind = LockState::Ours;
            return state;
        }
        if (state.pid > 0 ? alive(state.pid) : std::time(nullptr) - st.st_mtime < YoungLockSeconds) {
            state.kind = LockState::Held;
            return state;
        }
        switch (removeStale(file, st)) {
        case Removal::Removed:
            state = LockState{LockState::Free, 0, state.file};
            return state;
        case Removal::Refused:
            state.kind = LockState::Stale;
            return state;
        case Removal::Replaced:
            break; // look at the new one
        }
    }
    state.kind = LockState::Held; // changing under our eyes: another program is placing it
    state.pid = 0;
    return state;
}

LockState Hold(const QString &devicePath)
{
    const QString file = LockFileFor(devicePath);
    LockState free{LockState::Free, 0, file};
    const QString folder = LockDir();
    removeAbandonedTemporaries(folder);
    // A file size limit (ulimit -f 0) makes the write below fail instead of
    // killing the program with its temporary file left behind.
    ReportFileSizeLimitAsError();
    // The lock is complete before it has its name.
    QByteArray temporary = QFile::encodeName(QDir(folder).filePath(QLatin1String(TemporaryPrefix) + QStringLiteral("XXXXXX")));
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return free; // no lock folder we may write to: the exclusive open still guards the port
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(::getpid()));
    const bool written = ::fchmod(fd, 0644) == 0 && ::write(fd, text, static_cast<size_t>(n)) == n;
    if (::close(fd) != 0 || !written) {
        ::unlink(temporary.constData());
        return free;
    }
    LockState result = free;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (::link(temporary.constData(), QFile::encodeName(file).constData()) == 0) {
            result = LockState{LockState::Ours, ::getpid(), file};
            break;
        }
        if (errno != EEXIST)
            break; // a folder without hard links: go on without a lock
        result = Inspect(devicePath);
        if (result.kind != LockState::Free)
            break; // Ours, Held or Stale
        // A stale lock was removed: try again.
        result = LockState{LockState::Held, 0, file};
    }
    ::unlink(temporary.constData());
    return result;
}

void Release(const QString &devicePath)
{
    const QString file = LockFileFor(devicePath);
    if (readPid(file) == ::getpid())
        ::unlink(QFile::encodeName(file).constData());
}

} // namespace veltar::portlock
