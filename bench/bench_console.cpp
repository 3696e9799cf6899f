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

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

namespace {

constexpr int StreamBytes = 256 * 1024;
constexpr int LineRate = 115200;

void BM_ConsoleStream(benchmark::State &state)
{
    using namespace veltar;

    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyS0"));
    QProcess printer;
    if (!bench::StartSimulator(printer, {QStringLiteral("--link"), link, QStringLiteral("--baud"),
                                         QString::number(LineRate), QStringLiteral("--quiet")})) {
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
        bench::RunEventLoop(500, [] { return false; }); // first paint, fonts
        auto *receive = form.findChild<QPlainTextEdit *>(QStringLiteral("ReceiveMemo"));
        form.findChild<QPushButton *>(QStringLiteral("DisplayButton"))->click();

        QElapsedTimer sinceTick;
        QTimer ticker;
        ticker.setInterval(10);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longestGap = std::max(longestGap, sinceTick.restart());
        });

        const double cpu0 = bench::ProcessCpuSeconds();
        QElapsedTimer clock;
        clock.start();
        sinceTick.start();
        ticker.start();
        printer.write(QByteArray("stream ") + QByteArray::number(StreamBytes) + '\n');
        // Three characters a byte, a line break after every 16 bytes but the last.
        const int fullLength = 3 * StreamBytes + StreamBytes / 16 - 1;
        complete = bench::RunEventLoop(120000, [&] { return receive->document()->characterCount() - 1 >= fullLength; });
        ticker.stop();
        cpu += bench::ProcessCpuSeconds() - cpu0;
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

int main(int argc, char **argv) { return bench::RunWindowBenchmarks(argc, argv); }
