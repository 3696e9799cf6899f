#include "link/COMUnit.h"

#include "link/PortDescriptors.h"
#include "link/PortMap.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace veltar {

namespace {

speed_t speedFor(int baudRate)
{
    switch (baudRate) {
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B0;
    }
}

tcflag_t sizeFor(int dataBits)
{
    switch (dataBits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    case 8: return CS8;
    default: return tcflag_t(-1);
    }
}

bool isSoftwareFlow(const QString &flowControl) { return flowControl == QLatin1String("XON/XOFF"); }

enum class Wait { Readable, TimedOut, Woken, LineGone };

// Sleeps in poll() until the descriptor has input (when watchDevice), the
// waker fires, or ms pass.
Wait waitFor(int fd, bool watchDevice, const Waker *cancel, std::int64_t ms)
{
    pollfd fds[2];
    nfds_t n = 0;
    if (watchDevice)
        fds[n++] = pollfd{fd, POLLIN, 0};
    const nfds_t wakerIndex = n;
    if (cancel)
        fds[n++] = pollfd{cancel->fd(), POLLIN, 0};
    const int rc = ::poll(n ? fds : nullptr, n, static_cast<int>(std::clamp<std::int64_t>(ms, 0, INT_MAX)));
    if (rc <= 0)
        return Wait::TimedOut; // EINTR included: the caller re-checks its deadline
    if (cancel && fds[wakerIndex].revents)
        return Wait::Woken;
    if (watchDevice && (fds[0].revents & POLLNVAL))
        return Wait::LineGone;
    if (watchDevice && (fds[0].revents & (POLLHUP | POLLERR)))
        return Wait::LineGone; // a hung-up terminal stays "readable" with nothing to read
    return Wait::Readable;
}

// Result of one look at the input queue.
enum class Attempt { Done, NotYet, Failed };

Attempt readOnce(int fd, std::uint8_t *buffer, int count, ReceiveMode mode, int &got)
{
    ssize_t n = -1;
    switch (mode) {
    case ReceiveMode::FirstData:
        n = ::read(fd, buffer, static_cast<size_t>(count));
        if (n >= 1) {
            got = static_cast<int>(n);
            return Attempt::Done;
        }
        break;
    case ReceiveMode::ExactCount:
        // Never more than what is still missing: bytes beyond count stay queued.
        n = ::read(fd, buffer + got, static_cast<size_t>(count - got));
        if (n > 0)
            got += static_cast<int>(n);
        if (got == count)
            return Attempt::Done;
        break;
    case ReceiveMode::WholeQueue: {
        int queued = 0;
        if (::ioctl(fd, FIONREAD, &queued) != 0)
            return Attempt::Failed;
        if (queued <= 0)
            return Attempt::NotYet;
        const int ask = std::min(queued, count);
        n = ::read(fd, buffer, static_cast<size_t>(ask));
        if (n == ask) {
            got = ask;
            return Attempt::Done;
        }
        break;
    }
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        return Attempt::Failed;
    return Attempt::NotYet;
}

// Reads and drops the first n queued bytes (fewer when fewer wait).
void dropBytes(int fd, int n)
{
    std::uint8_t scratch[256];
    while (n > 0) {
        const ssize_t got = ::read(fd, scratch, static_cast<size_t>(std::min<int>(n, sizeof scratch)));
        if (got <= 0)
            break;
        n -= static_cast<int>(got);
    }
}

// Unix98 pseudo-terminal slaves (/dev/pts/N) have the character majors 136 to 143.
bool isPseudoTerminal(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    const unsigned int m = major(st.st_rdev);
    return m >= 136 && m <= 143;
}

// Puts the line settings on the open port. A real port must take the
// character size, parity and stop bits as asked: a driver that refuses them
// (an error, or settings read back otherwise) fails the open. A
// pseudo-terminal has no line and no character framing; some kernels refuse
// a size or parity there, so it gets what it carries (8 bits, no parity) and
// the port is used as on any other line.
bool setLine(int fd, termios t)
{
    constexpr tcflag_t Framing = CSIZE | PARENB | PARODD | CSTOPB;
    const bool pseudo = isPseudoTerminal(fd);
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        if (!pseudo)
            return false;
        t.c_cflag = (t.c_cflag & ~(CSIZE | PARENB | PARODD)) | CS8;
        return ::tcsetattr(fd, TCSANOW, &t) == 0;
    }
    if (pseudo)
        return true;
    termios applied{};
    return ::tcgetattr(fd, &applied) == 0 && (applied.c_cflag & Framing) == (t.c_cflag & Framing);
}

} // namespace

