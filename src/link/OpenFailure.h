#pragma once
// The cause of the last failed COM or LPT open on each thread, as the link
// noted it: the device path, errno and, when known, the process that holds
// the port or the stale lock file in the way. The port diagnosis
// (ports/PortDiagnosis.h) turns it into the cause and the fix.

#include <QString>

namespace veltar {

// The last failed COM or LPT open of this thread (kept until the next failure).
struct OpenFailure {
    QString path;         // device path tried (empty: the name maps to no device)
    int error = 0;        // errno: ENOENT, EACCES, EBUSY, ...
    qint64 holderPid = 0; // the process that holds the port, when known (stale lock: the dead one)
    QString staleLockFile; // a stale lock file this user cannot remove stood in the way
};
OpenFailure LastOpenFailure();
void NoteOpenFailure(const OpenFailure &failure); // used by the link

} // namespace veltar
