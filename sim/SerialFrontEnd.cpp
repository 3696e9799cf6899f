#include "sim/SerialFrontEnd.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace sim {

namespace {

// The line's clock runs in nanoseconds: a character time in whole
// microseconds (86 for 86.8 at 115200 bit/s) made the line 0.9 % fast at
// 115200 and 8 % at 921600.
std::int64_t nowNs()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

// While no host holds the slave open the master reports a hang-up at once;
// the thread then looks again in slices of this length instead of spinning.
constexpr std::int64_t AbsentSliceNs = 20'000'000;
// Longest sleep of the thread when nothing is due (fault changes wake it anyway).
constexpr std::int64_t IdleTickNs = 1'000'000'000;
// A paced line moves this much time's worth of characters per step.
constexpr std::int64_t PacingStepNs = 10'000'000;
// A line that became free less than this long ago is taken to have stayed busy
// when more characters are there: the thread woke late (poll rounds up to
// milliseconds, a loaded machine schedules late), not the host. Timing the next
// characters from the wake-up instead added every such delay to the transfer,
// and the line ran slower than its rate (2.5 instead of 3.84 kB/s at 38400 on
// a loaded machine), with the host's tail waiting in the pseudo-terminal.
constexpr std::int64_t LateWakeUpNs = 100'000'000;

// One direction of a paced line: when it is free again, and how much it carries now.
struct LinePace {
    std::int64_t freeAt = 0;

    // Where characters that were ready at readyAt, and are taken at now, start
    // crossing: right after what went before or when they were ready, unless
    // the line has stood idle since.
    std::int64_t startAt(std::int64_t now, std::int64_t readyAt) const
    {
        const std::int64_t start = std::min(now, std::max(freeAt, readyAt));
        return now - start < LateWakeUpNs ? start : now;
    }
    // Characters to take at now: a step's worth, and what the line would have
    // carried since it started, so that a late wake-up is made up.
    std::size_t budget(std::int64_t now, std::int64_t readyAt, std::int64_t charNs, std::size_t stepChars) const
    {
        return stepChars + static_cast<std::size_t>((now - startAt(now, readyAt)) / charNs);
    }
    // n characters cross from startAt() on; returns when they are across.
    std::int64_t carry(std::int64_t now, std::int64_t readyAt, std::size_t n, std::int64_t charNs)
    {
        freeAt = startAt(now, readyAt) + static_cast<std::int64_t>(n) * charNs;
        return freeAt;
    }
};

// What a host's serial port holds of received bytes that its program has not
// read: the terminal layer's input buffer, 4 KB (one byte of it kept free).
constexpr int HostBufferBytes = 4095;

struct Outgoing {
    std::int64_t due;
    std::vector<std::uint8_t> bytes;
    std::size_t sent = 0;
};

} // namespace

void placeLink(const std::string &target, const std::string &linkPath)
{
    struct stat st {};
    if (::lstat(linkPath.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            errno = EEXIST;
            throwErrno("not a symbolic link: " + linkPath);
        }
        ::unlink(linkPath.c_str());
    }
    if (::symlink(target.c_str(), linkPath.c_str()) != 0)
        throwErrno("cannot place link " + linkPath);
}

void removeLink(const std::string &target, const std::string &linkPath)
{
    if (linkPath.empty())
        return;
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(linkPath.c_str(), buf, sizeof buf - 1);
    if (n > 0 && std::string(buf, static_cast<std::size_t>(n)) == target)
        ::unlink(linkPath.c_str());
}

SerialFrontEnd::SerialFrontEnd(PrinterCore &core, Line line, bool replies, int bitsPerSecond, SerialFlow flow)
    : m_core(core), m_line(line), m_replies(replies), m_bitsPerSecond(bitsPerSecond), m_flow(flow)
{
}

SerialFrontEnd::~SerialFrontEnd() { stop(); }

