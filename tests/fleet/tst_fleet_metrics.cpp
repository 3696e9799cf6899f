// The metrics of the exporter and the textfile writer, from readings fed in
// by hand: how the state moves from reading to reading (answered, silent,
// busy), the exact text Prometheus reads, label escaping of printer texts,
// numbers under a comma-decimal locale, and promtool's lint of a full page;
// and the textfile writer when the disk fails it; the exporter's HTTP server
// on its thread, asked by two clients at once.

#include "fleet/FleetMetrics.h"
#include "fleet/MetricsServer.h"
#include "support/FailingCalls.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <clocale>
#include <thread>

using namespace veltar;
using namespace veltar::fleet;

namespace {

// Bit 0x04 of the first status byte must come out as the paper_end fault, with veltar_status_byte
// 4 for byte 1 and 0 for the other three.
const StatusBytes PaperEnd{0x04, 0x00, 0x00, 0x00};
// All four bytes zero. The tests also pass this with NoReply and Busy readings, where the bytes
// must not reach the page.
const StatusBytes Idle{0x00, 0x00, 0x00, 0x00};

// The sample lines of one metric name (without HELP/TYPE lines).
QByteArrayList samples(const QByteArray &page, const QByteArray &name)
{
    // Lines come back in page order, and callers compare whole lists, so a changed order of series
    // on the page fails a test just as a changed value does.
    QByteArrayList out;
    for (const QByteArray &line : page.split('\n')) {
        // The character after the name must be a brace or a space, so asking for veltar_state
        // would not pick up veltar_state_code. HELP and TYPE lines start with # and never match.
        if (line.startsWith(name + '{') || line.startsWith(name + ' '))
            out << line;
    }
    return out;
}

} // namespace

// Apart from the last two tests, each one builds a PortMetrics by hand and moves it with
// ApplyReading. All but the state table then render it with RenderMetrics and compare the text,
// mostly through samples(). No port is opened on that path, so the times and durations are plain
// numbers that the test chooses. The last two run the real server and the real program. A slot
// ending in _data fills the rows for the slot of the same name.
class TestFleetMetrics : public QObject {
    Q_OBJECT

private slots:
    // A sequence of readings: A answered (paper end), N no reply, B busy.
    void readingsMoveTheState_data()
    {
        QTest::addColumn<QString>("readings");
        QTest::addColumn<bool>("attempted");
        QTest::addColumn<bool>("up");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<int>("failures");
        QTest::addColumn<bool>("haveBytes");
        QTest::addColumn<bool>("identityNow"); // the last reading asks for the identity
        QTest::newRow("first answer") << QStringLiteral("A") << true << true << false << 0 << true << true;
        QTest::newRow("second answer") << QStringLiteral("AA") << true << true << false << 0 << true << false;
        QTest::newRow("silent twice") << QStringLiteral("NN") << true << false << false << 2 << false << false;
        // The first A asks for the identity and gets it, the two N count failures 1 and 2, and the
        // last A sets the count back to 0 and must ask for the identity again although one is
        // already stored.
        QTest::newRow("back after silence") << QStringLiteral("ANNA") << true << true << false << 0 << true << true;
        QTest::newRow("busy keeps the last answer") << QStringLiteral("AB") << true << true << true << 0 << true << false;
        // Busy says nothing about the printer, so it neither clears nor adds to the failure count:
        // A gives 0, N gives 1, B leaves 1. The bytes of the first A are still held.
        QTest::newRow("busy keeps the failures") << QStringLiteral("ANB") << true << false << true << 1 << true << false;
        // A busy port was never asked, so attempted stays false. That keeps it apart from a port
        // that was asked and stayed silent.
        QTest::newRow("busy from the start") << QStringLiteral("B") << false << false << true << 0 << false << false;
        // Failures count across a busy gap: N makes 1, B keeps 1, the next N makes 2. The last N
        // also has to clear the busy flag.
        QTest::newRow("free again, still silent") << QStringLiteral("NBN") << true << false << false << 2 << false << false;
    }

