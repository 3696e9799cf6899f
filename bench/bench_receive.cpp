// CPU cost of waiting for a reply that never comes: one 5-second ExactCount
// read on a serial line (a pseudo-terminal) with nobody on the other side.
// The wait must sleep in the kernel, not spin: cpu_percent stays below 2.

#include "link/PrinterLink.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <ctime>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Counts only the calling thread's CPU time, so work done on another thread would not show in the
// result.
double threadCpuSeconds()
{
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The monotonic clock keeps a change of the system date out of the interval.
double wallSeconds()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void BM_SilentExactCountWait(benchmark::State &state)
{
    int master = -1;
    int slave = -1;
    char name[128] = {};
    // Both ends stay open until the wait is over: closing the master would hang up the line, and
    // the read could end early instead of timing out.
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        state.SkipWithError("openpty failed");
        return;
    }
    // Set before the open, so that COM1 leads to the pseudo-terminal; each later exit unsets it
    // again.
    qputenv("VELTAR_PORT_COM1", QByteArray(name));
    const int handle = veltar::OpenComPort(QStringLiteral("COM1"), 38400, 8, 1, QStringLiteral("DTR/DSR"),
                                           QStringLiteral("None"), veltar::WriteProfile::Operations);
    if (handle < 0) {
        state.SkipWithError("cannot open the line");
        qunsetenv("VELTAR_PORT_COM1");
        ::close(slave);
        ::close(master);
        return;
    }

    const int timeoutMs = static_cast<int>(state.range(0));
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        std::uint8_t reply[4];
        const double cpu0 = threadCpuSeconds();
        const double wall0 = wallSeconds();
        const bool got = veltar::ReceiveFromPrinter(veltar::PortCom, handle, reply, timeoutMs, 4,
                                                    veltar::ReceiveMode::ExactCount);
        cpu += threadCpuSeconds() - cpu0;
        wall += wallSeconds() - wall0;
        benchmark::DoNotOptimize(got);
    }
    // Sums over all iterations, equal to one wait's figures because a single iteration is
    // registered. 50 ms of CPU in 5000 ms gives 1 percent.
    state.counters["cpu_ms"] = cpu * 1000.0;
    state.counters["wall_ms"] = wall * 1000.0;
    state.counters["cpu_percent"] = wall > 0 ? 100.0 * cpu / wall : 0.0;

    veltar::CloseHandleOfKind(veltar::PortCom, handle);
    qunsetenv("VELTAR_PORT_COM1");
    ::close(slave);
    ::close(master);
}

} // namespace

// The argument is the timeout in milliseconds. Real time is reported because a sleeping wait uses
// hardly any CPU time.
BENCHMARK(BM_SilentExactCountWait)->Arg(5000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