std::string SerialFrontEnd::start(const std::string &linkPath)
{
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0)
        throwErrno("posix_openpt");
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    char name[128];
    if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0 || ::ptsname_r(m_master, name, sizeof name) != 0) {
        const int e = errno;
        ::close(m_master);
        m_master = -1;
        errno = e;
        throwErrno("pseudo-terminal");
    }
    m_slavePath = name;
    if (m_flow == SerialFlow::Dropping) {
        // A descriptor of the host's side, kept to see how full the host's
        // buffer is. It also keeps the line from hanging up between hosts.
        m_peer = ::ioctl(m_master, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_peer < 0) {
            const int e = errno;
            ::close(m_master);
            m_master = -1;
            errno = e;
            throwErrno("pseudo-terminal peer");
        }
    }

    // Raw line: bytes pass unchanged in both directions until the host sets its own mode.
    termios t{};
    if (::tcgetattr(m_master, &t) == 0) {
        ::cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        ::cfsetspeed(&t, B38400);
        ::tcsetattr(m_master, TCSANOW, &t);
    }

    if (!linkPath.empty()) {
        try {
            placeLink(m_slavePath, linkPath);
        } catch (...) {
            if (m_peer >= 0)
                ::close(m_peer);
            m_peer = -1;
            ::close(m_master);
            m_master = -1;
            throw;
        }
        m_linkPath = linkPath;
    }
    m_stop.reset();
    m_core.addFaultListener(&m_faultsChanged);
    m_thread = std::thread([this] { run(); });
    return m_slavePath;
}

void SerialFrontEnd::stop()
{
    if (m_thread.joinable()) {
        m_stop.wake();
        m_thread.join();
        m_core.removeFaultListener(&m_faultsChanged);
    }
    if (m_peer >= 0) {
        ::close(m_peer);
        m_peer = -1;
    }
    if (m_master >= 0) {
        ::close(m_master);
        m_master = -1;
    }
    removeLink(m_slavePath, m_linkPath);
    m_linkPath.clear();
}

void SerialFrontEnd::sendUnasked(std::vector<std::uint8_t> bytes)
{
    {
        std::lock_guard lock(m_unaskedMutex);
        m_unasked.push_back(std::move(bytes));
    }
    m_faultsChanged.wake();
}

int SerialFrontEnd::hostQueued() const
{
    int queued = 0;
    return ::ioctl(m_peer, FIONREAD, &queued) == 0 ? queued : HostBufferBytes;
}

