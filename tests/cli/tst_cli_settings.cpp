// veltar settings as a process against the virtual printer: import, export,
// get and save under the faults that apply (bad files, devices and FIFOs, a
// full disk, a silent printer), saves at 7 and 8 data bits with --verify,
// the settings password, and signals in the middle of an exchange.

#include "CliFixture.h"

#include <QJsonObject>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

using namespace veltar;
using namespace clitest;

// Drives the tool's settings subcommands as child processes and checks both sides of the exchange:
// what the tool prints and returns, and what the virtual printer received and now holds. Table
// rows cover single runs and signals through the fixture. The longer tests start the process
// themselves, because they must act while it runs: change the printer between write and read-back,
// or interrupt a password prompt on a pseudo-terminal. Where a command must be refused, the tests
// also check that no byte reached the serial line, since a half-done save would leave the printer
// with mixed settings.
class TestCliSettings : public QObject, CliFixture {
    Q_OBJECT

private slots:
    void initTestCase() { setTimeScale(); }
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    // The command table's rows of this program's commands (CliFixture::runCommand).
    void commands_data()
    {
        addCommandColumns();
        // Import only decodes the file, so the row names no port and the JSON has "port":null. The
        // values are those of good.pes, which the save tests below write to the printer.
        QTest::newRow("settings import") << QStringList{"settings", "import", "$DIR/good.pes", "-j"} << int(Plain)
            << 0 << "" << ""
            << QByteArray(R"({"action":"import","model":"KRX-410","port":null,"settings":{"baud_rate":38400,)"
                          R"("data_bits":8,"stop_bits":1,"parity":"none","flow_control":"dtr_dsr",)"
                          R"("print_speed_mm_s":90,"print_darkness":120,"paper_type":"mark_label","beeper":true,)"
                          R"("auto_cutter":true,"presenter_enabled":true,"cr_command_enabled":false,)"
                          R"("stop_printing_on_paper_near_end":false,"alarm_on_paper_near_end":true,)"
                          R"("paper_out_mode":"retract","feed_line_in_mark_mode_dots":100,"presenter_wait_s":30,)"
                          R"("autoloading_time_10ms":300,"autoloading_speed_mm_s":50}})");
        QTest::newRow("settings import: text") << QStringList{"settings", "import", "$DIR/good.pes"} << int(Plain) << 0
            << "Mark/Label" << "successfully" << QByteArray();
        QTest::newRow("settings import: 10 bytes") << QStringList{"settings", "import", "$DIR/ten.pes", "-j"}
            << int(Plain) << 3 << "" << "is not normal!" << QByteArray(R"({"error":"invalid_file","exit":3})");
        // A file one byte too long is refused with a hint at --force, and the next row shows that
        // --force then accepts the same file. The 10-byte file above is reported as not normal
        // instead.
        QTest::newRow("settings import: one byte extra") << QStringList{"settings", "import", "$DIR/extra.pes"}
            << int(Plain) << 3 << "" << "--force" << QByteArray();
        QTest::newRow("settings import: one byte extra, --force")
            << QStringList{"settings", "import", "$DIR/extra.pes", "--force"} << int(Plain) << 0 << "Speed" << ""
            << QByteArray();
        QTest::newRow("settings import: missing") << QStringList{"settings", "import", "$DIR/none.pes"} << int(Plain)
            << 3 << "" << "cannot open '" << QByteArray();
        // /dev/zero never reaches an end, so a tool that simply read the file to its end would not
        // return. The refusal has to come from the file's type.
        QTest::newRow("settings import: device") << QStringList{"settings", "import", "/dev/zero", "-j"} << int(Plain)
            << 3 << "" << "not a regular file" << QByteArray(R"({"error":"file","exit":3})");
        // Opening a FIFO for reading normally blocks until a writer appears, and none does here.
        // The tool must notice the file's type without getting stuck in the open.
        QTest::newRow("settings import: FIFO without a writer")
            << QStringList{"settings", "import", "$DIR/fifo.pes"} << int(Plain) << 3 << "" << "not a regular file"
            << QByteArray();
        // The same good.pes is accepted above as a KRX-410 file, so it is the model given on the
        // command line that makes it invalid here.
        QTest::newRow("settings import: other model") << QStringList{"settings", "import", "$DIR/good.pes", "--model",
                                                                     "415"}
            << int(Plain) << 3 << "" << "is not normal!" << QByteArray();
        // The port is busy as well, which alone would end with 4. Exit 3 therefore shows that the
        // values of the file are checked before the port is opened, and nothing is sent.
        QTest::newRow("settings save: bad value before the port")
            << QStringList{"settings", "save", "-p", "COM1", "--password-file", "$DIR/password", "$DIR/feed5.pes", "-j"}
            << int(BusyLock | NothingSent) << 3 << "" << "The input of feed line in mark mode is invalid!"
            << QByteArray(R"({"error":"invalid_value","exit":3})");
        QTest::newRow("settings save: 10-byte file")
            << QStringList{"settings", "save", "-p", "COM1", "--password-file", "$DIR/password", "$DIR/ten.pes"}
            << int(NothingSent) << 3 << "" << "is not normal!" << QByteArray();
        QTest::newRow("settings save: one byte extra")
            << QStringList{"settings", "save", "-p", "COM1", "--password-file", "$DIR/password", "$DIR/extra.pes"}
            << int(NothingSent) << 3 << "" << "--force" << QByteArray();
        QTest::newRow("settings get") << QStringList{"settings", "get", "-p", "COM1", "-j"} << int(Plain) << 0 << ""
            << "" << QByteArray(R"({"action":"get","printer_state":{"loads":[],"text":"Printer state: Normal."}})");
        QTest::newRow("settings get: silent, --timeout") << QStringList{"settings", "get", "-p", "COM1", "-t", "150", "-j"}
            << int(Silent | TimeoutHonoured) << 1 << "" << "Fail to get COM's baud rate!" << QByteArray(R"({"error":"no_reply"})");
        QTest::newRow("settings export: device node")
            << QStringList{"settings", "export", "-p", "COM1", "/dev/full", "-j"} << int(Plain) << 3 << "" << ""
            << QByteArray(R"({"exit":3})");
        // The export fails for lack of space while old.pes already exists. The old contents must
        // survive, so a failed export may not truncate the target first.
        QTest::newRow("settings export: no space keeps the old file")
            << QStringList{"settings", "export", "-p", "COM1", "$DIR/old.pes"} << int(NoFileSpace | OldFileKept) << 3
            << "" << "" << QByteArray();
        QTest::newRow("settings export: missing folder")
            << QStringList{"settings", "export", "-p", "COM1", "$DIR/none/kiosk.pes", "-j"} << int(Plain) << 3 << ""
            << "" << QByteArray(R"({"exit":3})");
        QTest::newRow("settings export: one result") << QStringList{"settings", "export", "-p", "COM1",
                                                                    "$DIR/new.pes", "-j"}
            << int(Plain) << 0 << "" << "" << QByteArray(R"({"action":"export","model":"KRX-410"})");
    }

