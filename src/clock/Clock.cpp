/*
 * Keeps the time scale and an optional replacement clock in process-wide atomics, so threads can
 * read and change them without a lock. Waits are measured on the steady clock, which a change of
 * the system time does not move. Waker pairs a flag with an eventfd: the flag answers woken(),
 * while the descriptor ends a poll that is already blocking.
 */
#include "clock/Clock.h"

#include <cerrno>
#include <cmath>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace veltar {

namespace {
std::atomic<double> g_scale{1.0};
std::atomic<std::int64_t (*)()> g_wallClock{nullptr};
}

void setTimeScale(double scale) { g_scale.store(scale > 0 ? scale : 1.0); }
double timeScale() { return g_scale.load(); }

int scaledMs(int ms)
{
    if (ms <= 0)
        return 0;
    // A positive time never rounds down to no wait: 10 ms at scale 0.01 gives 0.1, which becomes
    // 1.
    return std::max(1, static_cast<int>(std::lround(ms * g_scale.load())));
}

std::int64_t tickMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t deadlineAfterMs(std::int64_t ms) { return tickMs() + ms + (ms > 0 ? 1 : 0); }

std::int64_t wallClockMs()
{
    if (auto *clock = g_wallClock.load())
        return clock();
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void setWallClock(std::int64_t (*clock)()) { g_wallClock.store(clock); }

Waker::Waker() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Waker::~Waker()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void Waker::wake()
{
    // Set before the write, so a thread whose poll ends because of it already finds woken() true.
    m_woken.store(true);
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(m_fd, &one, sizeof one);
}

void Waker::reset()
{
    std::uint64_t value;
    while (::read(m_fd, &value, sizeof value) > 0) {
    }
    m_woken.store(false);
}

bool Waker::sleepFor(int ms) const
{
    const std::int64_t deadline = deadlineAfterMs(ms);
    for (;;) {
        if (m_woken.load())
            return false;
        // Recomputed each round, so a signal that interrupts poll does not restart the full wait.
        const std::int64_t left = deadline - tickMs();
        if (left <= 0)
            return true;
        pollfd p{m_fd, POLLIN, 0};
        int rc = ::poll(&p, 1, static_cast<int>(left));
        if (rc > 0)
            return false;
        if (rc < 0 && errno != EINTR)
            return true;
    }
}

} // namespace veltar
