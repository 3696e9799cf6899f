// veltar status as a process against the virtual printer: under the faults
// that apply (silent, short, garbled, busy, stale lock, missing device,
// --check), its one query, a watch into a closed pipe, signals, and a port
// held by another process or left locked by another user.

#include "CliFixture.h"

#include <QtTest>

#include <csignal>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace veltar;
using namespace clitest;

class TestCliStatus : public QObject, CliFixture {
    Q_OBJECT

private slots:
    void initTestCase() { setTimeScale(); }
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    // The command table's rows of this program's commands (CliFixture::runCommand).
    void commands_data()
    {
        addCommandColumns();
        QTest::newRow("status: paper end, one query") << QStringList{"status", "-p", "COM1", "-j"} << int(PaperEnd | 0)
            << 0 << "" << ""
            << QByteArray(R"({"status_bytes":[4,0,5,0],"status_hex":"04 00 05 00","state_code":5,)"
                          R"("state":"presenter_paper_retract","state_error":false,"faults":["paper_end"],)"
                          R"("fault_texts":["Paper End"],"port":"COM1","command":"status"})");
        QTest::newRow("status: Chinese keeps the identifiers") << QStringList{"status", "--port", "com1", "--json"}
            << int(PaperEnd | Chinese) << 0 << "" << ""
            << QByteArray(R"({"faults":["paper_end"],"fault_texts":["纸尽"],"state_text":"容纸器回收","port":"COM1"})");
        QTest::newRow("status: USB") << QStringList{"status", "-p", "USB:0", "-j"} << int(PaperEnd) << 0 << "" << ""
            << QByteArray(R"({"faults":["paper_end"],"port":"usb:0"})");
        QTest::newRow("status: text") << QStringList{"status", "-p", "COM1"} << int(PaperEnd) << 0
            << "Faults: Paper End" << "" << QByteArray();
        QTest::newRow("status: silent") << QStringList{"status", "-p", "COM1", "-j", "-t", "200"} << int(Silent | TimeoutHonoured) << 1
            << "" << "veltar: COM1: Fail to get the status of printer\nPlease check the communication"
            << QByteArray(R"({"error":"no_reply","exit":1})");
        QTest::newRow("status: silent USB printer") << QStringList{"status", "-p", "usb:0", "-j", "-t", "200"}
            << int(Silent | TimeoutHonoured) << 1 << "" << "" << QByteArray(R"({"error":"no_reply","exit":1})");
        QTest::newRow("status: short reply") << QStringList{"status", "-p", "COM1", "-j"} << int(Short | PaperEnd) << 1
            << "" << "Fail to get the status of printer" << QByteArray(R"({"error":"no_reply","exit":1})");
        QTest::newRow("status: garbled reply is what came") << QStringList{"status", "-p", "COM1", "-j"}
            << int(Garbled) << 0 << "" << "" << QByteArray(R"({"command":"status"})");
        QTest::newRow("status: busy port") << QStringList{"status", "-p", "COM1", "-j"} << int(BusyLock) << 4 << ""
            << "(PID 1)" << QByteArray(R"({"error":"port","exit":4})");
        QTest::newRow("status: stale lock") << QStringList{"status", "-p", "COM1"} << int(StaleLock) << 0
            << "Status bytes: 00 00 00 00" << "" << QByteArray();
        QTest::newRow("status: missing device") << QStringList{"status", "-p", "COM2", "-j"} << int(Plain) << 4 << ""
            << "veltar: COM2: Can't open COM2 port!" << QByteArray(R"({"error":"port","exit":4,"port":"COM2"})");
        QTest::newRow("status --check: healthy") << QStringList{"status", "-p", "COM1", "--check"} << int(Plain) << 0
            << "" << "" << QByteArray();
        QTest::newRow("status --check: fault") << QStringList{"status", "-p", "COM1", "--check"} << int(PaperEnd)
            << 1 << "paper_end\n" << "" << QByteArray();
        QTest::newRow("status --check: red working state") << QStringList{"status", "-p", "COM1", "--check"}
            << int(AutoFeedError) << 1 << "auto_feed_error\n" << "" << QByteArray();
        QTest::newRow("status --check: red state and a fault") << QStringList{"status", "-p", "COM1", "--check"}
            << int(AutoFeedError | PaperEnd) << 1 << "paper_end auto_feed_error\n" << "" << QByteArray();
        QTest::newRow("status --check: silent") << QStringList{"status", "-p", "COM1", "--check", "-t", "100"}
            << int(Silent) << 1 << "" << "Fail to get the status" << QByteArray();
    }