    void readingsMoveTheState()
    {
        QFETCH(QString, readings);
        QFETCH(bool, attempted);
        QFETCH(bool, up);
        QFETCH(bool, busy);
        QFETCH(int, failures);
        QFETCH(bool, haveBytes);
        QFETCH(bool, identityNow);

        PortMetrics state;
        state.port = QStringLiteral("COM1");
        bool askedIdentity = false;
        double now = 1000;
        for (const QChar c : readings) {
            // Any letter other than A or N counts as Busy, so a mistyped row would pass through
            // here unnoticed.
            const ReadingOutcome outcome = c == QLatin1Char('A') ? ReadingOutcome::Answered
                : c == QLatin1Char('N')                          ? ReadingOutcome::NoReply
                                                                 : ReadingOutcome::Busy;
            // PaperEnd is handed over for every outcome, also for N and B. The rows that expect
            // haveBytes false therefore prove that only an answer stores bytes. The result is
            // overwritten on each pass, so the check at the end sees what the last reading asked
            // for.
            askedIdentity = ApplyReading(state, outcome, PaperEnd, 0.01, now);
            // Plays the caller's part: when the identity is asked for, it is filled in before the
            // next reading. The second A of "AA" thus meets a state that already has one and must
            // not ask again.
            if (askedIdentity)
                state.identity = PrinterIdentityLabels{QStringLiteral("KRX-410"), QStringLiteral("V1.0"), QStringLiteral("P")};
            now += 15;
        }
        QCOMPARE(state.attempted, attempted);
        QCOMPARE(state.up, up);
        QCOMPARE(state.busy, busy);
        QCOMPARE(state.consecutiveFailures, failures);
        QCOMPARE(state.bytes.has_value(), haveBytes);
        QCOMPARE(askedIdentity, identityNow);
    }

    // The page for a printer at paper end, then the same port busy: the values
    // stay with the time of the answer, veltar_port_busy turns 1.
    void pageOfAnAnsweredPrinter()
    {
        PortMetrics state;
        state.port = QStringLiteral("COM1");
        ApplyReading(state, ReadingOutcome::Answered, PaperEnd, 0.0125, 1765800000.25);
        // Set by hand, so the expected 0.0125 below does not depend on what ApplyReading does with
        // its duration argument.
        state.readSeconds = 0.0125;
        state.identity = PrinterIdentityLabels{QStringLiteral("KRX-410"), QStringLiteral("V2.03"), QStringLiteral("KIOSK")};
        QByteArray page = RenderMetrics({state});

        QCOMPARE(samples(page, "veltar_up"), QByteArrayList{"veltar_up{port=\"COM1\"} 1"});
        QCOMPARE(samples(page, "veltar_port_busy"), QByteArrayList{"veltar_port_busy{port=\"COM1\"} 0"});
        // Each known fault has a series even when it is clear, with 0 as its value. The order here
        // is part of the check.
        const QByteArrayList faults{
            "veltar_fault{port=\"COM1\",fault=\"paper_near_end\"} 0",
            "veltar_fault{port=\"COM1\",fault=\"head_up\"} 0",
            "veltar_fault{port=\"COM1\",fault=\"paper_end\"} 1",
            "veltar_fault{port=\"COM1\",fault=\"head_too_hot\"} 0",
            "veltar_fault{port=\"COM1\",fault=\"cutter_error\"} 0",
            "veltar_fault{port=\"COM1\",fault=\"voltage_abnormal\"} 0",
            "veltar_fault{port=\"COM1\",fault=\"presenter_head_up\"} 0",
            "veltar_fault{port=\"COM1\",fault=\"presenter_jam\"} 0",
            "veltar_fault{port=\"COM1\",fault=\"presenter_full\"} 0",
        };
        QCOMPARE(samples(page, "veltar_fault"), faults);
        // The extra parentheses are needed: the preprocessor does not see braces as grouping, so
        // the commas of the list would split it into several macro arguments.
        QCOMPARE(samples(page, "veltar_status_byte"),
                 (QByteArrayList{"veltar_status_byte{port=\"COM1\",byte=\"1\"} 4",
                                 "veltar_status_byte{port=\"COM1\",byte=\"2\"} 0",
                                 "veltar_status_byte{port=\"COM1\",byte=\"3\"} 0",
                                 "veltar_status_byte{port=\"COM1\",byte=\"4\"} 0"}));
        QCOMPARE(samples(page, "veltar_scrape_duration_seconds"),
                 QByteArrayList{"veltar_scrape_duration_seconds{port=\"COM1\"} 0.0125"});
        // Timestamps have a fixed three decimals, so .25 is written as .250, while the duration
        // above is written without padding.
        QCOMPARE(samples(page, "veltar_last_success_timestamp_seconds"),
                 QByteArrayList{"veltar_last_success_timestamp_seconds{port=\"COM1\"} 1765800000.250"});
        QCOMPARE(samples(page, "veltar_printer_info"),
                 QByteArrayList{
                     "veltar_printer_info{port=\"COM1\",model=\"KRX-410\",firmware=\"V2.03\",name=\"KIOSK\"} 1"});
        QVERIFY(samples(page, "veltar_sensor_volts").isEmpty()); // only with --ad
        QVERIFY(page.contains("# TYPE veltar_fault gauge\n"));

        // The bytes and the time passed here differ from the stored ones on purpose. If Busy took
        // them over, paper_end would fall to 0 and the timestamp would become 1765800015.000.
        ApplyReading(state, ReadingOutcome::Busy, Idle, 0.0001, 1765800015.0);
        page = RenderMetrics({state});
        QCOMPARE(samples(page, "veltar_port_busy"), QByteArrayList{"veltar_port_busy{port=\"COM1\"} 1"});
        QCOMPARE(samples(page, "veltar_up"), QByteArrayList{"veltar_up{port=\"COM1\"} 1"});
        QVERIFY(page.contains("veltar_fault{port=\"COM1\",fault=\"paper_end\"} 1\n"));
        QCOMPARE(samples(page, "veltar_last_success_timestamp_seconds"),
                 QByteArrayList{"veltar_last_success_timestamp_seconds{port=\"COM1\"} 1765800000.250"});
    }

