// Cost of `veltar exporter` for a kiosk with 8 printers: 4 virtual printers on
// pseudo-terminals (COM1..COM4) and 4 virtual USB printers (usb:0..usb:3),
// scraped back to back over loopback HTTP (VELTAR_BENCH_SCRAPES, default
// 10 000). Counters:
//   cpu_us_per_printer_scrape  the exporter's own CPU (user + system, from
//                              /proc) per printer per scrape; the line time and
//                              the printer's reply delay are waits, not CPU
//   wall_ms_per_scrape         one scrape of all 8, as Prometheus sees it
//   rss_idle_kib               exporter's resident memory before the first scrape
//   rss_after_1000_kib, rss_end_kib   ... after 1 000 and after all scrapes (flat: no growth)
//   node_exporter_rss_idle_kib resident memory of Debian's node_exporter (default
//                              collectors, one scrape), started in the same run
// Goals: under 1000 us of CPU per printer per scrape; memory flat; idle memory
// no more than node_exporter's.

#include "sim/VirtualPrinter.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

// Turns the asynchronous request into a blocking call by running a local event loop until the
// reply finishes. Errors are not reported separately: a refused connection gives an empty body,
// which the callers count as a failed scrape or try again.
QByteArray get(QNetworkAccessManager &manager, const QString &url)
{
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(30000);
    QNetworkReply *reply = manager.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    return body;
}

// utime + stime of a process in seconds.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The second field is the program name in parentheses and may itself hold spaces or
    // parentheses, so splitting starts two characters after the last ')'. Index 0 is then field 3
    // (state), and indexes 11 and 12 are fields 14 and 15, utime and stime.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // Both times are in clock ticks; at 100 ticks a second one tick is 10 ms, too coarse for a
    // single scrape, so the caller takes the difference over the whole run.
    return double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

double rssKib(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // A line such as "VmRSS:   12345 kB" gives 12345; the kernel already reports KiB.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble();
    }
    return -1;
}

// Binding to port 0 lets the kernel choose. The listener closes when the function returns, which
// leaves the number free for the child process to bind.
quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

void stop(QProcess &p)
{
    // Asks for an orderly exit first and kills the process only if it is still running after 10 s.
    p.terminate();
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
    }
}