    void commands() { runCommand(); }

    // A signal while the tool waits on the printer (CliFixture::runSignal).
    void signalsEndTheCommand_data()
    {
        addSignalColumns();
        QTest::newRow("status, SIGINT") << QStringList{"status", "-p", "COM1"} << 8 << true << SIGINT << 130 << 3;
        QTest::newRow("status, SIGTERM") << QStringList{"status", "-p", "COM1"} << 8 << true << SIGTERM << 143 << 3;
        QTest::newRow("status --watch, SIGINT") << QStringList{"status", "--watch", "-p", "COM1"} << 8 << false
                                                << SIGINT << 130 << 9;
    }

    void signalsEndTheCommand() { runSignal(); }

    // A single reading sends the query once.
    void statusSendsOneQuery()
    {
        const Run run = runTool({"status", "--port", "COM1"});
        QCOMPARE(run.exit, 0);
        QCOMPARE(received(m_sim->printer(), sim::Line::Serial), testsupport::bytes({0x1D, 0x61, 0xFF}));
        QVERIFY(run.out.contains("Printer Idle"));
    }

    // `status --watch | head -1`: the pipe closes, the watch ends and lets the port go.
    void watchIntoAClosedPipe()
    {
        QProcess shell;
        shell.start(QStringLiteral("/bin/sh"),
                    {"-c", QStringLiteral("'%1' status --watch -j -p COM1 | head -1").arg(toolPath())});
        const Run run = finished(shell, 15000);
        QCOMPARE(run.exit, 0);
        QVERIFY(SchemaProblems(firstJson(run.out)).isEmpty());
        // The tool itself ends at its next reading, when the write meets the closed pipe.
        QTRY_COMPARE_WITH_TIMEOUT(QDir(path("locks")).entryList(QDir::Files), QStringList(), 10000);
    }

    // A second program on the port gets "busy" at once, naming the first.
    void portHeldByAnotherProcessIsBusy()
    {
        QProcess watcher;
        watcher.start(toolPath(), {"status", "--watch", "--port", "COM1"});
        QVERIFY(watcher.waitForReadyRead(10000));

        const Run run = runTool({"status", "--port", "COM1"});
        QCOMPARE(run.exit, 4);
        QVERIFY2(run.err.contains(QStringLiteral("is busy: veltar (PID %1)").arg(watcher.processId())),
                 qPrintable(run.err));

        ::kill(static_cast<pid_t>(watcher.processId()), SIGINT);
        QCOMPARE(finished(watcher, 5000).exit, 130);
        QCOMPARE(QDir(path("locks")).entryList(QDir::Files), QStringList());
        QCOMPARE(runTool({"status", "--port", "COM1"}).exit, 0);
    }

    // A stale lock file that this user cannot remove (another user's, of a
    // process that is gone) is named as stale, with the file, not as busy.
    void staleLockOfAnotherUser()
    {
        if (::getuid() != 0)
            QSKIP("needs root to play two users");
        const QString device = m_sim->serialPath();
        QVERIFY(::chmod(QFile::encodeName(device).constData(), 0666) == 0);
        // A lock folder that only root may change, with root's stale lock in it.
        const QString locks = path("rootlocks");
        QVERIFY(QDir().mkdir(locks));
        QVERIFY(::chmod(QFile::encodeName(m_dir->path()).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(locks).constData(), 0755) == 0);
        const QString lock = locks + QStringLiteral("/LCK..") + device.mid(5).replace('/', '_');
        write(lock.mid(m_dir->path().size() + 1), "1999999999\n");
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELTAR_LOCK_DIR"), locks);
        env.insert(QStringLiteral("VELTAR_CONFIG_DIR"), locks); // readable, no Printer.ini
        p.setProcessEnvironment(env);
        p.setChildProcessModifier([] {
            ::setgroups(0, nullptr);
            ::setgid(65534); // nobody
            ::setuid(65534);
        });
        p.start(toolPath(), {"status", "-p", device, "-j"});
        const Run run = finished(p);
        QCOMPARE(run.exit, 4);
        QVERIFY2(run.err.contains(QLatin1String("stale lock file")) && run.err.contains(lock), qPrintable(run.err));
        QVERIFY2(!run.err.contains(QLatin1String("busy")), qPrintable(run.err));
        QVERIFY(QFile::exists(lock));
    }
};

QTEST_GUILESS_MAIN(TestCliStatus)
#include "tst_cli_status.moc"
