// The exporter and the textfile writer against the virtual printer and the
// real engines that read them: Prometheus scraping every second with the
// alert rules loaded, node_exporter's textfile collector, and a download that
// holds the port while the exporter is scraped. Loopback addresses only;
// every wait polls a condition up to a deadline.

#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <thread>
#include <unistd.h>

using namespace veltar;

namespace {

QString toolPath()
{
    return QDir(qEnvironmentVariable("VELTAR_BIN_DIR")).filePath(QStringLiteral("veltar"));
}

// A TCP port free on the loopback address just now.
quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// GET on the loopback address; status code and body (0 when nothing answered).
struct Reply {
    int status = 0;
    QByteArray body;
};

Reply httpGet(const QString &url, int timeoutMs = 5000)
{
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(timeoutMs);
    QNetworkReply *reply = manager.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    Reply out{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    reply->deleteLater();
    return out;
}

// A process that is killed (SIGTERM, then SIGKILL) when the test ends.
class Engine {
public:
    ~Engine() { stop(); }
    QProcess process;
    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished();
        }
    }
};

// Starts `veltar exporter` on a free loopback port; the URL of /metrics, or empty.
QString startExporter(Engine &engine, const QStringList &ports, const QStringList &more = {})
{
    QStringList arguments{QStringLiteral("exporter"), QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")};
    arguments << more;
    for (const QString &p : ports)
        arguments << QStringLiteral("--port") << p;
    engine.process.start(toolPath(), arguments);
    static const QRegularExpression serving(QStringLiteral("serving (http://127\\.0\\.0\\.1:\\d+/metrics)"));
    QByteArray said;
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired() && engine.process.state() != QProcess::NotRunning) {
        engine.process.waitForReadyRead(200);
        said += engine.process.readAllStandardError();
        if (const auto m = serving.match(QString::fromUtf8(said)); m.hasMatch())
            return m.captured(1);
    }
    qWarning("exporter did not start: %s", said.constData());
    return {};
}

quint16 portOf(const QString &url) { return quint16(QUrl(url).port()); }

// The value of an instant query with one result, or empty.
QString queryValue(quint16 prometheusPort, const QString &query)
{
    const Reply r = httpGet(QStringLiteral("http://127.0.0.1:%1/api/v1/query?query=%2")
                                .arg(prometheusPort)
                                .arg(QString::fromLatin1(QUrl::toPercentEncoding(query))));
    const QJsonArray result = QJsonDocument::fromJson(r.body).object().value("data").toObject().value("result").toArray();
    if (result.size() != 1)
        return {};
    return result.at(0).toObject().value("value").toArray().at(1).toString();
}

QString alertState(quint16 prometheusPort, const QString &name)
{
    const Reply r = httpGet(QStringLiteral("http://127.0.0.1:%1/api/v1/alerts").arg(prometheusPort));
    for (const QJsonValue &a : QJsonDocument::fromJson(r.body).object().value("data").toObject().value("alerts").toArray()) {
        if (a.toObject().value("labels").toObject().value("alertname").toString() == name)
            return a.toObject().value("state").toString();
    }
    return {};
}

// Polls until check() holds or the deadline passes.
template <typename Check>
bool waitFor(Check check, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (check())
            return true;
        QTest::qWait(200);
    }
    return check();
}

} // namespace

class TestFleetE2e : public QObject {
    Q_OBJECT

private:
    // The last n bytes of the printer's latest transfer.
    static QByteArray lastDownloadBytes(const sim::VirtualPrinter &printer, qsizetype n)
    {
        const std::vector<std::uint8_t> got = printer.download();
        return QByteArray(reinterpret_cast<const char *>(got.data()), qsizetype(got.size())).right(n);
    }

    // The printer's latest transfer is the firmware whole, with nothing but
    // status queries (1D 61 FF) before and after it.
    static bool onlyQueriesAround(const sim::VirtualPrinter &printer, const QByteArray &firmware)
    {
        const std::vector<std::uint8_t> got = printer.download();
        const QByteArray all(reinterpret_cast<const char *>(got.data()), qsizetype(got.size()));
        const qsizetype at = all.indexOf(firmware);
        if (at < 0)
            return false;
        QByteArray around = all.left(at) + all.mid(at + firmware.size());
        return around.replace(QByteArray("\x1D\x61\xFF", 3), QByteArray()).isEmpty();
    }