    void commands() { runCommand(); }

    // A signal while the tool waits on the printer (CliFixture::runSignal).
    void signalsEndTheCommand_data()
    {
        addSignalColumns();
        // At 7 bits: the switch to 8 (8 bytes) and the first query (3) reached
        // the printer; the switch back to 7 must still go.
        QTest::newRow("settings get at 7 bits, SIGINT")
            << QStringList{"settings", "get", "-p", "COM1", "--data-bits", "7"} << 7 << true << SIGINT << 130 << 11;
        // The count is again 8 + 3 = 11 bytes, because a save also begins with queries. The signal
        // arrives while it waits for the first answer, before the block of parameter records has
        // gone out.
        QTest::newRow("settings save at 7 bits, SIGHUP")
            << QStringList{"settings", "save", "-p", "COM1", "--data-bits", "7", "--password-file", "$DIR/password",
                           "$DIR/good.pes"}
            << 7 << true << SIGHUP << 129 << 11;
    }

    void signalsEndTheCommand() { runSignal(); }

    void settingsRoundTrip_data()
    {
        QTest::addColumn<int>("dataBits");
        QTest::newRow("8 data bits") << 8;
        QTest::newRow("7 data bits") << 7;
    }

    // Save of a whole file: every parameter of it reaches the printer, at 7
    // data bits between a switch to 8 bits and one back to 7.
    void settingsRoundTrip()
    {
        QFETCH(int, dataBits);
        sim::VirtualPrinter &printer = m_sim->printer();
        // The printer must start at the length passed as --data-bits, and the check after the save
        // expects to find it there again.
        printer.setSerialDataBits(dataBits);
        const QString bits = QString::number(dataBits);
        // The 20 ms after a data-length switch are the printer's time to
        // switch, which the virtual printer takes at real time: not scaled here.
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (dataBits == 7)
            env.insert(QStringLiteral("VELTAR_TEST_TIME_SCALE"), QStringLiteral("1"));
        p.setProcessEnvironment(env);
        p.start(toolPath(), {"settings", "save", "-p", "COM1", "--data-bits", bits, "--password-file", path("password"),
                             path("good.pes"), "-j"});
        const Run save = finished(p);
        QVERIFY2(save.exit == 0, qPrintable(save.err));
        QVERIFY2(save.err.contains("After feeding paper,Please turn off the printer and turn it on!"), qPrintable(save.err));
        const QJsonObject o = firstJson(save.out);
        QVERIFY(SchemaProblems(o).isEmpty());
        // The JSON object is on standard output and the reminder to power-cycle the printer on
        // standard error, so -j output stays parseable even when there is advice for the user.
        QCOMPARE(o.value("action").toString(), QStringLiteral("save"));
        // The save ends with the line feed; the printer reads it from its line
        // a moment after the tool wrote it.
        QTRY_VERIFY(received(printer, sim::Line::Serial).endsWith('\x0A'));
        for (const auto &[number, value] : GoodRecords)
            QVERIFY2(printer.parameter(number) == value, qPrintable(QString::number(number)));
        QCOMPARE(printer.serialDataBits(), dataBits);
        const QByteArray bytes = received(printer, sim::Line::Serial);
        // The two switch commands differ only in their last byte, 0x08 or 0x07. The 8-bit case
        // below searches for the seven bytes they share, and so rules out a switch in either
        // direction.
        const QByteArray to8 = testsupport::bytes({0x1C, 0x56, 0x45, 0x4C, 0x54, 0x41, 0x52, 0x08});
        const QByteArray to7 = testsupport::bytes({0x1C, 0x56, 0x45, 0x4C, 0x54, 0x41, 0x52, 0x07});
        if (dataBits == 7) {
            QVERIFY(bytes.startsWith(to8));
            // Back to 7 bits after the block, then the closing line feed (no read-back).
            QVERIFY(bytes.endsWith(to7 + QByteArray("\x0A")));
        } else {
            QVERIFY(!bytes.contains(to8.left(7)));
        }
    }

