#pragma once
// UUCP lock files of serial devices ("/run/lock/LCK..ttyUSB0", as minicom,
// screen and QSerialPort write them): ten characters of process id and a line
// feed. A port whose lock names a live process other than this one is busy;
// a lock of a process that is gone is removed. While this program holds a
// terminal port it holds such a lock itself, besides the exclusive open.
//
// The lock is written whole into a temporary file beside it and link()ed into
// place, so that it never exists without its process id. Another program may
// create its lock first and write the id after: a lock that names no process
// (empty, unreadable, garbage) is taken as held while it is younger than
// YoungLockSeconds, and as stale after that. The same rule removes this
// user's temporary files that a killed program left behind. A lock that
// cannot be written (a full disk, a file size limit: SIGXFSZ is ignored
// first) is no lock, as in a folder this user may not write to.
//
// The folder is /run/lock (or /var/lock where /run/lock is missing);
// VELTAR_LOCK_DIR replaces it (tests). A folder that this user cannot write
// to is not an error: the port is then opened without a lock of its own.

#include <QByteArray>
#include <QString>

namespace veltar::portlock {

inline constexpr int YoungLockSeconds = 5;

QString LockDir();
// The process id a lock file's content names: text (UUCP "HDB" style) or,
// from very old programs, a binary int. 0 when it names none (empty,
// garbage, a number no process can have).
qint64 LockFilePid(const QByteArray &content);
// Lock file of a device: "LCK.." and the path below /dev, with '/' as '_'
// (/dev/ttyUSB0 -> LCK..ttyUSB0, /dev/pts/3 -> LCK..pts_3).
QString LockFileFor(const QString &devicePath);

struct LockState {
    enum Kind {
        Free,  // no lock (or no lock folder this user may write to, after Hold)
        Ours,  // this process's lock
        Held,  // a live process's lock, or a young lock that names none yet
        Stale, // a lock of a process that is gone, which this user cannot remove
    } kind = Free;
    qint64 pid = 0; // Held: the holder (0: not named yet); Stale: the dead process (0: none named)
    QString file;   // the lock file
};

// The device's lock as it stands; a stale lock is removed on the way when
// this user may (it is then Free).
LockState Inspect(const QString &devicePath);
// Holds the lock for this process: Ours when held (or already ours), Free
// when the lock folder cannot be written, Held or Stale when another lock
// stands in the way.
LockState Hold(const QString &devicePath);
// Removes the lock when it is this process's.
void Release(const QString &devicePath);

} // namespace veltar::portlock
