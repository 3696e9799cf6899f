// The command-line tool as a process against the virtual printer: results on
// standard output, texts on standard error, exit statuses.

#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <unistd.h>

namespace {

struct Run {
    int exit = -1;
    QByteArray out;
    QString err;
};

QString toolPath()
{
    return QDir(qEnvironmentVariable("VELTAR_BIN_DIR")).filePath(QStringLiteral("veltar"));
}

Run runTool(const QStringList &arguments, int timeoutMs = 20000)
{
    QProcess p;
    p.start(toolPath(), arguments);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2, p.readAllStandardOutput(),
            QString::fromLocal8Bit(p.readAllStandardError())};
}

QJsonObject firstJson(const QByteArray &out)
{
    return QJsonDocument::fromJson(out.split('\n').first()).object();
}

} // namespace

class TestCli : public QObject {
    Q_OBJECT

private:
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
    }

    void cleanup()
    {
        m_sim.reset();
        m_config.reset();
        qunsetenv("VELTAR_LOCK_DIR");
        qunsetenv("VELTAR_PORT_COM2");
    }

    void statusJsonShowsTheFault_data()
    {
        QTest::addColumn<QString>("port");
        QTest::newRow("COM") << QStringLiteral("COM1");
        QTest::newRow("USB") << QStringLiteral("usb:0");
    }

    // Paper end (byte 1 bit 2) and the presenter waiting (state 05).
    void statusJsonShowsTheFault()
    {
        QFETCH(QString, port);
        m_sim->printer().setStatus({0x04, 0x00, 0x05, 0x00});
        const Run run = runTool({QStringLiteral("status"), QStringLiteral("--port"), port, QStringLiteral("--json")});
        QCOMPARE(run.exit, 0);
        const QJsonObject o = firstJson(run.out);
        QCOMPARE(o.value("hex").toString(), QStringLiteral("04 00 05 00"));
        QCOMPARE(o.value("faults").toArray(), QJsonArray{QStringLiteral("Paper End")});
        const QJsonObject lamps = o.value("lamps").toObject();
        QCOMPARE(lamps.value("PaperendImage").toString(), QStringLiteral("red"));
        QCOMPARE(lamps.value("BundlerWaitStatusImage").toString(), QStringLiteral("green"));
        QCOMPARE(lamps.value("PrinterIdleImage").toString(), QStringLiteral("grey"));
        QVERIFY(o.value("lines").toArray().contains(QStringLiteral("Paper Error")));
    }

    // The window's poller on a serial line: the query, then once more per reading.
    void statusSendsTheQueryAsThePollerDoes()
    {
        const Run run = runTool({"status", "--port", "COM1"});
        QCOMPARE(run.exit, 0);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(m_sim->printer().received(sim::Line::Serial).data()),
                            qsizetype(m_sim->printer().received(sim::Line::Serial).size())),
                 testsupport::bytes({0x1D, 0x61, 0xFF, 0x1D, 0x61, 0xFF}));
        QVERIFY(run.out.contains("Printer Idle"));
    }

    void statusInChinese()
    {
        m_sim->printer().setStatusBit(1, 1, true);
        const Run run = runTool({"status", "--port", "COM1", "--lang", "Chinese"});
        QCOMPARE(run.exit, 0);
        QVERIFY(QString::fromLocal8Bit(run.out).contains(QStringLiteral("打印头抬起")));
    }

    void silentPrinterExitsOne_data()
    {
        QTest::addColumn<QString>("port");
        QTest::newRow("COM") << QStringLiteral("COM1");
        QTest::newRow("USB") << QStringLiteral("usb:0");
    }

    void silentPrinterExitsOne()
    {
        QFETCH(QString, port);
        sim::Faults faults;
        faults.silent = true;
        m_sim->printer().setFaults(faults);
        const Run run = runTool({"status", "--port", port, "--timeout", "300", "--json"});
        QCOMPARE(run.exit, 1);
        QVERIFY2(run.err.contains(QStringLiteral("Fail to get the status of printer\n"
                                                 "Please check the communication between the printer and PC!")),
                 qPrintable(run.err));
        QCOMPARE(firstJson(run.out).value("exit").toInt(), 1);
    }

    void missingDeviceExitsFourAndNamesThePath()
    {
        const QString path = QDir(m_locks.path()).filePath(QStringLiteral("ttyUSB9"));
        qputenv("VELTAR_PORT_COM2", path.toLocal8Bit());
        const Run run = runTool({"status", "--port", "COM2"});
        QCOMPARE(run.exit, 4);
        QVERIFY(run.err.startsWith(QStringLiteral("Can't open COM2 port!\n")));
        QVERIFY2(run.err.contains(QStringLiteral("The device %1 does not exist").arg(path)), qPrintable(run.err));
        QVERIFY(run.err.contains(QStringLiteral("VELTAR_PORT_COM2")));
    }

    // A second program on the port gets "busy" at once, naming the first.
    void portHeldByAnotherProcessIsBusy()
    {
        QProcess watcher;
        watcher.start(toolPath(), {"status", "--watch", "--port", "COM1"});
        QVERIFY(watcher.waitForReadyRead(10000));

        QElapsedTimer timer;
        timer.start();
        const Run run = runTool({"status", "--port", "COM1"});
        QVERIFY(timer.elapsed() < 3000);
        QCOMPARE(run.exit, 4);
        QVERIFY2(run.err.contains(QStringLiteral("is busy: veltar (PID %1)").arg(watcher.processId())),
                 qPrintable(run.err));

        // Interrupted, the watcher ends cleanly and frees the port and its lock.
        ::kill(static_cast<pid_t>(watcher.processId()), SIGINT);
        QVERIFY(watcher.waitForFinished(5000));
        QCOMPARE(watcher.exitCode(), 0);
        QCOMPARE(QDir(m_locks.path()).entryList(QDir::Files), QStringList());
        QCOMPARE(runTool({"status", "--port", "COM1"}).exit, 0);
    }

    void lockFilesOfOtherPrograms_data()
    {
        QTest::addColumn<QByteArray>("lockText");
        QTest::addColumn<int>("exit");
        // Process 1 is always alive: a port that init would hold is busy.
        QTest::newRow("live holder") << QByteArray("         1\n") << 4;
        // No process has that number: the lock is stale, removed, and the port opens.
        QTest::newRow("stale") << QByteArray("1999999999\n") << 0;
        QTest::newRow("garbage") << QByteArray("not a pid") << 0;
    }

    void lockFilesOfOtherPrograms()
    {
        QFETCH(QByteArray, lockText);
        QFETCH(int, exit);
        const QString device = m_sim->serialPath(); // /dev/pts/N
        QFile lock(QDir(m_locks.path()).filePath(QStringLiteral("LCK..") + device.mid(5).replace('/', '_')));
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write(lockText);
        lock.close();
        const Run run = runTool({"status", "--port", "COM1"});
        QCOMPARE(run.exit, exit);
        if (exit == 4)
            QVERIFY2(run.err.contains(QStringLiteral("(PID 1)")), qPrintable(run.err));
        else
            QVERIFY(!lock.exists());
    }

    void usageErrorsExitTwo_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("no command") << QStringList{} << "Usage: veltar COMMAND";
        QTest::newRow("unknown command") << QStringList{"frobnicate"} << "'frobnicate' is not a command";
        QTest::newRow("no port") << QStringList{"status"} << "--port is required";
        QTest::newRow("bad port") << QStringList{"status", "--port", "COM9"} << "--port takes";
        QTest::newRow("bad baud") << QStringList{"status", "--port", "COM1", "--baud", "1200"} << "--baud takes";
        QTest::newRow("bad model") << QStringList{"status", "--port", "COM1", "--model", "420"} << "--model takes";
        QTest::newRow("unknown option") << QStringList{"status", "--port", "COM1", "--colour"} << "Unknown option";
        QTest::newRow("LPT for replies") << QStringList{"status", "--port", "LPT1"}
                                         << "Sorry! This tool doesn't support LPT port!";
    }

    void usageErrorsExitTwo()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        const Run run = runTool(arguments);
        QCOMPARE(run.exit, 2);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        QVERIFY(m_sim->printer().received(sim::Line::Serial).empty());
    }

    void helpListsEveryCommand()
    {
        const Run run = runTool({"--help"});
        QCOMPARE(run.exit, 0);
        for (const char *command : {"ports", "status"})
            QVERIFY2(run.out.contains(QByteArray("\n  ") + command), command);
        const Run status = runTool({"status", "--help"});
        QCOMPARE(status.exit, 0);
        QVERIFY(status.out.startsWith("Usage: veltar status [--watch] [options]"));
        QVERIFY(status.out.contains("--port PORT"));
    }

    void portsListsTheMappedPorts()
    {
        const Run run = runTool({"ports", "--json"});
        QCOMPARE(run.exit, 0);
        QHash<QString, QJsonObject> byName;
        for (const QByteArray &line : run.out.split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (!o.isEmpty())
                byName.insert(o.value("port").toString(), o);
        }
        QCOMPARE(byName.value("COM1").value("state").toString(), QStringLiteral("ready"));
        QCOMPARE(byName.value("COM1").value("mappedBy").toString(), QStringLiteral("environment"));
        QCOMPARE(byName.value("usb:0").value("state").toString(), QStringLiteral("ready"));
    }
};

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