    std::unique_ptr<testsupport::ConfigDir> m_config;
    std::unique_ptr<testsupport::SimPrinter> m_sim;
    QTemporaryDir m_locks;

private slots:
    void init()
    {
        m_config = std::make_unique<testsupport::ConfigDir>(QStringLiteral("English"));
        m_sim = std::make_unique<testsupport::SimPrinter>();
        m_sim->startUsb(1);
        qputenv("VELTAR_LOCK_DIR", m_locks.path().toLocal8Bit());
        // Numbers in metrics never pass through locale text.
        qputenv("LC_ALL", "de_DE.UTF-8");
    }

    void cleanup()
    {
        m_sim.reset();
        m_config.reset();
        // Lock files a test wrote stand for no one in the next test.
        for (const QString &name : QDir(m_locks.path()).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(QDir(m_locks.path()).filePath(name));
        qunsetenv("VELTAR_LOCK_DIR");
        qunsetenv("LC_ALL");
    }

    // Only GET of / and /metrics; a reading per scrape on each port.
    void exporterServesOnlyItsPages()
    {
        Engine exporter;
        const QString url = startExporter(exporter, {QStringLiteral("COM1"), QStringLiteral("usb:0")});
        QVERIFY(!url.isEmpty());
        m_sim->printer().setStatusBit(1, 1, true); // head up
        const Reply metrics = httpGet(url);
        QCOMPARE(metrics.status, 200);
        QVERIFY2(metrics.body.contains("veltar_up{port=\"COM1\"} 1\n"), metrics.body.constData());
        QVERIFY(metrics.body.contains("veltar_up{port=\"usb:0\"} 1\n"));
        QVERIFY(metrics.body.contains("veltar_fault{port=\"COM1\",fault=\"head_up\"} 1\n"));
        QVERIFY(metrics.body.contains("veltar_printer_info{port=\"COM1\",model=\"KRX-410\""));
        const QString base = url.chopped(int(qstrlen("metrics")));
        const Reply index = httpGet(base);
        QCOMPARE(index.status, 200);
        QVERIFY(index.body.contains("href=\"/metrics\""));
        QCOMPARE(httpGet(base + QStringLiteral("status")).status, 404);

        // A POST changes nothing and is refused.
        QNetworkAccessManager manager;
        QNetworkRequest postRequest{QUrl(url)};
        postRequest.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/plain"));
        QNetworkReply *post = manager.post(postRequest, QByteArray("x"));
        QEventLoop loop;
        QObject::connect(post, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        QCOMPARE(post->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 405);
        delete post;

        // SIGTERM: it ends and the port is free again for the next program.
        exporter.process.terminate();
        QVERIFY(exporter.process.waitForFinished(5000));
        QCOMPARE(exporter.process.exitStatus(), QProcess::NormalExit);
        QProcess status;
        status.start(toolPath(), {QStringLiteral("status"), QStringLiteral("--port"), QStringLiteral("COM1")});
        QVERIFY(status.waitForFinished(10000));
        QCOMPARE(status.exitCode(), 0);
    }

    // Prometheus scrapes every second with the rules loaded: paper end shows
    // as a fault and a pending alert; a printer that goes away reads up 0.
    void prometheusSeesPaperEndAndTheAlert()
    {
        const QString prometheus = QStandardPaths::findExecutable(QStringLiteral("prometheus"));
        if (prometheus.isEmpty())
            QSKIP("prometheus not found (Debian package prometheus)");
        Engine exporter;
        const QString url = startExporter(exporter, {QStringLiteral("COM1")});
        QVERIFY(!url.isEmpty());
        const QUrl parsed(url);

        QTemporaryDir dir;
        const quint16 prometheusPort = freePort();
        QFile config(dir.filePath(QStringLiteral("prometheus.yml")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                                    "rule_files:\n  - %1/packaging/prometheus/veltar.rules.yml\n"
                                    "scrape_configs:\n  - job_name: veltar\n    static_configs:\n"
                                    "      - targets: ['127.0.0.1:%2']\n")
                         .arg(QStringLiteral(VELTAR_SOURCE_DIR))
                         .arg(parsed.port())
                         .toUtf8());
        config.close();
        Engine server;
        server.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.process.start(prometheus, {QStringLiteral("--config.file=") + config.fileName(),
                                          QStringLiteral("--storage.tsdb.path=") + dir.filePath(QStringLiteral("data")),
                                          QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(prometheusPort),
                                          QStringLiteral("--log.level=warn")});
        QVERIFY(server.process.waitForStarted());

        const QString paperEnd = QStringLiteral("veltar_fault{fault=\"paper_end\"}");
        QVERIFY2(waitFor([&] { return queryValue(prometheusPort, paperEnd) == QLatin1String("0"); }, 30000),
                 "Prometheus never scraped the exporter");
        m_sim->printer().setStatusBit(1, 2, true); // the panel's "Paper end"
        QVERIFY(waitFor([&] { return queryValue(prometheusPort, paperEnd) == QLatin1String("1"); }, 15000));
        QVERIFY(waitFor([&] { return alertState(prometheusPort, QStringLiteral("VeltarPaperEnd")) == QLatin1String("pending"); },
                        15000));

        m_sim.reset(); // the printer goes away
        QVERIFY(waitFor([&] { return queryValue(prometheusPort, QStringLiteral("veltar_up")) == QLatin1String("0"); },
                        20000));
    }

    // One reading into a file that node_exporter's textfile collector serves.
    void nodeExporterServesTheTextfile()
    {
        const QString nodeExporter = QStandardPaths::findExecutable(QStringLiteral("prometheus-node-exporter"));
        if (nodeExporter.isEmpty())
            QSKIP("prometheus-node-exporter not found (Debian package prometheus-node-exporter)");
        QTemporaryDir dir;
        m_sim->printer().setStatusBit(2, 2, true); // presenter jam
        QProcess metrics;
        metrics.start(toolPath(), {QStringLiteral("metrics"), QStringLiteral("--textfile"),
                                   dir.filePath(QStringLiteral("veltar.prom")), QStringLiteral("--port"),
                                   QStringLiteral("COM1"), QStringLiteral("--port"), QStringLiteral("usb:0")});
        QVERIFY(metrics.waitForFinished(20000));
        QCOMPARE(metrics.exitCode(), 0);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("veltar.prom")});

        const quint16 port = freePort();
        Engine node;
        node.process.start(nodeExporter, {QStringLiteral("--collector.disable-defaults"),
                                          QStringLiteral("--collector.textfile"),
                                          QStringLiteral("--collector.textfile.directory=") + dir.path(),
                                          QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(port)});
        QVERIFY(node.process.waitForStarted());
        Reply page;
        QVERIFY(waitFor([&] { return (page = httpGet(QStringLiteral("http://127.0.0.1:%1/metrics").arg(port))).status == 200; },
                        15000));
        QVERIFY2(page.body.contains("veltar_fault{fault=\"presenter_jam\",port=\"COM1\"} 1\n"), page.body.constData());
        QVERIFY(page.body.contains("veltar_up{port=\"usb:0\"} 1\n"));
        QVERIFY(page.body.contains("node_textfile_scrape_error 0\n"));

        // A printer that does not answer: exit 1, and the file says so.
        sim::Faults silent;
        silent.silent = true;
        m_sim->printer().setFaults(silent);
        metrics.start(toolPath(), {QStringLiteral("metrics"), QStringLiteral("--textfile"),
                                   dir.filePath(QStringLiteral("veltar.prom")), QStringLiteral("--port"),
                                   QStringLiteral("COM1"), QStringLiteral("--timeout"), QStringLiteral("300")});
        QVERIFY(metrics.waitForFinished(20000));
        QCOMPARE(metrics.exitCode(), 1);
        QVERIFY(waitFor([&] {
            return httpGet(QStringLiteral("http://127.0.0.1:%1/metrics").arg(port)).body.contains("veltar_up{port=\"COM1\"} 0\n");
        }, 10000));
    }