bool ApplyComLine(termios &t, int baudRate, int dataBits, int stopBits, const QString &flowControl,
                  const QString &parity)
{
    const speed_t speed = speedFor(baudRate);
    const tcflag_t size = sizeFor(dataBits);
    if (speed == B0 || size == tcflag_t(-1))
        return false;

    ::cfmakeraw(&t);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CRTSCTS);
    // No hang-up on close: the modem lines stay as they are, so a port that
    // is closed between two blocks of a download does not reset the printer.
    t.c_cflag &= ~HUPCL;
    t.c_cflag |= CLOCAL | CREAD | size;
    // 1 and 2 choose; any other value leaves the stop bits as the line had them.
    if (stopBits == 1)
        t.c_cflag &= ~CSTOPB;
    else if (stopBits == 2)
        t.c_cflag |= CSTOPB;
    if (parity == QLatin1String("Even"))
        t.c_cflag |= PARENB;
    else if (parity == QLatin1String("Odd"))
        t.c_cflag |= PARENB | PARODD;

    t.c_iflag &= ~(INPCK | IXON | IXOFF | IXANY);
    if (isSoftwareFlow(flowControl)) {
        t.c_iflag |= IXON | IXOFF;
        t.c_cc[VSTART] = 0x11;
        t.c_cc[VSTOP] = 0x13;
    } else {
        t.c_cflag |= CRTSCTS;
    }
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    return ::cfsetispeed(&t, speed) == 0 && ::cfsetospeed(&t, speed) == 0;
}

int OpenComPort(const QString &portName, int baudRate, int dataBits, int stopBits,
                const QString &flowControl, const QString &parity, WriteProfile profile)
{
    portio::DeviceOpening opening(DevicePathFor(portName));
    const int fd = opening.open(O_RDWR);
    if (fd < 0)
        return -1;

    termios t{};
    if (::tcgetattr(fd, &t) != 0 || !ApplyComLine(t, baudRate, dataBits, stopBits, flowControl, parity)
        || !setLine(fd, t)) {
        opening.discard(fd);
        return -1;
    }
    // Modem lines: RTS on for hardware flow control, DTR off. A pseudo-terminal
    // has no modem lines, so errors are ignored here.
    const int rts = TIOCM_RTS;
    const int dtr = TIOCM_DTR;
    ::ioctl(fd, isSoftwareFlow(flowControl) ? TIOCMBIC : TIOCMBIS, &rts);
    ::ioctl(fd, TIOCMBIC, &dtr);

    // Input only: output that an earlier handle wrote may still be on its way
    // (a pseudo-terminal's other end reads it later), and an output flush
    // would drop it. What a failed write left unsent is dropped when its
    // handle closes.
    if (::tcflush(fd, TCIFLUSH) != 0) {
        opening.discard(fd);
        return -1;
    }
    return opening.hold(fd, profile == WriteProfile::Dialog ? portio::DialogWrite : portio::OperationsWrite);
}

