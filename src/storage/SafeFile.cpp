#include "storage/SafeFile.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <libgen.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace veltar {

namespace {

FileResult failure(int error)
{
    return {false, error, QString::fromLocal8Bit(std::strerror(error))};
}

FileResult success() { return {true, 0, {}}; }

// Why a file of this type is not written or read as a file.
FileResult notRegular(mode_t mode)
{
    if (S_ISDIR(mode))
        return failure(EISDIR);
    const char *what = S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
        : S_ISFIFO(mode)                              ? "a FIFO"
        : S_ISSOCK(mode)                              ? "a socket"
                                                      : "not a plain file";
    return {false, EINVAL, QStringLiteral("Not a regular file (%1)").arg(QLatin1String(what))};
}

// The process's umask, read without changing it (umask(2) would, for a
// moment, for every thread).
mode_t currentUmask()
{
    if (FILE *status = std::fopen("/proc/self/status", "re")) {
        char line[128];
        unsigned int mask = 022;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found)
            return static_cast<mode_t>(mask);
    }
    return 022;
}

struct Target {
    std::string path;      // the file that is replaced (symbolic links resolved)
    bool exists = false;
    struct stat st {};
};

std::string folderOf(const std::string &path);

// The canonical form of path, or "" (errno set).
std::string canonical(const std::string &path)
{
    char *real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return {};
    std::string result(real);
    std::free(real);
    return result;
}

FileResult resolveTarget(const QString &given, Target *target, Links links)
{
    const QByteArray local = QFile::encodeName(given);
    if (local.isEmpty())
        return failure(ENOENT);
    if (::stat(local.constData(), &target->st) == 0) {
        if (!S_ISREG(target->st.st_mode))
            return notRegular(target->st.st_mode);
        target->path = canonical(local.toStdString());
        if (target->path.empty())
            return failure(errno);
        struct stat named {};
        if (links != Links::Follow && ::lstat(local.constData(), &named) == 0 && S_ISLNK(named.st_mode)) {
            // Whoever may put a link into the folder would otherwise choose
            // which file elsewhere is replaced or written to.
            if (links == Links::Refuse)
                return {false, ELOOP, QStringLiteral("Is a symbolic link")};
            const std::string folder = canonical(folderOf(local.toStdString()));
            if (folder.empty() || folder != folderOf(target->path))
                return {false, ELOOP, QStringLiteral("Is a symbolic link to a file in another folder")};
        }
        target->exists = true;
        return success();
    }
    const int error = errno;
    struct stat link {};
    // A name that does not exist is new; a symbolic link that points nowhere
    // is not made into a file in its place.
    if (error != ENOENT || ::lstat(local.constData(), &link) == 0)
        return failure(error);
    target->path = local.toStdString();
    return success();
}

// The folder must take a new file beside the target (the temporary one).
FileResult checkFolder(const std::string &folder)
{
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return failure(errno);
    if (!S_ISDIR(st.st_mode))
        return failure(ENOTDIR);
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return failure(errno);
    return success();
}

std::string folderOf(const std::string &path)
{
    std::string copy = path;
    return ::dirname(copy.data());
}

std::string nameOf(const std::string &path)
{
    std::string copy = path;
    return ::basename(copy.data());
}

bool writeAll(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(std::min<qsizetype>(size, 1 << 20)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

} // namespace

void ReportFileSizeLimitAsError()
{
    struct sigaction current {};
    if (::sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGXFSZ, &ignore, nullptr);
    }
}

FileResult CheckWritableTarget(const QString &path)
{
    Target target;
    if (FileResult resolved = resolveTarget(path, &target, Links::SameFolder); !resolved)
        return resolved;
    return checkFolder(folderOf(target.path));
}

FileResult WriteFileSafely(const QString &path, const QByteArray &content, mode_t newFileMode)
{
    Target target;
    if (FileResult resolved = resolveTarget(path, &target, Links::SameFolder); !resolved)
        return resolved;
    ReportFileSizeLimitAsError();

    const std::string folder = folderOf(target.path);
    if (FileResult writable = checkFolder(folder); !writable)
        return writable;
    std::string temporary = folder + "/." + nameOf(target.path) + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return failure(errno);

    auto abandon = [&](int error) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return failure(error);
    };
    if (target.exists) {
        // Keep the owner where this user may (root editing another's file), then the mode.
        if (target.st.st_uid != ::geteuid() || target.st.st_gid != ::getegid()) {
            [[maybe_unused]] const int ignored = ::fchown(fd, target.st.st_uid, target.st.st_gid);
        }
        // A file written as private (a new one would give others nothing)
        // holds a secret from now on: what others could do before goes.
        mode_t mode = target.st.st_mode & 07777;
        if ((newFileMode & 077) == 0)
            mode &= ~mode_t(077);
        if (::fchmod(fd, mode) != 0)
            return abandon(errno);
    } else if (::fchmod(fd, newFileMode & ~currentUmask() & 07777) != 0) {
        return abandon(errno);
    }
    if (!writeAll(fd, content.constData(), content.size()))
        return abandon(errno);
    if (::fsync(fd) != 0)
        return abandon(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return failure(error);
    }
    if (::rename(temporary.c_str(), target.path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return failure(error);
    }
    // The new name itself is on disk once its folder is: best effort.
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return success();
}

FileResult AppendingFile::open(const QString &path, mode_t newFileMode, Links links)
{
    close();
    Target target;
    if (FileResult resolved = resolveTarget(path, &target, links); !resolved)
        return resolved;
    ReportFileSizeLimitAsError();
    // The name was resolved above: a link put in its place since is not
    // followed, and a FIFO put there is not waited on.
    const int fd = ::open(target.path.c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                          newFileMode & 07777);
    if (fd < 0)
        return failure(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return notRegular(st.st_mode);
    }
    m_fd = fd;
    return success();
}

FileResult AppendingFile::append(const QByteArray &bytes)
{
    if (m_fd < 0)
        return failure(EBADF);
    // A write that fails part way leaves no piece of the record behind.
    const off_t before = ::lseek(m_fd, 0, SEEK_END);
    if (!writeAll(m_fd, bytes.constData(), bytes.size())) {
        const int error = errno;
        if (before >= 0) {
            [[maybe_unused]] const int ignored = ::ftruncate(m_fd, before);
        }
        return failure(error);
    }
    return success();
}

FileResult AppendingFile::close()
{
    if (m_fd < 0)
        return success();
    const int fd = std::exchange(m_fd, -1);
    // A write the kernel took but the disk did not (a full NFS share, a dying
    // USB stick) shows only when the file is flushed or closed.
    const int synced = ::fsync(fd) == 0 ? 0 : errno;
    if (::close(fd) != 0)
        return failure(errno);
    return synced == 0 ? success() : failure(synced);
}

FileResult ReadRegularFile(const QString &path, QByteArray *content, qint64 maxBytes)
{
    content->clear();
    const QByteArray local = QFile::encodeName(path);
    struct stat st {};
    // Looked at before the open, so that a FIFO or a device is not even opened.
    if (::stat(local.constData(), &st) != 0)
        return failure(errno);
    if (!S_ISREG(st.st_mode))
        return notRegular(st.st_mode);
    const int fd = ::open(local.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return failure(errno);
    // Replaced between the two looks: the descriptor is what counts.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return notRegular(st.st_mode);
    }
    QByteArray data;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return failure(error);
        }
        if (n == 0)
            break;
        if (data.size() + n > maxBytes) {
            ::close(fd);
            return failure(EFBIG);
        }
        data.append(buffer, n);
    }
    ::close(fd);
    *content = data;
    return success();
}

} // namespace veltar
