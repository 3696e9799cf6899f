// The command-line tool as a process against the virtual printer: results on
// standard output, texts on standard error, exit statuses.

#include "eeprom/SettingsRecord.h"
#include "eeprom/SettingsTables.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <unistd.h>

using namespace veltar;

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

QByteArray received(sim::VirtualPrinter &printer, sim::Line line)
{
    const std::vector<std::uint8_t> bytes = printer.received(line);
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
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
        QCOMPARE(received(m_sim->printer(), sim::Line::Serial), testsupport::bytes({0x1D, 0x61, 0xFF, 0x1D, 0x61, 0xFF}));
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

    void sendReadsTheReply_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<int>("line");
        QTest::newRow("COM") << QStringLiteral("COM1") << int(sim::Line::Serial);
        QTest::newRow("USB") << QStringLiteral("usb:0") << int(sim::Line::Usb);
    }

    // The firmware version query; --read 1 takes its first byte only.
    void sendReadsTheReply()
    {
        QFETCH(QString, port);
        QFETCH(int, line);
        const QByteArray version = QByteArray::fromStdString(m_sim->printer().firmwareVersion());
        const Run run = runTool({"send", "--port", port, "1D", "49", "44", "--read", "1"});
        QCOMPARE(run.exit, 0);
        QCOMPARE(run.out.trimmed(), version.left(1).toHex().toUpper());
        QCOMPARE(received(m_sim->printer(), sim::Line(line)), testsupport::bytes({0x1D, 0x49, 0x44}));

        const Run all = runTool({"send", "--port", port, "1D4944", "--read-all", "400", "--text-out", "--json"});
        QCOMPARE(all.exit, 0);
        const QJsonObject o = firstJson(all.out);
        QCOMPARE(o.value("sent").toString(), QStringLiteral("1D 49 44"));
        // The reply ends with its zero byte, which the text view writes "NULL".
        QCOMPARE(o.value("received").toString(), QString::fromLatin1((version + '\0').toHex(' ').toUpper()));
        QCOMPARE(o.value("text").toString(), QString::fromLatin1(version) + QStringLiteral("NULL"));
    }

    void sendText()
    {
        const Run run = runTool({"send", "--port", "COM1", "--text", "AB\\r\\n\\x1B@"});
        QCOMPARE(run.exit, 0);
        QVERIFY(m_sim->printer().waitForReceived(sim::Line::Serial, 6, 2000));
        QCOMPARE(received(m_sim->printer(), sim::Line::Serial), QByteArray("AB\r\n\x1B@"));
    }

    void sendWithoutReplyIsExitOne()
    {
        sim::Faults faults;
        faults.silent = true;
        m_sim->printer().setFaults(faults);
        const Run run = runTool({"send", "--port", "COM1", "1D", "49", "44", "--read", "1", "--timeout", "200"});
        QCOMPARE(run.exit, 1);
        QVERIFY2(run.err.contains("Fail to Receive Data"), qPrintable(run.err));
    }

    void infoShowsTheIdentity()
    {
        const Run run = runTool({"info", "--port", "COM1", "--json"});
        QCOMPARE(run.exit, 0);
        const QJsonObject o = firstJson(run.out);
        QCOMPARE(o.value("version").toString(), QString::fromStdString(m_sim->printer().firmwareVersion()));
        QCOMPARE(o.value("name").toString(), QString::fromStdString(m_sim->printer().printerName()));
        QVERIFY(received(m_sim->printer(), sim::Line::Serial).startsWith(testsupport::bytes({0x1D, 0x49, 0x44})));
    }

    void adShowsTheVoltages()
    {
        m_sim->printer().setAdReadings({0x00, 0x01, 0x33, 0x80, 0xFF, 0, 0, 0, 0});
        const Run run = runTool({"ad", "--port", "usb:0"});
        QCOMPARE(run.exit, 0);
        const QList<QByteArray> lines = run.out.trimmed().split('\n');
        QCOMPARE(lines.size(), 9);
        QVERIFY2(lines[3].startsWith("Print Head voltage sensor") && lines[3].endsWith("1.255 V"), lines[3].constData());
        QVERIFY(lines[4].endsWith("2.500 V"));
    }

    // Refused on receipt paper; on marked paper the report ends with the threshold.
    void calibrate()
    {
        m_sim->printer().setParameter(18, 0);
        const Run refused = runTool({"calibrate", "--port", "COM1"});
        QCOMPARE(refused.exit, 1);
        QVERIFY2(refused.err.contains("needs marked paper"), qPrintable(refused.err));

        m_sim->printer().setParameter(18, 1);
        const Run run = runTool({"calibrate", "--port", "COM1", "--json"}, 30000);
        QVERIFY2(run.exit == 0, qPrintable(run.err));
        const QJsonArray report = firstJson(run.out).value("report").toArray();
        QVERIFY(!report.isEmpty());
        QVERIFY2(report.last().toString().startsWith("Actual Sensor Level = "), qPrintable(report.last().toString()));
    }

    void downloadArrivesWhole_data()
    {
        QTest::addColumn<QString>("port");
        QTest::newRow("COM") << QStringLiteral("COM1");
        QTest::newRow("USB") << QStringLiteral("usb:0");
    }

    // 2500 bytes: two full blocks and a piece of 452.
    void downloadArrivesWhole()
    {
        QFETCH(QString, port);
        QByteArray data(2500, '\0');
        for (int i = 0; i < data.size(); ++i)
            data[i] = char((i * 7 + i / 256) & 0xFF);
        QFile file(QDir(m_locks.path()).filePath("firmware.bin"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(data);
        file.close();
        const Run run = runTool({"download", "--port", port, file.fileName(), "--json"});
        QVERIFY2(run.exit == 0, qPrintable(run.err));
        QVERIFY(run.err.contains("Download Success!"));
        QCOMPARE(firstJson(run.out).value("sent").toInteger(), 2500);
        // The last bytes may still be on their way through the line when the tool ends.
        QTRY_COMPARE(m_sim->printer().downloadSize(), std::size_t(2500));
        const std::vector<std::uint8_t> got = m_sim->printer().download();
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(got.data()), qsizetype(got.size())), data);
    }

    void downloadOfAMissingFileExitsThree()
    {
        const Run run = runTool({"download", "--port", "COM1", QDir(m_locks.path()).filePath("none.bin")});
        QCOMPARE(run.exit, 3);
        QVERIFY(run.err.contains("Can't open the selected file!"));
        QVERIFY(received(m_sim->printer(), sim::Line::Serial).isEmpty());
    }

    void settingsImportShowsTheFile()
    {
        const QString file = QDir(m_locks.path()).filePath("kiosk.pes");
        QCOMPARE(runTool({"settings", "export", "--port", "COM1", file}).exit, 0);
        const Run run = runTool({"settings", "import", file, "--json"});
        QCOMPARE(run.exit, 0);
        QVERIFY(firstJson(run.out).value("values").toObject().contains("edtPrintDarkness"));
        // A file of the other model is refused as not normal.
        const Run other = runTool({"settings", "import", file, "--model", "415"});
        QCOMPARE(other.exit, 3);
        QVERIFY2(other.err.contains("is not normal!"), qPrintable(other.err));
        QCOMPARE(runTool({"settings", "import", file + ".missing"}).exit, 3);
    }

    void settingsRoundTrip_data()
    {
        QTest::addColumn<int>("dataBits");
        QTest::newRow("8 data bits") << 8;
        QTest::newRow("7 data bits") << 7;
    }

    // Export, then the printer changes, then save of the same file: every
    // parameter is back. At 7 data bits each exchange runs between a switch to
    // 8 bits and one back to 7.
    void settingsRoundTrip()
    {
        QFETCH(int, dataBits);
        sim::VirtualPrinter &printer = m_sim->printer();
        printer.setSerialDataBits(dataBits);
        const ModelTable &table = *ModelTableFor(1);
        printer.setParameter(2, 150);
        std::map<int, std::uint16_t> exported;
        for (int number : table.exportOrder)
            exported[number] = printer.parameter(number);

        const QString bits = QString::number(dataBits);
        const QString file = QDir(m_locks.path()).filePath("kiosk.pes");
        const Run exportRun = runTool({"settings", "export", "--port", "COM1", "--data-bits", bits, file});
        QVERIFY2(exportRun.exit == 0, qPrintable(exportRun.err));
        const QByteArray exportBytes = received(printer, sim::Line::Serial);
        if (dataBits == 7) {
            QVERIFY(exportBytes.startsWith(DataLengthSwitch(8)));
            QVERIFY(exportBytes.endsWith(DataLengthSwitch(7)));
        } else {
            QVERIFY(!exportBytes.contains(DataLengthSwitch(8).left(7)));
        }

        printer.setParameter(2, 90);
        printer.setParameter(6, 60);
        printer.clearLog();
        QFile password(QDir(m_locks.path()).filePath("password"));
        QVERIFY(password.open(QIODevice::WriteOnly));
        password.write("harbour582\n");
        password.close();
        const Run save = runTool({"settings", "save", "--port", "COM1", "--data-bits", bits, "--password-file",
                                  password.fileName(), file},
                                 60000);
        QVERIFY2(save.exit == 0, qPrintable(save.err));
        QVERIFY2(save.err.contains("After feeding paper,Please turn off the printer and turn it on!"), qPrintable(save.err));
        for (const auto &[number, value] : exported)
            QVERIFY2(printer.parameter(number) == value, qPrintable(QString::number(number)));
        QCOMPARE(printer.serialDataBits(), dataBits);
        if (dataBits == 7) {
            const QByteArray saveBytes = received(printer, sim::Line::Serial);
            QVERIFY(saveBytes.startsWith(DataLengthSwitch(8)));
            // Back to 7 bits after the block, then the closing line feed (no read-back).
            QVERIFY(saveBytes.endsWith(DataLengthSwitch(7) + QByteArray("\x0A")));
        }
    }

    void settingsSaveNeedsThePassword_data()
    {
        QTest::addColumn<QByteArray>("password");
        QTest::newRow("wrong case") << QByteArray("HARBOUR582\n");
        QTest::newRow("empty") << QByteArray("\n");
    }

    void settingsSaveNeedsThePassword()
    {
        QFETCH(QByteArray, password);
        const QString file = QDir(m_locks.path()).filePath("kiosk.pes");
        QCOMPARE(runTool({"settings", "export", "--port", "COM1", file}).exit, 0);
        m_sim->printer().clearLog();
        QFile passwordFile(QDir(m_locks.path()).filePath("password"));
        QVERIFY(passwordFile.open(QIODevice::WriteOnly));
        passwordFile.write(password);
        passwordFile.close();
        const Run run = runTool({"settings", "save", "--port", "COM1", "--password-file", passwordFile.fileName(), file});
        QCOMPARE(run.exit, 1);
        QVERIFY(run.err.contains("Password Error!"));
        QVERIFY(received(m_sim->printer(), sim::Line::Serial).isEmpty());
        // Without a terminal and without a file nothing is asked and nothing sent.
        QProcess noTerminal;
        noTerminal.setProgram(toolPath());
        noTerminal.setArguments({"settings", "save", "--port", "COM1", file});
        noTerminal.setStandardInputFile(QProcess::nullDevice());
        noTerminal.setChildProcessModifier([] { ::setsid(); });
        noTerminal.start();
        QVERIFY(noTerminal.waitForFinished(10000));
        QCOMPARE(noTerminal.exitCode(), 2);
        QVERIFY(received(m_sim->printer(), sim::Line::Serial).isEmpty());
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
        QTest::newRow("stray argument") << QStringList{"status", "--port", "COM1", "now"} << "unexpected argument";
        QTest::newRow("not hexadecimal") << QStringList{"send", "--port", "COM1", "1D", "XY"} << "is not hexadecimal";
        QTest::newRow("hex and text") << QStringList{"send", "--port", "COM1", "1D", "--text", "A"} << "either";
        QTest::newRow("settings without action") << QStringList{"settings", "--port", "COM1"} << "give one of";
        QTest::newRow("export without port") << QStringList{"settings", "export", "x.pes"} << "--port is required";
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
        for (const char *command : {"ports", "status", "send", "info", "ad", "settings", "download", "calibrate"})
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
