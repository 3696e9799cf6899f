#pragma once
// Time for the link and every worker: one scale for the system's timing
// constants (tests shorten 3000/5000 ms waits through it, production keeps 1.0)
// and a wakeable wait that a window uses to stop a worker at once.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace veltar {

// Scale applied by scaledMs(); 1.0 in the program. Only tests change it.
void setTimeScale(double scale);
double timeScale();
// A timing constant of the system (3000 ms, 1000 ms, ...) after scaling; never below 0.
int scaledMs(int ms);

// Monotonic milliseconds (the tick count of the link's deadlines).
std::int64_t tickMs();
// The tick at which a wait of ms milliseconds that begins now is over. The
// tick counts whole milliseconds, and now may lie nearly one past the last
// tick, so the deadline is one tick later than tickMs() + ms: a wait never
// ends before its time (at most a millisecond after). A wait of 0 is over at
// once.
std::int64_t deadlineAfterMs(std::int64_t ms);

// Wall-clock milliseconds since 1970 (UTC), for times shown or logged (the
// console's timestamps and session log). Tests fix it with setWallClock;
// nullptr restores the system's clock.
std::int64_t wallClockMs();
void setWallClock(std::int64_t (*clock)());

// A wake-up source that a blocking wait polls beside its device: wake() makes
// every current and later wait return early until reset(). Thread-safe.
class Waker {
public:
    Waker();
    ~Waker();
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;

    void wake();
    void reset();
    bool woken() const { return m_woken.load(); }
    // Descriptor that becomes readable once wake() was called (for poll()).
    int fd() const { return m_fd; }
    // Sleeps ms milliseconds; returns false when woken before (or already woken).
    bool sleepFor(int ms) const;

private:
    int m_fd = -1;
    std::atomic<bool> m_woken{false};
};

} // namespace veltar
