// veltar ad, info and calibrate as processes against the virtual printer:
// under the faults that apply, in Chinese and under a comma-decimal locale,
// the calibration report, and signals while they wait on the printer.

#include "CliFixture.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include <csignal>

using namespace veltar;
using namespace clitest;

// Runs the tool's ad, info and calibrate commands as child processes and compares exit codes, text
// and JSON with what the virtual printer should lead to. Most cases are table rows: a _data method
// fills the columns and the method of the same name hands the row to the fixture, which starts the
// tool. The calibration report needs the printer prepared first, so it has a test of its own.
// QObject has to stay the first base class, because moc requires that.
class TestCliDiagnostics : public QObject, CliFixture {
    Q_OBJECT

private slots:
    void initTestCase() { setTimeScale(); }
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    // The command table's rows of this program's commands (CliFixture::runCommand).
    void commands_data()
    {
        // The columns must exist before the first row is streamed. A row gives, in this order, the
        // arguments, the fault flags, the exit code, text expected on standard output, text
        // expected on standard error, and JSON.
        addCommandColumns();
        // ad
        QTest::newRow("ad: comma locale keeps JSON numbers") << QStringList{"ad", "-p", "usb:0", "-j"}
            << int(CommaLocale) << 0 << "" << ""
            << QByteArray(R"({"sensors":[{"id":"paper","text":"Paper sensor","raw":0,"volts":0},)"
                          R"({"id":"paper_near_end","text":"Paper near end sensor","raw":1,"volts":0.01},)"
                          R"({"id":"head_temperature","text":"Print Head temperature sensor","raw":51,"volts":0.5},)"
                          R"({"id":"head_voltage","text":"Print Head voltage sensor","raw":128,"volts":1.255},)"
                          R"({"id":"paper_load","text":"Paper load sensor","raw":255,"volts":2.5},)"
                          R"({"id":"retraction","text":"Retraction sensor","raw":0,"volts":0},)"
                          R"({"id":"paper_out","text":"Paper out sensor","raw":0,"volts":0},)"
                          R"({"id":"form_in","text":"Form in sensor","raw":0,"volts":0},)"
                          R"({"id":"position","text":"Position sensor","raw":0,"volts":0}]})");
        // The text view follows the locale while the JSON row above must not. Raw 128 is 128 × 2.5
        // / 255 = 1.2549, shown here as "1,255 V" and there as 1.255, since a decimal comma would
        // break the JSON.
        QTest::newRow("ad: comma locale text") << QStringList{"ad", "-p", "COM1"} << int(CommaLocale) << 0
            << "Print Head voltage sensor      1,255 V" << "" << QByteArray();
        QTest::newRow("ad: Chinese") << QStringList{"ad", "-p", "COM1"} << int(Chinese) << 0 << "纸将近传感器" << ""
            << QByteArray();
        QTest::newRow("ad: silent") << QStringList{"ad", "-p", "COM1", "-j", "--timeout", "200"} << int(Silent | TimeoutHonoured) << 1
            << "" << "veltar: COM1: Fail to get the status of printer" << QByteArray(R"({"error":"no_reply"})");
        // A port held by another process ends with 4 and names the holder's PID. The missing
        // device among the info rows ends with 4 as well, so only the message tells the two apart,
        // whereas a printer that stays silent gives 1.
        QTest::newRow("ad: busy port") << QStringList{"ad", "-p", "COM1"} << int(BusyLock) << 4 << "" << "(PID 1)"
            << QByteArray();
        // info
        QTest::newRow("info") << QStringList{"info", "-p", "COM1", "-j"} << int(Plain) << 0 << "" << ""
            << QByteArray(R"({"resolution_dpi":203,"print_speed_mm_s":150,"dark_scale":110,)"
                          R"("presenter_mode":"retraction","presenter_mode_text":"Retrection","presenter_wait_s":10})");
        QTest::newRow("info: Chinese") << QStringList{"info", "-p", "COM1"} << int(Chinese) << 0 << "容纸器模式:"
            << "" << QByteArray();
        QTest::newRow("info: silent, --timeout") << QStringList{"info", "-p", "COM1", "-j", "-t", "150"}
            << int(Silent | TimeoutHonoured) << 1 << "" << "Fail to get the printer'information"
            << QByteArray(R"({"error":"no_reply"})");
        QTest::newRow("info: missing device") << QStringList{"info", "-p", "COM2"} << int(Plain) << 4 << ""
            << "does not exist" << QByteArray();
        // calibrate
        QTest::newRow("calibrate: receipt paper") << QStringList{"calibrate", "-p", "COM1", "-j"} << int(Plain) << 1
            << "" << "needs marked paper" << QByteArray(R"({"error":"receipt_paper","exit":1})");
        // The printer is silent from the start, so the command already fails at its first
        // question, the paper type. The row above gets an answer to that question and fails on the
        // paper itself.
        QTest::newRow("calibrate: silent, --timeout") << QStringList{"calibrate", "-p", "COM1", "-t", "150"}
            << int(Silent | TimeoutHonoured) << 1 << "" << "veltar: COM1: Get paper type error!" << QByteArray();
    }