void SerialFrontEnd::awaitHostQueue(int atLeast) const
{
    // Bytes written reach the host's queue a moment later (the kernel moves
    // them on a worker); counting room before they arrived let more in than
    // the buffer holds. A host reading meanwhile can keep the count below:
    // then the wait gives up after about 2 ms.
    for (int i = 0; i < 20 && hostQueued() < atLeast; ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
}

std::int64_t SerialFrontEnd::characterTimeNs() const
{
    if (m_bitsPerSecond <= 0)
        return 0;
    termios t{};
    int bits = 10; // 8N1 when the line cannot be asked
    if (::tcgetattr(m_master, &t) == 0) {
        int data = 8;
        switch (t.c_cflag & CSIZE) {
        case CS5: data = 5; break;
        case CS6: data = 6; break;
        case CS7: data = 7; break;
        default: data = 8; break;
        }
        bits = 1 + data + ((t.c_cflag & PARENB) ? 1 : 0) + ((t.c_cflag & CSTOPB) ? 2 : 1);
    }
    // Rounded up: the paced line is never faster than its rate.
    return std::max<std::int64_t>(1, (bits * 1'000'000'000LL + m_bitsPerSecond - 1) / m_bitsPerSecond);
}

void SerialFrontEnd::run()
{
    std::deque<Outgoing> out;
    std::vector<std::uint8_t> inChunk; // read, waiting for its time on the line
    std::int64_t inDeliverAt = 0;
    LinePace inLine;
    LinePace outLine;
    std::int64_t absentUntil = 0;
    std::uint8_t buf[4096];

    while (!m_stop.woken()) {
        m_faultsChanged.reset();
        {
            std::lock_guard lock(m_unaskedMutex);
            for (auto &bytes : m_unasked)
                out.push_back({nowNs(), std::move(bytes)});
            m_unasked.clear();
        }
        const Faults faults = m_core.faults();
        const std::int64_t charNs = characterTimeNs();
        const std::size_t stepChars =
            charNs > 0 ? static_cast<std::size_t>(std::max<std::int64_t>(1, PacingStepNs / charNs)) : sizeof buf;
        std::int64_t now = nowNs();
        const bool hostAbsent = now < absentUntil;

        if (!inChunk.empty() && now >= inDeliverAt) {
            if (!faults.lineDropped) {
                auto reply = m_core.receive(m_line, inChunk.data(), inChunk.size());
                if (m_replies && !reply.empty())
                    // The printer's time to act on a command before its reply leaves,
                    // as on a real printer (PrinterCore::replyDelayMs).
                    out.push_back({nowNs() + (m_core.replyDelayMs() + faults.answerLateMs) * 1'000'000LL,
                                   std::move(reply)});
            }
            inChunk.clear();
            now = nowNs();
        }
        if (faults.lineDropped || hostAbsent)
            out.clear();

        // Write what is due, as far as the line and the pty buffer allow.
        bool waitWritable = false;
        while (!out.empty() && out.front().due <= now && outLine.freeAt <= now) {
            Outgoing &o = out.front();
            const std::int64_t due = o.due;
            const std::size_t allowed =
                charNs > 0 ? std::min(sizeof buf, outLine.budget(now, due, charNs, stepChars)) : sizeof buf;
            const std::size_t n = std::min(o.bytes.size() - o.sent, allowed);
            // Without flow control only what the host's buffer has room for
            // is written; the rest crosses the line and is lost.
            const int queued = m_peer >= 0 ? hostQueued() : 0;
            const std::size_t take =
                m_peer >= 0 ? std::min(n, static_cast<std::size_t>(std::max(0, HostBufferBytes - queued))) : n;
            ssize_t w = take > 0 ? ::write(m_master, o.bytes.data() + o.sent, take) : 0;
            if (w < 0 && m_peer >= 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                w = 0;
            if (w > 0 && m_peer >= 0)
                awaitHostQueue(queued + static_cast<int>(w));
            if (w < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    waitWritable = true;
                else if (errno != EINTR)
                    out.clear(); // no host: nobody to answer
                break;
            }
            std::size_t crossed = static_cast<std::size_t>(w);
            if (m_peer >= 0) {
                m_dropped += n - crossed;
                crossed = n;
            }
            o.sent += crossed;
            if (o.sent >= o.bytes.size())
                out.pop_front();
            if (charNs > 0) {
                outLine.carry(now, due, crossed, charNs);
                break;
            }
        }

        // Sleep until the next event: host bytes, room in the buffer, a due time.
        std::int64_t timeoutNs = hostAbsent ? std::min(IdleTickNs, absentUntil - now) : IdleTickNs;
        if (!inChunk.empty())
            timeoutNs = std::min(timeoutNs, inDeliverAt - now);
        if (!out.empty() && !waitWritable)
            timeoutNs = std::min(timeoutNs, std::max(out.front().due, outLine.freeAt) - now);
        timeoutNs = std::max<std::int64_t>(0, timeoutNs);

        pollfd fds[3] = {{m_stop.fd(), POLLIN, 0}, {m_faultsChanged.fd(), POLLIN, 0}, {m_master, 0, 0}};
        nfds_t nfds = 2;
        if (!hostAbsent) {
            if (inChunk.empty() && !faults.holdCts)
                fds[2].events |= POLLIN;
            if (waitWritable)
                fds[2].events |= POLLOUT;
            // Nothing to take or give now (a paced chunk still crossing the
            // line): a host closing and reopening the port meanwhile is no
            // absence, and its data waits in the buffer.
            if (fds[2].events)
                nfds = 3;
        }
        const int rc = ::poll(fds, nfds, static_cast<int>((timeoutNs + 999'999) / 1'000'000));
        if (rc < 0 && errno != EINTR)
            break;
        // Changed faults first: bytes waiting now are handled under the new settings.
        if (rc <= 0 || nfds < 3 || fds[1].revents)
            continue;
        const short rev = fds[2].revents;
        if (rev & POLLIN) {
            now = nowNs();
            const std::size_t want = charNs > 0 ? std::min(sizeof buf, inLine.budget(now, inLine.freeAt, charNs, stepChars)) : sizeof buf;
            const ssize_t n = ::read(m_master, buf, want);
            if (n > 0) {
                inChunk.assign(buf, buf + n);
                if (charNs > 0) {
                    // The host's bytes are taken to have waited since the line was free.
                    inDeliverAt = inLine.carry(now, inLine.freeAt, static_cast<std::size_t>(n), charNs);
                } else {
                    inDeliverAt = now;
                }
            } else if (n < 0 && errno == EIO) {
                absentUntil = nowNs() + AbsentSliceNs;
            }
        } else if (rev & (POLLHUP | POLLERR)) {
            absentUntil = nowNs() + AbsentSliceNs;
        }
    }
}

} // namespace sim