    void settingsSaveVerify_data()
    {
        QTest::addColumn<int>("afterWrite"); // 0 nothing, 1 the printer falls silent, 2 it holds another speed
        QTest::addColumn<int>("exit");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("message");
        QTest::newRow("reads back") << 0 << 0 << "" << "Verified";
        QTest::newRow("silent after the write") << 1 << 1 << "not_verified"
                                                << "written, not verified (the printer did not answer)";
        QTest::newRow("another value") << 2 << 1 << "mismatch" << "Fail to verify print speed!";
    }

    // --verify reads the save back; a printer that does not answer is told
    // apart from one that holds another value.
    void settingsSaveVerify()
    {
        QFETCH(int, afterWrite);
        QFETCH(int, exit);
        QFETCH(QString, error);
        QFETCH(QString, message);
        sim::VirtualPrinter &printer = m_sim->printer();
        QProcess p;
        p.start(toolPath(), {"settings", "save", "-p", "COM1", "--verify", "-j", "--password-file", path("password"),
                             path("good.pes")});
        // 19 queries of 3 bytes, then the block of 19 records of 9 bytes.
        QVERIFY(printer.waitForReceived(sim::Line::Serial, 19 * 3 + 19 * 9, 20000));
        // The change has to wait until 19 × 3 + 19 × 9 = 228 bytes have arrived. Made earlier,
        // silence would fail the opening queries, and the block would overwrite the altered value,
        // so neither case would test the read-back.
        if (afterWrite == 1) {
            sim::Faults faults;
            faults.silent = true;
            printer.setFaults(faults);
        } else if (afterWrite == 2) {
            // good.pes holds a print speed of 90. With 77 in parameter 6 the read-back differs in
            // that one value, and the message must name the print speed.
            printer.setParameter(6, 77);
        }
        const Run run = finished(p);
        QVERIFY2(run.exit == exit, qPrintable(run.err));
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        const QJsonObject o = firstJson(run.out);
        QVERIFY2(SchemaProblems(o).isEmpty(), run.out.constData());
        // Both failures exit with 1, so a script can tell them apart only by the error field:
        // "not_verified" when no answer came, "mismatch" when the printer holds another value.
        if (exit == 0)
            QCOMPARE(o.value("verified").toBool(), true);
        else
            QCOMPARE(o.value("error").toString(), error);
    }