    // A port that never answered has no fault or byte series (nothing is
    // known), but veltar_up 0 and its failure count.
    void pageOfASilentPrinter()
    {
        PortMetrics state;
        state.port = QStringLiteral("usb:0");
        ApplyReading(state, ReadingOutcome::NoReply, Idle, 3.0, 1765800000);
        ApplyReading(state, ReadingOutcome::NoReply, Idle, 3.0, 1765800015);
        const QByteArray page = RenderMetrics({state});
        QCOMPARE(samples(page, "veltar_up"), QByteArrayList{"veltar_up{port=\"usb:0\"} 0"});
        QCOMPARE(samples(page, "veltar_consecutive_failures"),
                 QByteArrayList{"veltar_consecutive_failures{port=\"usb:0\"} 2"});
        // The series must be missing, not 0: nine faults at 0 would read as a printer that
        // reported itself in order. The zero bytes passed with NoReply would give exactly that if
        // they were stored.
        QVERIFY(samples(page, "veltar_fault").isEmpty());
        QVERIFY(samples(page, "veltar_last_success_timestamp_seconds").isEmpty());
    }

    // The working state: its code, and whether it is an error state (the red
    // lamps of the status window), which has no fault bit of its own.
    void workingState_data()
    {
        QTest::addColumn<int>("byte3");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("error");
        QTest::newRow("idle") << 0x00 << 0x00 << 0;
        QTest::newRow("presenter paper eject") << 0x06 << 0x06 << 0;
        QTest::newRow("idle, error") << 0x10 << 0x10 << 1;
        QTest::newRow("printing, error") << 0x11 << 0x11 << 1;
        QTest::newRow("cutting, error") << 0x12 << 0x12 << 1;
        QTest::newRow("presenter paper present, error") << 0x13 << 0x13 << 1;
        QTest::newRow("auto feed error") << 0x17 << 0x17 << 1;
        // Only the low five bits make the code: 0xE7 & 0x1F = 0x07. The page prints it in decimal,
        // so 0x17 in the row above appears as 23.
        QTest::newRow("upper bits ignored") << 0xE7 << 0x07 << 0;
        // Bit 0x10 alone does not make an error state: this code has it set and still expects 0,
        // so the error codes have to be told apart one by one.
        QTest::newRow("code lighting no lamp") << 0x1F << 0x1F << 0;
    }
    void workingState()
    {
        QFETCH(int, byte3);
        QFETCH(int, code);
        QFETCH(int, error);
        PortMetrics state;
        state.port = QStringLiteral("COM1");
        // The test column is an int, and brace initialization refuses to narrow an int variable to
        // a byte, hence the cast. The working state is the third of the four bytes.
        ApplyReading(state, ReadingOutcome::Answered, StatusBytes{0x00, 0x00, std::uint8_t(byte3), 0x00}, 0.01, 1.0);
        const QByteArray page = RenderMetrics({state});
        QCOMPARE(samples(page, "veltar_state_code"),
                 QByteArrayList{"veltar_state_code{port=\"COM1\"} " + QByteArray::number(code)});
        QCOMPARE(samples(page, "veltar_state_error"),
                 QByteArrayList{"veltar_state_error{port=\"COM1\"} " + QByteArray::number(error)});
    }

