#pragma once
// The one way this program writes a file (settings exports, the console's
// saved text, Printer.ini) and reads a small file it owns (Printer.ini).
//
// WriteFileSafely replaces a file only by a complete one:
//   - the target must be a regular file or a new name in an existing folder;
//     a device node, a FIFO, a socket or a folder is refused and stays what
//     it was; a symbolic link is followed only to a file in its own folder
//     (Links::SameFolder), one into another folder is refused;
//   - the content goes into a temporary file beside the target; every write,
//     the fsync and the close are checked (a full disk, a file size limit,
//     an I/O error), and only then is the temporary file renamed over the
//     target; after any failure the temporary file is removed and an existing
//     target is untouched;
//   - an existing target keeps its permission bits (and, where allowed, its
//     owner); a new file takes newFileMode, by default 0666 less the umask.
//     A private newFileMode (nothing for group and others, PrivateFileMode)
//     also takes group's and others' bits from an existing file: it holds
//     a secret now.
// The result carries the system's reason ("No space left on device") for a
// caller to print after the file name. Any thread.

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace veltar {

struct FileResult {
    bool ok = false;
    int error = 0;  // errno of the step that failed; 0 on success
    QString reason; // the system's text for error, or why the target is refused
    explicit operator bool() const { return ok; }
};

// What a writer does with a symbolic link in the target's place. Whoever may
// put a link into the target's folder must not choose which file elsewhere
// is replaced or written.
enum class Links {
    SameFolder, // followed to a file in the link's own folder; a link elsewhere is refused
    Refuse,     // refused ("Is a symbolic link"): a name remembered from earlier
    Follow,     // followed anywhere: the user chose this name just now
};

// A new file's mode that leaves the choice to the umask.
inline constexpr mode_t DefaultFileMode = 0666;
// For files that hold a secret (the settings password hash).
inline constexpr mode_t PrivateFileMode = 0600;

FileResult WriteFileSafely(const QString &path, const QByteArray &content, mode_t newFileMode = DefaultFileMode);

// A file size limit (ulimit -f) kills a process that writes past it, unless
// SIGXFSZ is ignored: then the write fails with EFBIG, which is reported like
// a full disk. Sets it to ignored where nobody chose a handler; every writer
// of files calls it before its first write.
void ReportFileSizeLimitAsError();

// Reads a regular file of at most maxBytes without ever blocking on its open
// (a FIFO or a device in its place is refused, not waited on). A missing file
// gives error ENOENT.
FileResult ReadRegularFile(const QString &path, QByteArray *content, qint64 maxBytes = 1 << 20);

// Whether `path` may be written by WriteFileSafely (an existing regular file
// or a new name in an existing folder); the refusal's reason otherwise. For
// a check before other work (a file dialog's choice).
FileResult CheckWritableTarget(const QString &path);

// A file that grows by appending (a running log), under the same refusals as
// WriteFileSafely: a device, FIFO, socket, folder or a symbolic link that
// points nowhere is refused, and so is a descriptor that turns out not to be
// a regular file. A symbolic link is refused unless `links` says Follow
// (the user chose the name just now). A missing file is created with newFileMode (less the umask).
// Every append is written in full (interrupted and short writes continue) or
// fails with the system's reason, and the part of it that was written is cut
// off again; nothing is buffered in the process. close() flushes the file to
// the disk and reports a failure of that or of the close. One thread at a time.
class AppendingFile {
public:
    AppendingFile() = default;
    ~AppendingFile() { close(); }
    AppendingFile(const AppendingFile &) = delete;
    AppendingFile &operator=(const AppendingFile &) = delete;

    FileResult open(const QString &path, mode_t newFileMode = DefaultFileMode, Links links = Links::Refuse);
    FileResult append(const QByteArray &bytes);
    FileResult close();
    bool isOpen() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

} // namespace veltar
