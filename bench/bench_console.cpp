// The console under a flood: the virtual printer (its own process,
// veltar-printer-sim) streams 256 KiB at 115200 bit/s (about 23 s) into the
// open console over COM with Display on. Every byte must reach the Receive
// box; the UI thread must never stall more than 100 ms (longest_gap_ms:
// the longest time between two ticks of a 10 ms timer); the process must
// stay below 25 % of one core (cpu_percent).

#include "console/ConsoleViews.h"
#include "console/PrintTest.h"
#include "link/PrinterLink.h"
#include "ui/Language.h"
#include "ui/Messages.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

namespace {

constexpr int StreamBytes = 256 * 1024;
constexpr int LineRate = 115200;

double processCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval &tv) { return double(tv.tv_sec) + double(tv.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

template <typename Done>
bool runEventLoop(int ms, Done done)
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

QString simulatorProgram()
{
    const QString fromEnv = qEnvironmentVariable("VELTAR_BIN_DIR");
    const QString binDir = fromEnv.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/../bin")
                                             : fromEnv;
    return QDir(binDir).filePath(QStringLiteral("veltar-printer-sim"));
}

void BM_ConsoleStream(benchmark::State &state)
{
    using namespace veltar;

    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyS0"));
    QProcess printer;
    printer.start(simulatorProgram(), {QStringLiteral("--link"), link, QStringLiteral("--baud"),
                                       QString::number(LineRate), QStringLiteral("--quiet")});
    if (!printer.waitForStarted(10000) || !runEventLoop(10000, [&] { return printer.canReadLine(); })) {
        state.SkipWithError("the virtual printer did not start");
        return;
    }
    printer.readAll();
    qputenv("VELTAR_PORT_COM1", link.toLocal8Bit());
    qputenv("VELTAR_CONFIG_DIR", dir.path().toLocal8Bit());
    ResetPortConfiguration();
    PortKind = PortCom;
    ComInfor.BaudRate = LineRate;
    CurrentLanguage = QStringLiteral("English");
    MessageRecorder messages;

    double cpu = 0;
    double wall = 0;
    qint64 longestGap = 0;
    bool complete = false;
    bool intact = false;
    for (auto _ : state) {
        TPrintTestForm form;
        form.ApplyLanguage(CurrentLanguage);
        form.show();
        runEventLoop(500, [] { return false; }); // first paint, fonts
        auto *receive = form.findChild<QPlainTextEdit *>(QStringLiteral("ReceiveMemo"));
        form.findChild<QPushButton *>(QStringLiteral("DisplayButton"))->click();

        QElapsedTimer sinceTick;
        QTimer ticker;
        ticker.setInterval(10);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longestGap = std::max(longestGap, sinceTick.restart());
        });

        const double cpu0 = processCpuSeconds();
        QElapsedTimer clock;
        clock.start();
        sinceTick.start();
        ticker.start();
        printer.write(QByteArray("stream ") + QByteArray::number(StreamBytes) + '\n');
        complete = runEventLoop(120000, [&] { return receive->document()->characterCount() - 1 >= 3 * StreamBytes; });
        ticker.stop();
        cpu += processCpuSeconds() - cpu0;
        wall += clock.elapsed() / 1000.0;

        const QByteArray got = ParseHex(TPrintTestForm::BoxText(receive));
        intact = got.size() == StreamBytes;
        for (int i = 0; intact && i < StreamBytes; ++i)
            intact = static_cast<std::uint8_t>(got[i]) == static_cast<std::uint8_t>(i);
        form.findChild<QPushButton *>(QStringLiteral("ExitButton"))->click();
    }
    if (!complete || !intact)
        state.SkipWithError("not every byte arrived intact");
    state.counters["seconds"] = wall;
    state.counters["cpu_percent"] = wall > 0 ? 100.0 * cpu / wall : 0.0;
    state.counters["longest_gap_ms"] = double(longestGap);
    state.counters["bytes"] = StreamBytes;

    printer.write("quit\n");
    printer.waitForFinished(5000);
    qunsetenv("VELTAR_PORT_COM1");
    qunsetenv("VELTAR_CONFIG_DIR");
    ResetPortConfiguration();
}

} // namespace

BENCHMARK(BM_ConsoleStream)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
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