    // Why a port did not open, as a label: one series while it fails, none once it opens.
    void openFailureReason_data()
    {
        QTest::addColumn<int>("problem");
        QTest::addColumn<QString>("reason");
        // PortProblem: None, Missing, NoPermission, Busy, StaleLock, Other.
        QTest::newRow("missing") << 1 << QStringLiteral("missing");
        QTest::newRow("permission") << 2 << QStringLiteral("permission");
        QTest::newRow("busy") << 3 << QStringLiteral("busy");
        QTest::newRow("stale lock") << 4 << QStringLiteral("stale_lock");
        QTest::newRow("other") << 5 << QStringLiteral("other");
    }
    void openFailureReason()
    {
        QFETCH(int, problem);
        QFETCH(QString, reason);
        PortMetrics state;
        state.port = QStringLiteral("usb:0");
        // Set before the reading is applied, so the check also shows that a NoReply reading leaves
        // the reason in place.
        state.openFailure = OpenFailureId(problem);
        ApplyReading(state, ReadingOutcome::NoReply, Idle, 0.001, 1.0);
        QCOMPARE(samples(RenderMetrics({state}), "veltar_port_open_error"),
                 QByteArrayList{"veltar_port_open_error{port=\"usb:0\",reason=\"" + reason.toLatin1() + "\"} 1"});
        // Nothing but the reason changes, and the port is still silent, so the series has to
        // depend on the reason and not on veltar_up.
        state.openFailure = OpenFailureId(0);
        QVERIFY(samples(RenderMetrics({state}), "veltar_port_open_error").isEmpty());
    }

    // Texts from the printer end no label and start no line.
    void printerTextsAreEscaped()
    {
        PortMetrics state;
        state.port = QStringLiteral("/dev/ttyUSB0");
        ApplyReading(state, ReadingOutcome::Answered, Idle, 0, 1);
        // Written raw, the quote and brace would end the sample early and the line break would
        // start a second veltar_up line with the value 0. On the page the quote becomes \", the
        // line break becomes the two characters \n, and the backslash in the name is doubled.
        state.identity = PrinterIdentityLabels{QStringLiteral("KRX-415"), QStringLiteral("V1\"} 1\nveltar_up 0"),
                                               QStringLiteral("a\\b")};
        const QByteArray page = RenderMetrics({state});
        QCOMPARE(samples(page, "veltar_printer_info"),
                 QByteArrayList{"veltar_printer_info{port=\"/dev/ttyUSB0\",model=\"KRX-415\","
                                "firmware=\"V1\\\"} 1\\nveltar_up 0\",name=\"a\\\\b\"} 1"});
        // Counts real lines: the veltar_up inside the firmware label must not be at the start of
        // one.
        QCOMPARE(samples(page, "veltar_up").size(), 1);
    }