void BM_ExporterEightPrinters(benchmark::State &state)
{
    const int scrapes = qEnvironmentVariableIsSet("VELTAR_BENCH_SCRAPES")
        ? qEnvironmentVariableIntValue("VELTAR_BENCH_SCRAPES")
        : 10000;
    QTemporaryDir dir;
    // The exporter inherits this environment when it starts, so these variables and the COM links
    // set in the loop below must be in place before exporter.start.
    qputenv("VELTAR_CONFIG_DIR", dir.path().toLocal8Bit());
    qputenv("VELTAR_LOCK_DIR", dir.path().toLocal8Bit());
    qputenv("VELTAR_VIRTUAL_USB", dir.path().toLocal8Bit());
    std::vector<std::unique_ptr<sim::VirtualPrinter>> printers;
    QStringList arguments{QStringLiteral("exporter"), QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")};
    // Each pass adds one serial and one USB printer. COM names count from 1 but links and USB
    // indexes from 0: i = 0 gives ttyS0 as COM1, and usb:0.
    for (int i = 0; i < 4; ++i) {
        auto &serial = printers.emplace_back(std::make_unique<sim::VirtualPrinter>());
        const std::string link = QDir(dir.path()).filePath(QStringLiteral("ttyS%1").arg(i)).toStdString();
        serial->startSerial(link);
        qputenv(qPrintable(QStringLiteral("VELTAR_PORT_COM%1").arg(i + 1)), QByteArray::fromStdString(link));
        arguments << QStringLiteral("--port") << QStringLiteral("COM%1").arg(i + 1);
        auto &usb = printers.emplace_back(std::make_unique<sim::VirtualPrinter>());
        usb->startUsb(dir.path().toStdString(), i);
        arguments << QStringLiteral("--port") << QStringLiteral("usb:%1").arg(i);
    }

    QProcess exporter;
    exporter.start(QDir(qEnvironmentVariable("VELTAR_BIN_DIR", QCoreApplication::applicationDirPath() + "/../bin"))
                       .filePath(QStringLiteral("veltar")),
                   arguments);
    QString url;
    QByteArray said;
    static const QRegularExpression serving(QStringLiteral("serving (http://\\S+/metrics)"));
    const QDeadlineTimer deadline(10000);
    // The exporter listens on port 0, so its real address is known only from what it prints. The
    // output is gathered in `said` because the line may arrive in pieces; the loop also ends early
    // if the process exits.
    while (url.isEmpty() && !deadline.hasExpired() && exporter.state() != QProcess::NotRunning) {
        exporter.waitForReadyRead(200);
        said += exporter.readAllStandardError();
        if (const auto m = serving.match(QString::fromUtf8(said)); m.hasMatch())
            url = m.captured(1);
    }
    if (url.isEmpty()) {
        state.SkipWithError("the exporter did not start");
        return;
    }
    const qint64 pid = exporter.processId();
    // Must be read before the first request, or it would no longer be the idle figure.
    const double rssIdle = rssKib(pid);

    QNetworkAccessManager manager;
    double rssAfter1000 = 0;
    double cpu = 0, wall = 0;
    int answered = 0;
    for (auto _ : state) {
        const double cpuStart = cpuSeconds(pid);
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < scrapes; ++i) {
            const QByteArray page = get(manager, url);
            // The comparison adds 1 for a page with exactly eight veltar_up samples and at least
            // eight labelled samples of value 1, otherwise 0.
            answered += page.count("veltar_up{") == 8 && page.count("} 1\n") >= 8;
            // Index 999 is the 1000th scrape; with fewer scrapes the counter stays 0.
            if (i == 999)
                rssAfter1000 = rssKib(pid);
        }
        // Milliseconds here, but cpu is in seconds, hence the different factors in the counters
        // below.
        wall = double(clock.nsecsElapsed()) / 1e6;
        cpu = cpuSeconds(pid) - cpuStart;
    }
    // Has to come before stop, since the /proc entry goes away with the process.
    const double rssEnd = rssKib(pid);
    stop(exporter);

    // Stays -1 when node_exporter is not installed, so the rest of the benchmark still reports.
    double nodeRss = -1;
    const QString nodeExporter = QStandardPaths::findExecutable(QStringLiteral("prometheus-node-exporter"));
    if (!nodeExporter.isEmpty()) {
        QProcess node;
        const quint16 port = freePort();
        node.start(nodeExporter, {QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(port)});
        QByteArray page;
        const QDeadlineTimer nodeDeadline(15000);
        // Requests fail with an empty page until node_exporter is listening, so this both waits
        // for it and makes the one scrape after which its memory is read.
        while (page.isEmpty() && !nodeDeadline.hasExpired())
            page = get(manager, QStringLiteral("http://127.0.0.1:%1/metrics").arg(port));
        nodeRss = rssKib(node.processId());
        stop(node);
    }

    state.counters["scrapes"] = scrapes;
    state.counters["scrapes_all_up"] = answered;
    // For example, 40 s of CPU over 10000 scrapes of 8 printers is 40e6 / 80000 = 500 us.
    state.counters["cpu_us_per_printer_scrape"] = cpu * 1e6 / (double(scrapes) * 8);
    state.counters["wall_ms_per_scrape"] = wall / scrapes;
    state.counters["rss_idle_kib"] = rssIdle;
    state.counters["rss_after_1000_kib"] = rssAfter1000;
    state.counters["rss_end_kib"] = rssEnd;
    state.counters["node_exporter_rss_idle_kib"] = nodeRss;
}

} // namespace

// One iteration already holds the whole series of scrapes, and cpu and wall are assigned rather
// than summed.
BENCHMARK(BM_ExporterEightPrinters)->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char **argv)
{
    // The event loops in get and applicationDirPath both need the application object, so it is
    // created before any benchmark runs.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