    void commands() { runCommand(); }

    // A signal while the tool waits on the printer (CliFixture::runSignal).
    void signalsEndTheCommand_data()
    {
        addSignalColumns();
        // The exit code is 128 plus the signal number: SIGHUP is 1 and gives 129, SIGINT is 2 and
        // gives 130, SIGTERM is 15 and gives 143. The closing 3 is the length of the one query
        // that has reached the printer by then.
        QTest::newRow("ad, SIGHUP") << QStringList{"ad", "-p", "COM1"} << 8 << true << SIGHUP << 129 << 3;
        QTest::newRow("info, SIGINT") << QStringList{"info", "-p", "COM1"} << 8 << true << SIGINT << 130 << 3;
        QTest::newRow("calibrate, SIGINT") << QStringList{"calibrate", "-p", "COM1"} << 8 << true << SIGINT << 130
                                           << 3;
        // Over USB the tool waits inside the device's read, which a signal ends too.
        QTest::newRow("info over USB, SIGINT") << QStringList{"info", "-p", "usb:0"} << 8 << true << SIGINT << 130 << 3;
        QTest::newRow("ad over USB, SIGTERM") << QStringList{"ad", "-p", "usb:0"} << 8 << true << SIGTERM << 143 << 3;
    }

    void signalsEndTheCommand() { runSignal(); }

    // The threshold the virtual printer sets from its mark (0x71: 113 × 5 /
    // 256 = 2.21 V) closes the report; the millimetre lines of its samples come first.
    void calibratePrintsTheMarkLine()
    {
        sim::VirtualPrinter &printer = m_sim->printer();
        // Parameter 18 has to be 1 before the tool starts. With the printer as the fixture sets it
        // up, calibrate refuses with "needs marked paper", as the receipt paper row expects.
        printer.setParameter(18, 1);
        const Run run = runTool({"calibrate", "--port", "COM1", "--json"});
        QVERIFY2(run.exit == 0, qPrintable(run.err));
        const QJsonObject o = firstJson(run.out);
        QVERIFY(SchemaProblems(o).isEmpty());
        QCOMPARE(o.value("threshold").toInt(), 0x71);
        const QJsonArray report = o.value("report").toArray();
        // With more than one entry, the first and last lines compared below are different lines: a
        // sample line and the closing threshold line. In the sample line dif is Max minus Min,
        // 0.63 - 0.49 = 0.14.
        QVERIFY(report.size() > 1);
        QCOMPARE(report.last().toString(), QStringLiteral("Actual Sensor Level = 2.21V (Hex:71)"));
        QCOMPARE(report.first().toString(), QStringLiteral("l= 0mm:    U=0.51V->Max=0.63V,Min=0.49V,dif=0.14V"));
    }
};

// The guiless main creates a QCoreApplication, enough for the event loop and QProcess, so the test
// also runs on a machine without a display.
QTEST_GUILESS_MAIN(TestCliDiagnostics)
#include "tst_cli_diagnostics.moc"
