// veltar download as a process against the virtual printer: whole files over
// COM and USB, files that are pipes, missing or cut short while they are
// sent, a busy port, a signal mid-transfer, and the port held from the first
// block to the last.

#include "CliFixture.h"

#include <QRegularExpression>
#include <QtTest>

#include <csignal>

using namespace veltar;
using namespace clitest;

class TestCliDownload : public QObject, CliFixture {
    Q_OBJECT

private slots:
    void initTestCase() { setTimeScale(); }
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    // The command table's rows of this program's commands (CliFixture::runCommand).
    void commands_data()
    {
        addCommandColumns();
        QTest::newRow("download") << QStringList{"download", "-p", "usb:0", "$DIR/fw.bin", "-j"} << int(Plain) << 0
            << "" << "Download Success!" << QByteArray(R"({"size_bytes":2500,"sent_bytes":2500})");
        QTest::newRow("download: from a pipe") << QStringList{"download", "-p", "COM1", "/dev/stdin", "-j"}
            << int(NothingSent) << 3 << "" << "not a regular file" << QByteArray(R"({"error":"file","exit":3})");
        QTest::newRow("download: missing file") << QStringList{"download", "-p", "COM1", "$DIR/none.bin"}
            << int(NothingSent) << 3 << "" << "No such file or directory" << QByteArray();
        QTest::newRow("download: busy port") << QStringList{"download", "-p", "COM1", "$DIR/fw.bin"}
            << int(BusyLock | NothingSent) << 4 << "" << "(PID 1)" << QByteArray();
    }

    void commands() { runCommand(); }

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
        const QByteArray data = testsupport::randomBytes(2500, 7);
        const Run run = runTool({"download", "--port", port, path("fw.bin"), "--json"});
        QVERIFY2(run.exit == 0, qPrintable(run.err));
        QVERIFY(run.err.contains("Download Success!"));
        // The last bytes may still be on their way through the line when the tool ends.
        QTRY_COMPARE(m_sim->printer().downloadSize(), std::size_t(2500));
        QCOMPARE(m_sim->printer().downloadSha256(), testsupport::sha256(data));
    }

    // A download held by a printer that takes nothing stops at the signal and
    // says how much went.
    void downloadStopsAtASignal()
    {
        sim::Faults faults;
        faults.holdCts = true;
        m_sim->printer().setFaults(faults);
        write("big.bin", testsupport::randomBytes(64 * 1024, 3));
        QProcess p;
        p.start(toolPath(), expand({"download", "-p", "COM1", "$DIR/big.bin"}));
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(path("locks")).entryList(QDir::Files).isEmpty(), 10000);
        ::kill(pid_t(p.processId()), SIGINT);
        const Run run = finished(p, 5000);
        QCOMPARE(run.exit, 130);
        QVERIFY2(run.err.contains(QRegularExpression("Incomplete download: \\d+ of 65536 bytes were sent.")),
                 qPrintable(run.err));
        QCOMPARE(QDir(path("locks")).entryList(QDir::Files), QStringList());
    }

    // Another program trying the port while a download runs is told "busy"
    // every time, also between blocks (the port is closed for the
    // clear-to-send test there), and the firmware arrives without its query.
    void downloadKeepsThePortFromFirstBlockToLast()
    {
        const QByteArray firmware = testsupport::randomBytes(4 * 1024 * 1024, 11);
        write("big.bin", firmware);
        QProcess download;
        download.start(toolPath(), expand({"download", "-p", "COM1", "$DIR/big.bin"}));
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(path("locks")).entryList(QDir::Files).isEmpty(), 10000);
        int tries = 0;
        while (!download.waitForFinished(0)) {
            const Run other = runTool({"status", "-p", "COM1", "-t", "100"});
            if (other.exit != 4) {
                // Only once the download has let the port go, just before it ends.
                QVERIFY2(download.waitForFinished(2000),
                         qPrintable(QStringLiteral("try %1: exit %2: %3").arg(tries).arg(other.exit).arg(other.err)));
                break;
            }
            QVERIFY2(other.err.contains(QLatin1String("busy")), qPrintable(other.err));
            ++tries;
        }
        QCOMPARE(download.exitCode(), 0);
        QVERIFY(tries > 0);
        // A try after the end may add its query behind the firmware (the virtual
        // printer ends a transfer after 3 s of quiet); inside it nothing else.
        QTRY_VERIFY_WITH_TIMEOUT(m_sim->printer().downloadSize() >= std::size_t(firmware.size()), 20000);
        const std::vector<std::uint8_t> got = m_sim->printer().download();
        QVERIFY(QByteArray(reinterpret_cast<const char *>(got.data()), firmware.size()) == firmware);
    }

    // A file that gets shorter while it is sent: a failed download with what
    // went, not "Can't open the selected file!".
    void downloadOfAFileCutShort()
    {
        write("big.bin", testsupport::randomBytes(256 * 1024, 5));
        sim::Faults faults;
        faults.holdCts = true; // the printer takes nothing until the file is cut
        m_sim->printer().setFaults(faults);
        QProcess download;
        download.start(toolPath(), expand({"download", "-p", "COM1", "$DIR/big.bin"}));
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(path("locks")).entryList(QDir::Files).isEmpty(), 10000);
        QVERIFY(QFile::resize(path("big.bin"), 1000));
        m_sim->printer().setFaults({});
        const Run run = finished(download);
        QCOMPARE(run.exit, 3);
        QVERIFY2(run.err.contains(QLatin1String("Download failure!")), qPrintable(run.err));
        QVERIFY2(run.err.contains(QRegularExpression("\\d+ of 262144 bytes were sent")), qPrintable(run.err));
        QVERIFY2(!run.err.contains(QLatin1String("Can't open")), qPrintable(run.err));
    }
};

QTEST_GUILESS_MAIN(TestCliDownload)
#include "tst_cli_download.moc"
