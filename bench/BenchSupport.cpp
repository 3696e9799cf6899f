/*
 * Reads this process's usage counters, launches the virtual printer as a child process, and runs
 * the registered benchmarks under a QApplication, which the event loop in StartSimulator relies
 * on.
 */
#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>

#include <sys/resource.h>

namespace bench {

double ProcessCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval &tv) { return double(tv.tv_sec) + double(tv.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long VoluntarySwitches()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
}

QString SimulatorProgram()
{
    const QString fromEnv = qEnvironmentVariable("VELTAR_BIN_DIR");
    const QString binDir = fromEnv.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/../bin")
                                             : fromEnv;
    return QDir(binDir).filePath(QStringLiteral("veltar-printer-sim"));
}

bool StartSimulator(QProcess &printer, const QStringList &arguments)
{
    printer.start(SimulatorProgram(), arguments);
    // Up to 10 s for the process to start, then up to 10 s more for its first line; canReadLine
    // only checks the buffer, so the caller can still read that line.
    return printer.waitForStarted(10000) && RunEventLoop(10000, [&] { return printer.canReadLine(); });
}

int RunWindowBenchmarks(int argc, char **argv)
{
    // Qt picks its platform plugin while QApplication is constructed, so the default must be in
    // the environment before then.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace bench