bool IsComClearToSend(const QString &portName)
{
    portio::DeviceOpening opening(DevicePathFor(portName));
    const int fd = opening.open(O_RDWR);
    if (fd < 0)
        return false;
    int lines = 0;
    bool clear = false;
    if (::ioctl(fd, TIOCMGET, &lines) == 0)
        clear = (lines & TIOCM_CTS) != 0;
    else // a pseudo-terminal has no modem lines: nothing holds it back
        clear = (errno == ENOTTY || errno == EINVAL) && ::isatty(fd);
    // The port opened: whatever the line says, there is no open failure to note.
    opening.release(fd);
    return clear;
}

// The receive modes wait in poll() on the descriptor (and on the optional
// waker) instead of re-reading the queue in a loop: the deadline (tick at
// entry + time-out, at least one attempt) and the results are those of a
// polling loop, but an idle wait costs no CPU and a wake ends it at once.
// FirstData keeps a 10 ms pause before each look, so that a reply still
// arriving at line speed is read as far as it has come, not byte by byte.
bool ReceiveFromCom(int fd, std::uint8_t *buffer, int timeoutMs, int count, ReceiveMode mode,
                    const Waker *cancel, int *received)
{
    constexpr int FirstDataPauseMs = 10;
    const std::int64_t deadline = deadlineAfterMs(std::max(0, timeoutMs));

    // Whatever arrived before the request is not its answer. After a write on
    // this descriptor that means the bytes that waited before the write: a
    // printer may answer before this call comes (the writer was descheduled,
    // a fast line), and that answer is kept. Without a write, everything
    // queued is dropped.
    const int stale = portio::TakeStaleCount(fd);
    if (stale < 0)
        ::tcflush(fd, TCIFLUSH);
    else
        dropBytes(fd, stale);

    int got = 0;
    const auto done = [&] {
        if (received)
            *received = got;
        return true;
    };
    bool lineGone = false;
    for (;;) {
        if (cancel && cancel->woken())
            return false;
        if (!lineGone) {
            if (mode == ReceiveMode::FirstData && waitFor(fd, false, cancel, FirstDataPauseMs) == Wait::Woken)
                return false;
            switch (readOnce(fd, buffer, count, mode, got)) {
            case Attempt::Done:
                return done();
            case Attempt::Failed:
                lineGone = true;
                break;
            case Attempt::NotYet:
                break;
            }
        }
        const std::int64_t left = deadline - tickMs();
        if (left <= 0)
            return false;
        // A line that is gone brings nothing more: sit out the deadline on the waker alone.
        switch (waitFor(fd, !lineGone, cancel, left)) {
        case Wait::Woken:
            return false;
        case Wait::LineGone:
            // What came just before the hang-up still counts.
            if (readOnce(fd, buffer, count, mode, got) == Attempt::Done)
                return done();
            lineGone = true;
            break;
        case Wait::Readable:
        case Wait::TimedOut:
            break;
        }
    }
}

int ComBytesWaiting(int handle)
{
    int queued = 0;
    if (handle <= 0 || ::ioctl(handle, FIONREAD, &queued) != 0)
        return -1;
    return queued;
}

bool ReadComBytes(int handle, std::uint8_t *buffer, int count)
{
    if (handle <= 0 || buffer == nullptr || count < 0)
        return false;
    ssize_t n = 0;
    do {
        n = ::read(handle, buffer, static_cast<size_t>(count));
    } while (n < 0 && errno == EINTR);
    return n == count;
}

bool WaitForComBytes(int handle, int ms, const Waker *cancel)
{
    const std::int64_t deadline = deadlineAfterMs(std::max(0, ms));
    bool watch = handle > 0;
    for (;;) {
        const std::int64_t left = std::max<std::int64_t>(0, deadline - tickMs());
        switch (waitFor(handle, watch, cancel, left)) {
        case Wait::Woken:
            return false;
        case Wait::Readable:
            return true;
        case Wait::LineGone:
            watch = false; // a hung-up line stays "readable": sit out the time on the waker alone
            break;
        case Wait::TimedOut:
            if (left == 0 || tickMs() >= deadline)
                return true;
            break; // interrupted by a signal
        }
    }
}

} // namespace veltar
