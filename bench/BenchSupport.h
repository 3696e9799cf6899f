#pragma once
// What the benchmarks that run a window beside the virtual printer share: the
// process's CPU time and context switches, an event loop run for a while,
// the virtual printer started as its own process, and their main().

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

namespace bench {

// CPU seconds (user and system) of this whole process so far.
double ProcessCpuSeconds();
// Voluntary context switches of all this process's threads so far.
long VoluntarySwitches();

// Runs the event loop for ms milliseconds, or until done() holds; done().
template <typename Done>
bool RunEventLoop(int ms, Done done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms) {
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done();
}

// The virtual printer's program: from VELTAR_BIN_DIR, else beside this one's build folder.
QString SimulatorProgram();
// Starts the virtual printer with `arguments`; true once it runs and has
// printed its first line (which is left to be read).
bool StartSimulator(QProcess &printer, const QStringList &arguments);

// The whole of main() for benchmarks of windows: an application on the
// offscreen platform (unless QT_QPA_PLATFORM names another), then the
// benchmarks the arguments select.
int RunWindowBenchmarks(int argc, char **argv);

} // namespace bench
