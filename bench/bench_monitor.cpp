// CPU cost of monitoring: a real polling window (offscreen) with its poller
// watches one virtual printer, which runs as its own process
// (veltar-printer-sim), for 30 seconds. One reading a second must cost next
// to nothing: cpu_percent (this whole process, in percent of one core) stays
// below 1, wakeups_per_s (voluntary context switches of all its threads) low.
// The windows: the status window (BM_MonitorOnePrinter), the AD converter
// without and with its strip chart (BM_ADConverter/0 and /1; the chart, drawn
// on each reading, should add no more than 0.3 % of one core).
// On a real display: QT_QPA_PLATFORM=xcb xvfb-run -a build/bench/bench_monitor

#include "diagnostics/ADConverter.h"
#include "ui/Language.h"
#include "ui/Messages.h"
#include "link/PrinterLink.h"
#include "status/HardwareStatus.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

namespace {

long voluntarySwitches()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
}

double processCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval &tv) { return double(tv.tv_sec) + double(tv.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs the event loop for ms milliseconds, or until done() holds.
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

// Runs a polling window made by makeForm for monitorMs per iteration;
// queryName is what the virtual printer prints for each query it answers.
template <typename MakeForm>
void monitor(benchmark::State &state, int monitorMs, MakeForm makeForm, const QString &queryName)
{
    using namespace veltar;

    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyS0"));
    QProcess printer;
    printer.start(simulatorProgram(), {QStringLiteral("--link"), link});
    if (!printer.waitForStarted(10000) || !runEventLoop(10000, [&] { return printer.canReadLine(); })) {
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
        form.show();
        runEventLoop(500, [] { return false; }); // first paint, fonts
        printer.readAll();

        const double cpu0 = processCpuSeconds();
        const long switches0 = voluntarySwitches();
        QElapsedTimer clock;
        clock.start();
        form.findChild<QPushButton *>(QStringLiteral("StartButton"))->click();
        {
            QEventLoop loop;
            QTimer::singleShot(monitorMs, &loop, &QEventLoop::quit);
            loop.exec();
        }
        cpu += processCpuSeconds() - cpu0;
        switches += voluntarySwitches() - switches0;
        wall += clock.elapsed() / 1000.0;

        const bool stillRunning = form.findChild<QPushButton *>(QStringLiteral("StopButton"))->isEnabled();
        form.findChild<QPushButton *>(QStringLiteral("StopButton"))->click();
        runEventLoop(10000, [&] { return form.findChild<QPushButton *>(QStringLiteral("StartButton"))->isEnabled(); });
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

void BM_MonitorOnePrinter(benchmark::State &state)
{
    monitor(
        state, static_cast<int>(state.range(0)),
        [] {
            auto form = std::make_unique<veltar::THardwareStatusForm>();
            form->ApplyLanguage(veltar::CurrentLanguage);
            return form;
        },
        QStringLiteral("status query"));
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

BENCHMARK(BM_MonitorOnePrinter)->Arg(30000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ADConverter)
    ->Args({30000, 0})
    ->Args({30000, 1})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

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
