#pragma once
// UUCP lock files of serial devices ("/run/lock/LCK..ttyUSB0", as minicom,
// screen and QSerialPort write them): ten characters of process id and a line
// feed. A port whose lock names a live process other than this one is busy;
// a lock of a process that is gone is removed. While this program holds a
// terminal port it keeps such a lock itself, besides the exclusive open.
//
// The folder is /run/lock (or /var/lock where /run/lock is missing);
// VELTAR_LOCK_DIR replaces it (tests). A folder that this user cannot write
// to is not an error: the port is then opened without a lock of its own.

#include <QByteArray>
#include <QString>

namespace veltar::portlock {

QString LockDir();
// The process id a lock file's content names: text (UUCP "HDB" style) or,
// from very old programs, a binary int. 0 when it names none (empty,
// garbage, a number no process can have).
qint64 LockFilePid(const QByteArray &content);
// Lock file of a device: "LCK.." and the path below /dev, with '/' as '_'
// (/dev/ttyUSB0 -> LCK..ttyUSB0, /dev/pts/3 -> LCK..pts_3).
QString LockFileFor(const QString &devicePath);
// Process id of a live process other than this one that holds the device's
// lock, else 0 (a stale lock is removed on the way).
qint64 Holder(const QString &devicePath);
// Takes the lock for this process. False only when another live process holds it.
bool Take(const QString &devicePath);
// Removes the lock when it is this process's.
void Drop(const QString &devicePath);

} // namespace veltar::portlock
