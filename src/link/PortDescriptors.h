#pragma once
// Inside the link: the holds on serial and parallel ports (what a hold is:
// "Port ownership" in PrinterLink.h), the descriptors of each with their write
// time-outs, and the one write loop that COM and LPT share. Not for use
// outside src/link.

#include "clock/Clock.h"

#include <QString>
#include <cstdint>
#include <mutex>
#include <string>

namespace veltar::portio {

// Total write time-out = perByteMs * bytes + constantMs.
struct WriteTimeouts {
    int perByteMs;
    int constantMs;
};
inline constexpr WriteTimeouts OperationsWrite{200, 3000};
inline constexpr WriteTimeouts DialogWrite{2000, 2000};
inline constexpr WriteTimeouts LptWrite{2000, 2000};

// Wait for a port that a worker of this program is still releasing.
inline constexpr int ReleaseWaitMs = 1500;

// What a hold took on a device, so that its release gives back exactly that
// (whatever the descriptor is by then: after a hang-up it is no terminal).
struct HoldParts {
    bool terminal = false;  // output queue dropped on close
    bool exclusive = false; // TIOCEXCL set
    bool uucpLock = false;  // the UUCP lock file is ours
};

// Opening one device path. The constructor waits (up to ReleaseWaitMs, scaled)
// until no descriptor of this program holds the path (nor a PortHold of
// another thread), and keeps the registry locked until the opening ends, so
// that opens never interleave. While a PortHold of this thread holds the
// path, open() gives a duplicate of the held descriptor: the locks stay
// where they are.
class DeviceOpening {
public:
    explicit DeviceOpening(const QString &path);
    ~DeviceOpening();
    DeviceOpening(const DeviceOpening &) = delete;
    DeviceOpening &operator=(const DeviceOpening &) = delete;

    // open(2) with O_NOCTTY | O_NONBLOCK | O_CLOEXEC added, the descriptor
    // moved to 3 or above, an exclusive advisory lock held and, on a
    // terminal, exclusive mode set and a UUCP lock file written (a live
    // process's lock file makes the port busy). -1 when any step fails
    // (nothing stays open); the cause is noted for LastOpenFailure().
    int open(int accessFlags);
    // Records fd as a held descriptor with its write time-outs; returns fd.
    int hold(int fd, WriteTimeouts timeouts);
    // Undoes open() for a descriptor that is not held (after a failed step,
    // whose errno is noted for the diagnosis).
    void discard(int fd);
    // Undoes open() for a descriptor that is not held, after it served its
    // purpose (nothing is noted).
    void release(int fd);
    // Makes fd the held descriptor of a PortHold of this thread; false (fd
    // closed) when the path is held already.
    bool holdAcrossReopens(int fd);
    // The canonical path, as resolved when the opening began.
    const std::string &path() const { return m_path; }

private:
    std::unique_lock<std::mutex> m_lock;
    QString m_given;    // as the port map gave it (for the diagnosis)
    std::string m_path; // canonical
    bool m_free = false;
    HoldParts m_parts;
};

// The hold of a port across closes and reopens (PortHold): its descriptor
// is opened as by DeviceOpening::open. Gives the canonical path it holds,
// the key for ReleasePort; empty when it did not open (the cause is noted
// for LastOpenFailure()).
std::string HoldPort(const QString &path);
void ReleasePort(const std::string &held);

// Closes a descriptor recorded by DeviceOpening::hold and wakes opens waiting
// for its path. A descriptor the link did not open is left alone (false).
bool ReleaseDescriptor(int fd);

// A query is about to be written on fd: remembers how many received bytes
// wait before it (they cannot be its answer).
void NoteQueryWrite(int fd);
// The count noted by the last NoteQueryWrite since the previous call, or -1
// when nothing was written on fd since then. Resets the note.
int TakeStaleCount(int fd);

// Write time-outs recorded for fd, or fallback when fd is not held.
WriteTimeouts TimeoutsOf(int fd, WriteTimeouts fallback);

// Writes all count bytes to the non-blocking descriptor within the total
// time-out; true only when every byte went (on a terminal: has also left the
// kernel's output queue, so a printer holding CTS off makes the write fail).
// A wake of cancel (optional) ends the wait for the line at once with false.
bool WriteAll(int fd, const std::uint8_t *bytes, int count, WriteTimeouts timeouts, const Waker *cancel = nullptr);

} // namespace veltar::portio
