// CPU cost of monitoring: a real polling window (offscreen) with its poller
// watches one virtual printer, which runs as its own process
// (veltar-printer-sim), for 30 seconds. One reading a second must cost next
// to nothing: cpu_percent (this whole process, in percent of one core) stays
// below 1, wakeups_per_s (voluntary context switches of all its threads) low.
// The windows: the status window (BM_MonitorOnePrinter), the AD converter
// without and with its strip chart (BM_ADConverter/0 and /1; the chart, drawn
// on each reading, should add no more than 0.3 % of one core). The status
// window's second argument shows its fault timeline (1), with a fault on all along.
// On a real display: QT_QPA_PLATFORM=xcb xvfb-run -a build/bench/bench_monitor

#include "diagnostics/ADConverter.h"
#include "ui/Language.h"
#include "ui/Messages.h"
#include "link/PrinterLink.h"
#include "status/HardwareStatus.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// Runs a polling window made by makeForm for monitorMs per iteration;
// queryName is what the virtual printer prints for each query it answers;
// printerCommand, when given, goes to the virtual printer's control input
// before each run (a fault to show, say).
template <typename MakeForm>
void monitor(benchmark::State &state, int monitorMs, MakeForm makeForm, const QString &queryName,
             const QByteArray &printerCommand = {})
{
    using namespace veltar;

    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyS0"));
    QProcess printer;
    if (!bench::StartSimulator(printer, {QStringLiteral("--link"), link})) {
        state.SkipWithError("the virtual printer did not start");
        return;
    }
    const QString serialPath = QString::fromLocal8Bit(printer.readLine()).trimmed();
    if (serialPath.isEmpty()) {
        state.SkipWithError("the virtual printer gave no serial path");
        return;
    }
    qputenv("VELTAR_PORT_COM1", link.toLocal8Bit());
    qputenv("VELTAR_CONFIG_DIR", dir.path().toLocal8Bit());
    ResetPortConfiguration();
    PortKind = PortCom;
    CurrentLanguage = QStringLiteral("English");
    MessageRecorder messages; // a failure box must not block the run

    double cpu = 0;
    long switches = 0;
    double wall = 0;
    int queries = 0;
    for (auto _ : state) {
        const std::unique_ptr<QWidget> window = makeForm();
        QWidget &form = *window;
        if (!printerCommand.isEmpty())
            printer.write(printerCommand);
        form.show();
        bench::RunEventLoop(500, [] { return false; }); // first paint, fonts
        printer.readAll();

        const double cpu0 = bench::ProcessCpuSeconds();
        const long switches0 = bench::VoluntarySwitches();
        QElapsedTimer clock;
        clock.start();
        form.findChild<QPushButton *>(QStringLiteral("StartButton"))->click();
        {
            QEventLoop loop;
            QTimer::singleShot(monitorMs, &loop, &QEventLoop::quit);
            loop.exec();
        }
        cpu += bench::ProcessCpuSeconds() - cpu0;
        switches += bench::VoluntarySwitches() - switches0;
        wall += clock.elapsed() / 1000.0;

        const bool stillRunning = form.findChild<QPushButton *>(QStringLiteral("StopButton"))->isEnabled();
        form.findChild<QPushButton *>(QStringLiteral("StopButton"))->click();
        bench::RunEventLoop(10000, [&] { return form.findChild<QPushButton *>(QStringLiteral("StartButton"))->isEnabled(); });
        queries += QString::fromLocal8Bit(printer.readAll()).count(queryName);
        if (!stillRunning || !messages.messages().empty()) {
            state.SkipWithError("monitoring ended early");
            break;
        }
    }
    state.counters["cpu_percent"] = wall > 0 ? 100.0 * cpu / wall : 0.0;
    state.counters["cpu_ms"] = cpu * 1000.0;
    state.counters["wakeups_per_s"] = wall > 0 ? switches / wall : 0.0;
    state.counters["queries"] = queries;

    printer.terminate();
    printer.waitForFinished(5000);
    qunsetenv("VELTAR_PORT_COM1");
    qunsetenv("VELTAR_CONFIG_DIR");
    ResetPortConfiguration();
}

// range(1): 0 without the fault timeline, 1 with it and paper end on.
void BM_MonitorOnePrinter(benchmark::State &state)
{
    const bool timeline = state.range(1) != 0;
    monitor(
        state, static_cast<int>(state.range(0)),
        [timeline] {
            auto form = std::make_unique<veltar::THardwareStatusForm>();
            form->ApplyLanguage(veltar::CurrentLanguage);
            form->findChild<QCheckBox *>(QStringLiteral("StatusTimelineToggle"))->setChecked(timeline);
            return form;
        },
        QStringLiteral("status query"), timeline ? QByteArray("paper-end on\n") : QByteArray());
}

// range(1): 0 without the chart, 1 with it.
void BM_ADConverter(benchmark::State &state)
{
    const bool chart = state.range(1) != 0;
    monitor(
        state, static_cast<int>(state.range(0)),
        [chart] {
            auto form = std::make_unique<veltar::TADConverterForm>();
            form->ApplyLanguage(veltar::CurrentLanguage);
            form->findChild<QCheckBox *>(QStringLiteral("ADChartToggle"))->setChecked(chart);
            return form;
        },
        QStringLiteral("AD query"));
}

} // namespace

BENCHMARK(BM_MonitorOnePrinter)
    ->Args({30000, 0})
    ->Args({30000, 1})
    ->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ADConverter)
    ->Args({30000, 0})
    ->Args({30000, 1})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) { return bench::RunWindowBenchmarks(argc, argv); }