    void settingsSaveNeedsThePassword_data()
    {
        QTest::addColumn<QByteArray>("password");
        // This row differs from the accepted password in letter case alone, so a comparison that
        // ignores case would fail the test. The other row is a lone newline, which must not count
        // as a password either.
        QTest::newRow("wrong case") << QByteArray("HARBOUR582\n");
        QTest::newRow("empty") << QByteArray("\n");
    }

    void settingsSaveNeedsThePassword()
    {
        QFETCH(QByteArray, password);
        write("wrong", password);
        const Run run = runTool({"settings", "save", "-p", "COM1", "--password-file", path("wrong"), path("good.pes")});
        QCOMPARE(run.exit, 1);
        QVERIFY(run.err.contains("Password Error!"));
        QVERIFY(received(m_sim->printer(), sim::Line::Serial).isEmpty());
        // Without a terminal and without a file nothing is asked and nothing sent.
        QProcess noTerminal;
        noTerminal.setProgram(toolPath());
        noTerminal.setArguments({"settings", "save", "--port", "COM1", path("good.pes")});
        noTerminal.setStandardInputFile(QProcess::nullDevice());
        // setsid puts the child in a new session without a controlling terminal. Otherwise a test
        // started from a shell would let the tool reach that shell's terminal and wait there for a
        // password. The exit code is 2, unlike the 1 for a wrong password.
        noTerminal.setChildProcessModifier([] { ::setsid(); });
        noTerminal.start();
        QCOMPARE(finished(noTerminal).exit, 2);
        QVERIFY(received(m_sim->printer(), sim::Line::Serial).isEmpty());
    }

    // Ctrl+C at the password prompt: 130, the terminal's echo back on, nothing sent.
    void interruptAtThePasswordPrompt()
    {
        int master = -1, slave = -1;
        // The test keeps its own descriptor of the slave side open until the end, so that the
        // terminal's settings can still be read after the tool has exited.
        QCOMPARE(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        QProcess p;
        // This runs in the child between fork and exec. The order matters: only a session leader
        // without a controlling terminal can take one, so setsid must come before TIOCSCTTY.
        p.setChildProcessModifier([slave] {
            ::setsid(); // the pseudo-terminal becomes the tool's /dev/tty
            ::ioctl(slave, TIOCSCTTY, 0);
        });
        p.start(toolPath(), expand({"settings", "save", "-p", "COM1", "$DIR/good.pes"}));
        QByteArray prompt;
        // The macro evaluates the lambda again and again until it returns true. The prompt may
        // arrive in pieces, so they are collected in a variable outside it, and the non-blocking
        // read lets a round without output return at once instead of stopping the 10 s limit from
        // working.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                char buffer[64];
                ::fcntl(master, F_SETFL, O_NONBLOCK);
                const ssize_t n = ::read(master, buffer, sizeof buffer);
                if (n > 0)
                    prompt.append(buffer, n);
                return prompt.contains("Password: ");
            }(),
            10000);
        termios during{};
        ::tcgetattr(slave, &during);
        // Echo must already be off when the prompt is visible, or the first typed characters could
        // show. This check also gives the later one its meaning: echo found on after the signal
        // was really restored.
        QVERIFY(!(during.c_lflag & ECHO));
        ::kill(pid_t(p.processId()), SIGINT);
        const Run run = finished(p, 5000);
        QCOMPARE(run.exit, 130);
        termios after{};
        ::tcgetattr(slave, &after);
        QVERIFY(after.c_lflag & ECHO);
        QVERIFY(received(m_sim->printer(), sim::Line::Serial).isEmpty());
        ::close(master);
        ::close(slave);
    }
};

// The class with Q_OBJECT is defined in this source file, so moc's output has to be included here,
// after the class, for the test to link.
QTEST_GUILESS_MAIN(TestCliSettings)
#include "tst_cli_settings.moc"