    // Sensor voltages: raw x 2.5 / 255, three decimals, a point whatever the locale.
    void numbersIgnoreTheLocale()
    {
        // Default construction takes the current default locale, which is kept here to be put back
        // later.
        const QLocale before;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        // Qt's default locale and the C library's are separate settings, and number formatting may
        // go through either, so both are switched. If the system lacks this locale, setlocale
        // returns null and changes nothing.
        const char *cLocale = std::setlocale(LC_ALL, "de_DE.UTF-8");
        PortMetrics state;
        state.port = QStringLiteral("COM1");
        ApplyReading(state, ReadingOutcome::Answered, Idle, 0.5, 1765800000.5);
        state.readSeconds = 0.5;
        // Worked values: 128 x 2.5 / 255 = 1.2549, printed as 1.255; 255 gives the full 2.500; 0
        // gives 0.000 with its decimals kept.
        state.sensors = std::array<std::uint8_t, 9>{0, 128, 255, 1, 2, 3, 4, 5, 6};
        const QByteArray page = RenderMetrics({state});
        // Both locales are put back before the first check, because a failing QCOMPARE returns
        // from the function at once and would leave German set for the tests that follow.
        std::setlocale(LC_ALL, "C");
        QLocale::setDefault(before);
        if (!cLocale)
            qInfo("de_DE.UTF-8 is not installed: only Qt's default locale was German");
        const QByteArrayList volts = samples(page, "veltar_sensor_volts");
        QCOMPARE(volts.size(), 9);
        QCOMPARE(volts.at(0), QByteArray("veltar_sensor_volts{port=\"COM1\",sensor=\"paper\"} 0.000"));
        QCOMPARE(volts.at(1), QByteArray("veltar_sensor_volts{port=\"COM1\",sensor=\"paper_near_end\"} 1.255"));
        QCOMPARE(volts.at(2), QByteArray("veltar_sensor_volts{port=\"COM1\",sensor=\"head_temperature\"} 2.500"));
        QCOMPARE(samples(page, "veltar_scrape_duration_seconds"),
                 QByteArrayList{"veltar_scrape_duration_seconds{port=\"COM1\"} 0.5"});
        QCOMPARE(samples(page, "veltar_last_success_timestamp_seconds"),
                 QByteArrayList{"veltar_last_success_timestamp_seconds{port=\"COM1\"} 1765800000.500"});
    }