    void textfileThatCannotBeWritten_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("exit");
        QTest::addColumn<QString>("said");
        QTest::newRow("missing folder") << QStringLiteral("/nonexistent-veltar/veltar.prom") << 3
                                        << QStringLiteral("veltar: cannot write '/nonexistent-veltar/veltar.prom': ");
        QTest::newRow("not .prom") << QStringLiteral("/tmp/veltar.txt") << 2
                                   << QStringLiteral("--textfile takes a file name ending in .prom");
    }

    // Nothing is reported as written that was not.
    void textfileThatCannotBeWritten()
    {
        QFETCH(QString, file);
        QFETCH(int, exit);
        QFETCH(QString, said);
        QProcess metrics;
        metrics.start(toolPath(), {QStringLiteral("metrics"), QStringLiteral("--textfile"), file,
                                   QStringLiteral("--port"), QStringLiteral("COM1")});
        QVERIFY(metrics.waitForFinished(20000));
        QCOMPARE(metrics.exitCode(), exit);
        const QString err = QString::fromLocal8Bit(metrics.readAllStandardError());
        QVERIFY2(err.contains(said), qPrintable(err));
        QVERIFY(!QFile::exists(file));
    }

    // While `veltar download` holds the port, scrapes say busy, keep the last
    // values, and not one byte of theirs gets into the firmware.
    void busyPortDuringADownload()
    {
        // A line paced at 115200 bit/s: the download lasts seconds, however
        // fast the machine, so scrapes meet it.
        m_sim.reset();
        m_sim = std::make_unique<testsupport::SimPrinter>(sim::Model::W904II, 115200);
        Engine exporter;
        // Every scrape reads the port here: no minimum interval.
        const QString url = startExporter(exporter, {QStringLiteral("COM1")}, {QStringLiteral("--min-interval"), QStringLiteral("0")});
        QVERIFY(!url.isEmpty());
        m_sim->printer().setStatusBit(1, 0, true); // paper near end
        QVERIFY(httpGet(url).body.contains("veltar_fault{port=\"COM1\",fault=\"paper_near_end\"} 1\n"));

        QTemporaryDir dir;
        const QByteArray firmware = testsupport::randomBytes(48 * 1024, 18);
        QFile file(dir.filePath(QStringLiteral("fw.bin")));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(firmware) == firmware.size());
        file.close();
        m_sim->printer().clearDownload();

        QProcess download;
        download.start(toolPath(), {QStringLiteral("download"), file.fileName(), QStringLiteral("--port"), QStringLiteral("COM1")});
        QVERIFY(download.waitForStarted());
        // Scrapes start once the download holds the port (a scrape that came
        // first would make the download's own open find the port busy).
        QVERIFY(waitFor([&] { return m_sim->printer().downloadSize() > 0; }, 10000));
        int busy = 0, scrapes = 0;
        while (download.state() != QProcess::NotRunning) {
            const Reply r = httpGet(url);
            ++scrapes;
            if (r.body.contains("veltar_port_busy{port=\"COM1\"} 1\n")) {
                ++busy;
                QVERIFY2(r.body.contains("veltar_fault{port=\"COM1\",fault=\"paper_near_end\"} 1\n"), r.body.constData());
            }
            download.waitForFinished(20);
        }
        QVERIFY2(download.exitCode() == 0, download.readAllStandardError().constData());
        // The tool is done once the pseudo-terminal took the last block; the
        // printer reads what the terminal still buffers a moment later. The
        // scrapes just before and just after the download fall within the
        // printer's quiet time and so into the same transfer: around the
        // firmware only whole status queries, inside it nothing.
        QTRY_VERIFY_WITH_TIMEOUT(onlyQueriesAround(m_sim->printer(), firmware), 15000);
        QVERIFY2(busy > 0, qPrintable(QStringLiteral("no busy scrape in %1").arg(scrapes)));
        QVERIFY(httpGet(url).body.contains("veltar_port_busy{port=\"COM1\"} 0\n"));
    }

    // Twenty clients that send half a request and then nothing hold no scrape
    // back: scrapes are answered while they are connected, and the server
    // closes them after its short request deadline.
    void slowClientsDoNotBlockScrapes()
    {
        Engine exporter;
        const QString url = startExporter(exporter, {QStringLiteral("COM1")});
        QVERIFY(!url.isEmpty());
        std::vector<std::unique_ptr<QTcpSocket>> slow;
        for (int i = 0; i < 20; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QHostAddress::LocalHost, portOf(url));
            QVERIFY(socket->waitForConnected(3000));
            socket->write("GET /metrics HTTP/1.1\r\nHo");
            QVERIFY(socket->waitForBytesWritten(3000));
            slow.push_back(std::move(socket));
        }
        for (int i = 0; i < 5; ++i) {
            QByteArray body;
            QCOMPARE(testsupport::scrapeMetrics(portOf(url), 3000, &body), 200);
            QVERIFY2(body.contains("veltar_up{port=\"COM1\"} 1\n"), body.constData());
        }
        // The deadline: every slow client is closed within a few seconds.
        for (auto &socket : slow) {
            if (socket->state() == QAbstractSocket::ConnectedState)
                socket->waitForDisconnected(10000);
            QCOMPARE(socket->state(), QAbstractSocket::UnconnectedState);
        }
        QCOMPARE(testsupport::scrapeMetrics(portOf(url), 3000), 200);
    }

    // Ten scrapes a second (a dashboard, two Prometheus servers) beside a
    // technician's `veltar status`: every status run succeeds, every scrape
    // is answered, and the port is read once per minimum interval, the other
    // scrapes serving that reading with its age.
    void scrapeStormLeavesThePortToTheTechnician()
    {
        Engine exporter;
        const QString url = startExporter(exporter, {QStringLiteral("COM1")});
        QVERIFY(!url.isEmpty());
        const quint16 port = portOf(url);
        std::atomic<bool> stop{false};
        std::atomic<int> scrapes{0}, answered{0}, aged{0};
        std::thread storm([&] {
            // Bounded: at most 60 s of scraping at 10 a second.
            for (int i = 0; i < 600 && !stop; ++i) {
                QByteArray body;
                ++scrapes;
                if (testsupport::scrapeMetrics(port, 3000, &body) == 200)
                    ++answered;
                if (!body.contains("veltar_reading_age_seconds{port=\"COM1\"} 0.000\n"))
                    ++aged;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        QStringList failures;
        for (int run = 0; run < 30; ++run) {
            QProcess status;
            status.start(toolPath(), {QStringLiteral("status"), QStringLiteral("--port"), QStringLiteral("COM1")});
            if (!status.waitForFinished(10000) || status.exitCode() != 0)
                failures << QStringLiteral("run %1: exit %2: %3").arg(run).arg(status.exitCode())
                                .arg(QString::fromLocal8Bit(status.readAllStandardError()).trimmed());
        }
        stop = true;
        storm.join();
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
        QVERIFY2(scrapes >= 10, qPrintable(QString::number(scrapes)));
        QCOMPARE(answered.load(), scrapes.load());
        QVERIFY2(aged > scrapes / 2, qPrintable(QStringLiteral("%1 of %2 served an older reading").arg(aged).arg(scrapes)));
    }

    // A port that cannot be opened says why, in a label and once on standard
    // error (the journal), and not as a printer that lost power.
    void portThatDoesNotOpenSaysWhy_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("lockedByLiveProcess");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing device") << QStringLiteral("/dev/veltar-test-missing") << false << QStringLiteral("missing");
        QTest::newRow("held by another program") << QStringLiteral("COM1") << true << QStringLiteral("busy");
    }
    void portThatDoesNotOpenSaysWhy()
    {
        QFETCH(QString, port);
        QFETCH(bool, lockedByLiveProcess);
        QFETCH(QString, reason);
        if (lockedByLiveProcess) {
            QFile lock(QDir(m_locks.path()).filePath(QStringLiteral("LCK..") + m_sim->serialPath().mid(5).replace('/', '_')));
            QVERIFY(lock.open(QIODevice::WriteOnly));
            lock.write("         1\n"); // PID 1 is alive
        }
        Engine exporter;
        const QString url = startExporter(exporter, {port}, {QStringLiteral("--min-interval"), QStringLiteral("0")});
        QVERIFY(!url.isEmpty());
        for (int i = 0; i < 3; ++i) {
            QByteArray body;
            QCOMPARE(testsupport::scrapeMetrics(portOf(url), 5000, &body), 200);
            const QByteArray series = "veltar_port_open_error{port=\"" + port.toUtf8() + "\",reason=\"" + reason.toUtf8() + "\"} 1\n";
            QVERIFY2(body.contains(series), body.constData());
        }
        exporter.stop();
        const QString said = QString::fromLocal8Bit(exporter.process.readAllStandardError());
        QCOMPARE(said.count(QStringLiteral("cannot open")), 1);
        QVERIFY2(said.contains(QStringLiteral("(%1)").arg(reason)), qPrintable(said));
    }

    // The same printer named twice is refused before anything is read.
    void samePrinterTwiceIsRefused_data()
    {
        QTest::addColumn<QStringList>("ports");
        QTest::newRow("name in two cases") << QStringList{QStringLiteral("COM1"), QStringLiteral("com1")};
        QTest::newRow("name and its device") << QStringList{QStringLiteral("COM1"), QStringLiteral("$DEVICE")};
        QTest::newRow("USB in two cases") << QStringList{QStringLiteral("usb:0"), QStringLiteral("USB:0")};
    }
    void samePrinterTwiceIsRefused()
    {
        QFETCH(QStringList, ports);
        for (QString &p : ports)
            p.replace(QLatin1String("$DEVICE"), m_sim->serialPath());
        for (const QString &command : {QStringLiteral("exporter"), QStringLiteral("metrics")}) {
            QStringList arguments{command};
            arguments << (command == QLatin1String("metrics") ? QStringList{QStringLiteral("--textfile"), QStringLiteral("-")}
                                                              : QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
            for (const QString &p : ports)
                arguments << QStringLiteral("--port") << p;
            QProcess tool;
            tool.start(toolPath(), arguments);
            QVERIFY(tool.waitForFinished(10000));
            QCOMPARE(tool.exitCode(), 2);
            const QString said = QString::fromLocal8Bit(tool.readAllStandardError());
            QVERIFY2(said.contains(QStringLiteral("--port %1 and --port %2 name the same printer").arg(ports[0], ports[1])),
                     qPrintable(said));
            QVERIFY(tool.readAllStandardOutput().isEmpty());
        }
    }

    // SIGTERM while a scrape waits for a silent printer: the scrape gets no
    // page (no "veltar_up 0" for a reading that was never finished), and the
    // exporter ends with 143.
    void sigtermDuringAScrapeServesNoPage()
    {
        Engine exporter;
        const QString url = startExporter(exporter, {QStringLiteral("COM1")}, {QStringLiteral("--timeout"), QStringLiteral("3000")});
        QVERIFY(!url.isEmpty());
        sim::Faults faults;
        faults.silent = true;
        m_sim->printer().setFaults(faults);
        int status = -1;
        QByteArray body;
        m_sim->printer().clearLog();
        std::thread scrape([&] { status = testsupport::scrapeMetrics(portOf(url), 8000, &body); });
        // The status query reached the printer: the reading now waits for the reply.
        QVERIFY(m_sim->printer().waitForReceived(sim::Line::Serial, 3, 5000));
        ::kill(pid_t(exporter.process.processId()), SIGTERM);
        scrape.join();
        QVERIFY(exporter.process.waitForFinished(10000));
        QCOMPARE(exporter.process.exitCode(), 143);
        QVERIFY2(status == 0, qPrintable(QStringLiteral("status %1: %2").arg(status).arg(QString::fromUtf8(body).remove(QLatin1Char('\r')))));
    }

    // The rollout playbook against localhost and the virtual printer: the
    // first run writes the settings and downloads the firmware, the second
    // (the printer now reporting the new version) changes nothing.
    void playbookChangesOnceThenNothing()
    {
        const QString playbook = QStandardPaths::findExecutable(QStringLiteral("ansible-playbook"));
        if (playbook.isEmpty())
            QSKIP("ansible-playbook not found (Debian package ansible-core)");
        QTemporaryDir dir;
        sim::VirtualPrinter &printer = m_sim->printer();
        printer.setParameter(2, 150);
        const QString settings = dir.filePath(QStringLiteral("kiosk.pes"));
        QProcess exporting;
        exporting.start(toolPath(), {QStringLiteral("settings"), QStringLiteral("export"), QStringLiteral("--port"),
                                     QStringLiteral("COM1"), settings});
        QVERIFY(exporting.waitForFinished(60000));
        QCOMPARE(exporting.exitCode(), 0);
        printer.setParameter(2, 90); // the kiosk drifted from the file
        printer.setFirmwareVersion("V1.00");

        QFile password(dir.filePath(QStringLiteral("password")));
        QVERIFY(password.open(QIODevice::WriteOnly) && password.write("harbour582\n") > 0);
        password.close();
        const QByteArray firmware = testsupport::randomBytes(8 * 1024, 4);
        QFile firmwareFile(dir.filePath(QStringLiteral("fw.bin")));
        QVERIFY(firmwareFile.open(QIODevice::WriteOnly) && firmwareFile.write(firmware) == firmware.size());
        firmwareFile.close();
        QFile inventory(dir.filePath(QStringLiteral("inventory.ini")));
        QVERIFY(inventory.open(QIODevice::WriteOnly));
        inventory.write("[kiosks]\nlocalhost ansible_connection=local ansible_python_interpreter=/usr/bin/python3\n");
        inventory.close();

        const auto run = [&](int &changed) {
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("ANSIBLE_LOCAL_TEMP"), dir.filePath(QStringLiteral("ansible-local")));
            env.insert(QStringLiteral("ANSIBLE_REMOTE_TEMP"), dir.filePath(QStringLiteral("ansible-remote")));
            env.insert(QStringLiteral("ANSIBLE_NOCOLOR"), QStringLiteral("1"));
            env.insert(QStringLiteral("ANSIBLE_RETRY_FILES_ENABLED"), QStringLiteral("0"));
            env.remove(QStringLiteral("LC_ALL")); // ansible wants a UTF-8 locale that exists
            env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
            p.setProcessEnvironment(env);
            p.setProcessChannelMode(QProcess::MergedChannels);
            p.start(playbook, {QStringLiteral("-i"), inventory.fileName(),
                               QStringLiteral(VELTAR_SOURCE_DIR "/docs/examples/ansible/rollout.yml"),
                               QStringLiteral("-e"), QStringLiteral("veltar=") + toolPath(),
                               QStringLiteral("-e"), QStringLiteral("veltar_settings_file=") + settings,
                               QStringLiteral("-e"), QStringLiteral("veltar_password_file=") + password.fileName(),
                               QStringLiteral("-e"), QStringLiteral("veltar_firmware_file=") + firmwareFile.fileName(),
                               QStringLiteral("-e"), QStringLiteral("veltar_firmware_version=V2.04")});
            if (!p.waitForFinished(120000))
                return QByteArray("ansible-playbook did not finish");
            const QByteArray out = p.readAll();
            static const QRegularExpression recap(
                QStringLiteral("localhost\\s*:\\s*ok=\\d+\\s+changed=(\\d+)\\s+unreachable=0\\s+failed=0"));
            const auto m = recap.match(QString::fromUtf8(out));
            changed = m.hasMatch() && p.exitCode() == 0 ? m.captured(1).toInt() : -1;
            return out;
        };
        printer.clearDownload();
        int changed = -1;
        QByteArray out = run(changed);
        QVERIFY2(changed == 2, out.constData()); // settings written, firmware downloaded
        QCOMPARE(printer.parameter(2), std::uint16_t(150));
        // The playbook's version query may come less than the printer's quiet
        // time before the download, so the transfer may begin with it: the
        // firmware must be its last bytes, whole.
        QTRY_COMPARE_WITH_TIMEOUT(lastDownloadBytes(printer, firmware.size()), firmware, 15000);

        printer.setFirmwareVersion("V2.04"); // what the printer reports after the new firmware starts
        printer.clearDownload();
        out = run(changed);
        QVERIFY2(changed == 0, out.constData());
        QCOMPARE(printer.downloadSize(), size_t(0));
    }
};

QTEST_GUILESS_MAIN(TestFleetE2e)
#include "tst_fleet_e2e.moc"
