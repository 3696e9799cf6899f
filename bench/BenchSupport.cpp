#include "BenchSupport.h"

#include <QCoreApplication>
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
    return printer.waitForStarted(10000) && RunEventLoop(10000, [&] { return printer.canReadLine(); });
}

} // namespace bench