    // promtool's lint of a page with every metric and two ports.
    void promtoolFindsNothingToSay()
    {
        VELTAR_SKIP_PROCESSES_UNDER_TSAN();
        const QString promtool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
        // A machine without promtool reports this test as skipped, not as failed.
        if (promtool.isEmpty())
            QSKIP("promtool not found (Debian package prometheus)");
        PortMetrics com, usb;
        com.port = QStringLiteral("COM1");
        usb.port = QStringLiteral("usb:0");
        ApplyReading(com, ReadingOutcome::Answered, PaperEnd, 0.01, 1765800000);
        com.identity = PrinterIdentityLabels{QStringLiteral("KRX-410"), QStringLiteral("V2.03"), QStringLiteral("K")};
        // The empty braces give nine zeros, but the optional now has a value, which is what brings
        // the sensor series onto the page.
        com.sensors = std::array<std::uint8_t, 9>{};
        ApplyReading(usb, ReadingOutcome::NoReply, Idle, 3, 1765800000);
        QProcess p;
        p.start(promtool, {QStringLiteral("check"), QStringLiteral("metrics")});
        QVERIFY(p.waitForStarted());
        p.write(RenderMetrics({com, usb}));
        // promtool reads the page from standard input up to its end. Without closing the channel
        // it would go on waiting and the next line would run into its 30 seconds.
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(30000));
        // Both channels are joined so that a remark on either one fails the test, even with exit
        // code 0, and is shown as the failure message.
        const QByteArray said = p.readAllStandardOutput() + p.readAllStandardError();
        QVERIFY2(p.exitCode() == 0 && said.trimmed().isEmpty(), said.constData());
    }

    // The exporter's server answers from a thread of its own, one request at
    // a time: two clients asking at once while the printer answers both get
    // a whole page, and the server stops cleanly.
    void serverAnswersTwoClientsAtOnce()
    {
        // Declared before the server, as is the waker that the read options point to. Locals are
        // destroyed in reverse order, so both outlive the server and its thread.
        testsupport::SimPrinter sim;
        PortKind = PortCom;
        ComInfor = TComInfor{};
        Waker cancel;
        ReadOptions read;
        read.cancel = &cancel;
        MetricsServer server({CurrentTarget(QStringLiteral("COM1"))}, read);
        ListenAddress where;
        // Port 0 lets the system pick a free port, so parallel test runs do not collide. The
        // number chosen is read back below from the text after the last colon of the shown
        // address.
        QVERIFY(ParseListen(QStringLiteral("127.0.0.1:0"), where));
        QString shown;
        QCOMPARE(server.listen(where, shown), 0);
        QVERIFY(server.start());
        const quint16 port = quint16(shown.section(u':', -1).toUInt());
        // Each client thread writes only its own slot, and the main thread reads them after the
        // joins, so no lock is needed.
        QByteArray pages[2];
        int statuses[2] = {0, 0};
        std::thread first([&] { statuses[0] = testsupport::scrapeMetrics(port, 10000, &pages[0]); });
        std::thread second([&] { statuses[1] = testsupport::scrapeMetrics(port, 10000, &pages[1]); });
        // Both threads are joined before any check: a failing check returns early, and destroying
        // a thread that is still joinable ends the whole process.
        first.join();
        second.join();
        server.stop();
        for (int i : {0, 1}) {
            QCOMPARE(statuses[i], 200);
            // The line breaks on both sides make this match one whole line, with exactly the value
            // 1.
            QVERIFY2(pages[i].contains("\nveltar_up{port=\"COM1\"} 1\n"), pages[i].constData());
        }
    }

    // The disk refuses the page only when it is flushed or closed (a full
    // NFS share): `veltar metrics --textfile` fails with the file's exit
    // status and the reason, and the collector goes on reading the last page.
    void textfileFlushOrCloseFails_data()
    {
        QTest::addColumn<QString>("call");
        QTest::newRow("fsync") << "fsync";
        QTest::newRow("close") << "close";
    }
    void textfileFlushOrCloseFails()
    {
        VELTAR_SKIP_PROCESSES_UNDER_TSAN();
        QFETCH(QString, call);
        QTemporaryDir config, collector;
        const QString page = collector.filePath("veltar.prom");
        // The old page claims a printer that answers, which the run below cannot find, so a page
        // written over it would show in the comparison.
        const QByteArray old = "veltar_up{port=\"COM1\"} 1\n";
        {
            // The inner scope closes the file, which brings its content to disk before the program
            // starts.
            QFile f(page);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(old), old.size());
        }
        QProcessEnvironment env = testsupport::FailingCallsEnvironment(qPrintable(call), collector.path());
        env.insert("VELTAR_CONFIG_DIR", config.path());
        // COM1 points to a path that does not exist, so no printer is needed. The run must still
        // get as far as writing its page, since the failure expected below is the file's and not
        // the port's.
        env.insert("VELTAR_PORT_COM1", config.filePath("no-such-line"));
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QDir(qEnvironmentVariable("VELTAR_BIN_DIR")).filePath("veltar"),
                {"metrics", "--textfile", page, "--port", "COM1"});
        // Also false if the program could not be started, so a wrong VELTAR_BIN_DIR fails here.
        QVERIFY(p.waitForFinished(60000));
        const QString said = QString::fromLocal8Bit(p.readAllStandardError());
        // Checked before the exit code, which means nothing after a crash.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY2(p.exitCode() == 3 && said.contains("Input/output error"), qPrintable(said));
        QFile f(page);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), old);
        // Hidden files are listed too, so a temporary file left beside the page would be found
        // even if its name starts with a dot.
        QCOMPARE(QDir(collector.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"veltar.prom"});
    }
};

// Runs with a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestFleetMetrics)
#include "tst_fleet_metrics.moc"
