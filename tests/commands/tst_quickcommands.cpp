// The Test menu's one-shot commands and the console's command bytes, checked
// at the virtual printer on each port kind.

#include "ui/Messages.h"
#include "commands/QuickCommandRunner.h"
#include "clock/Clock.h"
#include "link/PrinterLink.h"
#include "support/StubDevices.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QTest>

using namespace veltar;

// Runs quick commands and console button commands in process and compares three results: the bytes
// and resets the simulated printer counted, the message boxes shown, and the port handles left
// behind. The tests share global port state (PortKind, ComInfor, LPTInfor, USBInfor), so each
// builds its configuration and printer fixtures first, then sets those globals, then sends the
// command. Success, failure to open, failure to write and refusal without a port each have a table
// of rows; the bundler commands have one plain test. The metatype declarations let the enums
// travel through QTest's data columns.
Q_DECLARE_METATYPE(veltar::QuickCommand)
Q_DECLARE_METATYPE(veltar::ConsoleCommand)
Q_DECLARE_METATYPE(sim::Line)

namespace {

// Copies the bytes with an explicit length, so zero bytes inside a command survive and the result
// outlives a temporary vector. An empty vector gives an empty array, which compares equal to
// QByteArray().
QByteArray Bytes(const std::vector<std::uint8_t> &v)
{
    return QByteArray(reinterpret_cast<const char *>(v.data()), qsizetype(v.size()));
}

// Every kind other than LPT and USB maps to the serial line, PortNone included, so callers must
// pass the kind they configured.
sim::Line LineOf(int kind)
{
    switch (kind) {
    case PortLpt: return sim::Line::Parallel;
    case PortUsb: return sim::Line::Usb;
    default: return sim::Line::Serial;
    }
}

// Points the configuration at the virtual printer's line of that kind.
void Configure(int kind)
{
    PortKind = kind;
    // Only USB needs a device chosen here: index 0 is the one that startUsb(1) provides. COM and
    // LPT keep the port names already in the globals, and a test that wants other names sets them
    // itself.
    if (kind == PortUsb) {
        USBInfor.DeviceIndex = 0;
        USBInfor.DeviceName = QStringLiteral("QXUSB-0");
    }
}

// Every message box shown, with the override cursor seen while it was up.
struct BoxLog {
    struct Box {
        ShownMessage message;
        bool cursorOverridden;
    };
    std::vector<Box> boxes;
    // The installed callback holds this object's address, so a BoxLog must stay where it was built
    // and must not be copied or moved while it is in use.
    BoxLog()
    {
        SetMessagePresenter([this](QWidget *, const ShownMessage &m) {
            // The cursor is sampled inside the callback because the tests find no override left
            // once the command has returned; looking only then would miss a box shown under the
            // wait cursor.
            boxes.push_back({m, QApplication::overrideCursor() != nullptr});
        });
    }
    // Takes the callback out before the vector it writes to is gone; otherwise a later message
    // would reach a destroyed object.
    ~BoxLog() { SetMessagePresenter({}); }
};

} // namespace

class tst_QuickCommands : public QObject {
    Q_OBJECT

private slots:
    // Shortens the waits that follow the program's time scale to a twentieth: a wait of 5 s takes
    // 250 ms.
    void initTestCase() { setTimeScale(0.05); }

    void menuCommandReachesPrinter_data();
    void menuCommandReachesPrinter();
    void consoleButtonBytes_data();
    void consoleButtonBytes();
    void openFailureTexts_data();
    void openFailureTexts();
    void writeFailure_data();
    void writeFailure();
    void refusedWithoutPort_data();
    void refusedWithoutPort();
    void bundlerSendsNothingWithPort();
};

void tst_QuickCommands::menuCommandReachesPrinter_data()
{
    QTest::addColumn<QuickCommand>("command");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("resets");
    // Tells whether the cutter error set beforehand must be gone afterwards. For the other
    // commands false is a real check too: the error bit has to be still set.
    QTest::addColumn<bool>("errorCleared");

    // Reset and clear error differ only in their last byte, so the rows also check the effect on
    // the printer, through the reset count and the error bit.
    const QByteArray reset("\x10\x04\x0A", 3), clear("\x10\x04\x0B", 3), feed("\x0A", 1), cut("\x1B\x69\x0A", 3);
    struct Kind {
        const char *name;
        int kind;
    };
    // Gives eight rows, four commands on each of two ports, with names such as "reset COM". The
    // port constant is stored as an int because QTest wants each value to have exactly its
    // column's type.
    for (const Kind k : {Kind{"COM", PortCom}, Kind{"LPT", PortLpt}}) {
        QTest::addRow("reset %s", k.name) << QuickCommand::Reset << k.kind << reset << 1 << false;
        QTest::addRow("clear %s", k.name) << QuickCommand::ClearError << k.kind << clear << 0 << true;
        QTest::addRow("feed %s", k.name) << QuickCommand::FeedPaper << k.kind << feed << 0 << false;
        QTest::addRow("cut %s", k.name) << QuickCommand::Cut << k.kind << cut << 0 << false;
    }
    // USB sends reset and clear error as special commands: no bytes on the line.
    QTest::newRow("reset USB") << QuickCommand::Reset << int(PortUsb) << QByteArray() << 1 << false;
    // With no bytes to compare, the cleared error bit is what shows that this command arrived.
    QTest::newRow("clear USB") << QuickCommand::ClearError << int(PortUsb) << QByteArray() << 0 << true;
    QTest::newRow("feed USB") << QuickCommand::FeedPaper << int(PortUsb) << feed << 0 << false;
    QTest::newRow("cut USB") << QuickCommand::Cut << int(PortUsb) << cut << 0 << false;
}

void tst_QuickCommands::menuCommandReachesPrinter()
{
    QFETCH(QuickCommand, command);
    QFETCH(int, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(int, resets);
    QFETCH(bool, errorCleared);

    testsupport::ConfigDir config;
    testsupport::SimPrinter sim;
    sim.startUsb(1);
    MessageRecorder recorder;
    sim.printer().setStatusBit(1, 4, true); // cutter error, for clear error to clear
    Configure(kind);

    RunQuickCommand(command, nullptr);

    // A command that works shows no box; if one did appear, its text becomes the failure message.
    QVERIFY2(recorder.messages().empty(), qPrintable(recorder.lastText()));
    QVERIFY(!QApplication::overrideCursor());
    // The printer reads on its own side, so the bytes may arrive after the command returns. The
    // wait is skipped for rows that expect none, and the exact comparison below then also catches
    // surplus bytes already received.
    if (!bytes.isEmpty())
        QVERIFY(sim.printer().waitForReceived(LineOf(kind), std::size_t(bytes.size()), 5000));
    QCOMPARE(Bytes(sim.printer().received(LineOf(kind))), bytes);
    // Polled, because a USB reset puts nothing on the line that the test could have waited for.
    QTRY_COMPARE(sim.printer().resetCount(), resets);
    // Bit 4 of the first status byte is mask 0x10, the same bit that setStatusBit(1, 4, true) set.
    // After clear error the masked value is 0, the left side is true and matches errorCleared;
    // after a feed it is still 0x10 and the left side is false.
    QCOMPARE(bool(sim.printer().status()[0] & 0x10) == false, errorCleared);
    // The port is closed again: its handle is given back.
    QCOMPARE(ComInfor.Handle, -1);
    QCOMPARE(LPTInfor.Handle, -1);
    QCOMPARE(USBInfor.Handle, -1);
}

void tst_QuickCommands::consoleButtonBytes_data()
{
    QTest::addColumn<ConsoleCommand>("command");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("resets");

    // The length must be given: the fifth byte is zero, and a plain literal would end there with
    // only four of the eight bytes.
    const QByteArray selfTest("\x1D\x28\x41\x02\x00\x02\x02\x00", 8);
    // The button's cut has no line feed, unlike the menu's.
    QTest::newRow("cut COM") << ConsoleCommand::Cut << int(PortCom) << QByteArray("\x1B\x69", 2) << 0;
    QTest::newRow("cut USB") << ConsoleCommand::Cut << int(PortUsb) << QByteArray("\x1B\x69", 2) << 0;
    QTest::newRow("self test COM") << ConsoleCommand::SelfTest << int(PortCom) << selfTest << 0;
    QTest::newRow("self test LPT") << ConsoleCommand::SelfTest << int(PortLpt) << selfTest << 0;
    QTest::newRow("self test USB") << ConsoleCommand::SelfTest << int(PortUsb) << selfTest << 0;
    QTest::newRow("reset COM") << ConsoleCommand::Reset << int(PortCom) << QByteArray("\x10\x04\x0A", 3) << 1;
    QTest::newRow("reset USB") << ConsoleCommand::Reset << int(PortUsb) << QByteArray() << 1;
    // Checks only that the command is accepted twice, leaves the line empty and causes no reset;
    // the error bit is covered by the menu command's test.
    QTest::newRow("clear USB") << ConsoleCommand::ClearError << int(PortUsb) << QByteArray() << 0;
    QTest::newRow("feed LPT") << ConsoleCommand::FeedPaper << int(PortLpt) << QByteArray("\x0A", 1) << 0;
}

// The console writes its buttons on a port it keeps open.
void tst_QuickCommands::consoleButtonBytes()
{
    QFETCH(ConsoleCommand, command);
    QFETCH(int, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(int, resets);

    testsupport::ConfigDir config;
    testsupport::SimPrinter sim;
    sim.startUsb(1);
    Configure(kind);
    QVERIFY(OpenPrinterPort());
    // Read after opening, since that is what fills in the handle of the configured kind.
    const int handle = kind == PortCom ? ComInfor.Handle : kind == PortLpt ? LPTInfor.Handle : USBInfor.Handle;

    QVERIFY(SendPrinterCommand(kind, handle, ConsoleButtonCommand(command)));
    QVERIFY(SendPrinterCommand(kind, handle, ConsoleButtonCommand(command))); // the port stays usable
    ClosePrinterPort();

    // Both sends must arrive whole and in order: the cut gives 1B 69 1B 69, so the wait is for 4
    // bytes. They are checked after the port is closed, so closing must not drop output still on
    // its way.
    const QByteArray twice = bytes + bytes;
    if (!twice.isEmpty())
        QVERIFY(sim.printer().waitForReceived(LineOf(kind), std::size_t(twice.size()), 5000));
    QCOMPARE(Bytes(sim.printer().received(LineOf(kind))), twice);
    QTRY_COMPARE(sim.printer().resetCount(), 2 * resets);
}

void tst_QuickCommands::openFailureTexts_data()
{
    QTest::addColumn<QuickCommand>("command");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("chinese");

    const QString comCn = QStringLiteral("端口 COM2 打开错误！");
    const QString lptCn = QStringLiteral("端口 LPT2 打开错误！");
    const QString usbCn = QStringLiteral("端口 QXUSB-5 打开错误！");
    // Reset and clear error word the COM and LPT texts their own way.
    QTest::newRow("reset COM") << QuickCommand::Reset << int(PortCom) << "Can't open COM2 port" << comCn;
    QTest::newRow("clear COM") << QuickCommand::ClearError << int(PortCom) << "Can't open COM2 port" << comCn;
    QTest::newRow("feed COM") << QuickCommand::FeedPaper << int(PortCom) << "Can't open COM2 port!" << comCn;
    QTest::newRow("cut COM") << QuickCommand::Cut << int(PortCom) << "Can't open COM2 port!" << comCn;
    QTest::newRow("reset LPT") << QuickCommand::Reset << int(PortLpt) << "Can't openLPT2 port!" << lptCn;
    QTest::newRow("clear LPT") << QuickCommand::ClearError << int(PortLpt) << "Can't openLPT2 port!" << lptCn;
    QTest::newRow("feed LPT") << QuickCommand::FeedPaper << int(PortLpt) << "Can't open LPT2 port!" << lptCn;
    QTest::newRow("cut LPT") << QuickCommand::Cut << int(PortLpt) << "Can't open LPT2 port!" << lptCn;
    QTest::newRow("reset USB") << QuickCommand::Reset << int(PortUsb) << "Can't open QXUSB-5 port!" << usbCn;
    QTest::newRow("feed USB") << QuickCommand::FeedPaper << int(PortUsb) << "Can't open QXUSB-5 port!" << usbCn;
}

void tst_QuickCommands::openFailureTexts()
{
    QFETCH(QuickCommand, command);
    QFETCH(int, kind);
    QFETCH(QString, english);
    QFETCH(QString, chinese);

    testsupport::ConfigDir config;
    testsupport::SimPrinter sim;
    sim.startUsb(1); // device 0 only
    // Paths in an empty folder make COM2 and LPT2 fail to open whatever devices the test machine
    // has.
    QTemporaryDir empty;
    qputenv("VELTAR_PORT_COM2", QDir(empty.path()).filePath(QStringLiteral("ttyS1")).toLocal8Bit());
    qputenv("VELTAR_PORT_LPT2", QDir(empty.path()).filePath(QStringLiteral("lp1")).toLocal8Bit());
    PortKind = kind;
    ComInfor.PortName = QStringLiteral("COM2");
    LPTInfor.PortName = QStringLiteral("LPT2");
    LPTInfor.PortNumber = 2;
    // Only device 0 exists, so index 5 cannot be opened. The name below supplies the box's text,
    // while the index shows up in the details as usb5.
    USBInfor.DeviceIndex = 5;
    USBInfor.DeviceName = QStringLiteral("QXUSB-5");

    for (const QString &language : {QStringLiteral("English"), QStringLiteral("Chinese")}) {
        config.setLanguage(language);
        // A new log for each language, so the count of one box applies to this run alone.
        BoxLog log;
        RunQuickCommand(command, nullptr);
        QCOMPARE(log.boxes.size(), std::size_t(1));
        QCOMPARE(log.boxes[0].message.kind, MessageKind::Error);
        QCOMPARE(log.boxes[0].message.text, language == QLatin1String("English") ? english : chinese);
        // The cause is in the details: the device that is missing.
        const QString device = kind == PortCom ? QStringLiteral("ttyS1") : kind == PortLpt ? QStringLiteral("lp1")
                                                                                          : QStringLiteral("usb5");
        QVERIFY2(log.boxes[0].message.details.contains(device), qPrintable(log.boxes[0].message.details));
        QVERIFY2(!log.boxes[0].cursorOverridden, "the box is shown with the arrow");
        QVERIFY(!QApplication::overrideCursor());
    }
    qunsetenv("VELTAR_PORT_COM2");
    qunsetenv("VELTAR_PORT_LPT2");
    // The simulated printer was running all along, so this also shows that a failed open does not
    // fall back to its serial line.
    QCOMPARE(sim.printer().received(sim::Line::Serial).size(), std::size_t(0));
}

void tst_QuickCommands::writeFailure_data()
{
    QTest::addColumn<QuickCommand>("command");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("chinese");

    QTest::newRow("feed COM") << QuickCommand::FeedPaper << int(PortCom) << "Write COM2 port error!"
                              << QStringLiteral("端口 COM2 发送数据失败！");
    QTest::newRow("reset COM") << QuickCommand::Reset << int(PortCom) << "Write COM2 port error!"
                               << QStringLiteral("端口 COM2 发送数据失败！");
    QTest::newRow("cut LPT") << QuickCommand::Cut << int(PortLpt) << "Write LPT2 port error!"
                             << QStringLiteral("端口 LPT2 发送数据失败！");
    // A special command answered with 0 is a failed write too.
    QTest::newRow("reset USB") << QuickCommand::Reset << int(PortUsb) << "Write QXUSB-0 port error!"
                               << QStringLiteral("端口 QXUSB-0 发送数据失败！");
    QTest::newRow("clear USB") << QuickCommand::ClearError << int(PortUsb) << "Write QXUSB-0 port error!"
                               << QStringLiteral("端口 QXUSB-0 发送数据失败！");
    QTest::newRow("cut USB") << QuickCommand::Cut << int(PortUsb) << "Write QXUSB-0 port error!"
                             << QStringLiteral("端口 QXUSB-0 发送数据失败！");
}

// The port opens but takes nothing.
void tst_QuickCommands::writeFailure()
{
    QFETCH(QuickCommand, command);
    QFETCH(int, kind);
    QFETCH(QString, english);
    QFETCH(QString, chinese);

    for (const QString &language : {QStringLiteral("English"), QStringLiteral("Chinese")}) {
        testsupport::ConfigDir config(language);
        testsupport::StoppedSerialPort com2(QStringLiteral("COM2"));
        testsupport::StoppedSerialPort lpt2(QStringLiteral("LPT2"));
        testsupport::RefusingUsbPrinter usb;
        QVERIFY(com2.isValid() && lpt2.isValid() && usb.isValid());
        Configure(kind);
        ComInfor.PortName = QStringLiteral("COM2");
        LPTInfor.PortName = QStringLiteral("LPT2");
        LPTInfor.PortNumber = 2;

        BoxLog log;
        RunQuickCommand(command, nullptr);
        QCOMPARE(log.boxes.size(), std::size_t(1));
        QCOMPARE(log.boxes[0].message.kind, MessageKind::Error);
        QCOMPARE(log.boxes[0].message.text, language == QLatin1String("English") ? english : chinese);
        QVERIFY(!log.boxes[0].cursorOverridden);
        QVERIFY(!QApplication::overrideCursor());
        // The port was closed after the failed write: it is free for the next operation.
        QCOMPARE(ComInfor.Handle, -1);
        QCOMPARE(LPTInfor.Handle, -1);
        QCOMPARE(USBInfor.Handle, -1);
        // A handle of -1 shows only that the variable was reset; opening the same port again shows
        // that it was really let go.
        QVERIFY(OpenPrinterPort());
        ClosePrinterPort();
    }
}

void tst_QuickCommands::refusedWithoutPort_data()
{
    QTest::addColumn<QuickCommand>("command");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("text"); // empty: no box

    const QString en = QStringLiteral("Please configurate the printer's port before other operations!");
    const QString cn = QStringLiteral("在进行此操作前请确认端口配置正确！");
    QTest::newRow("reset English") << QuickCommand::Reset << "English" << en;
    QTest::newRow("feed Chinese") << QuickCommand::FeedPaper << "Chinese" << cn;
    QTest::newRow("cut English") << QuickCommand::Cut << "English" << en;
    // A language that is neither English nor Chinese has no text to show, so the command is
    // refused silently; the checks on the cursor and the serial line still apply.
    QTest::newRow("clear other language") << QuickCommand::ClearError << "-1" << QString();
    // The bundler commands are refused without a port like the others, although with one they send
    // nothing.
    QTest::newRow("present English") << QuickCommand::BundlerPresent << "English" << en;
    QTest::newRow("retract Chinese") << QuickCommand::BundlerRetract << "Chinese" << cn;
}

void tst_QuickCommands::refusedWithoutPort()
{
    QFETCH(QuickCommand, command);
    QFETCH(QString, language);
    QFETCH(QString, text);

    testsupport::ConfigDir config(language);
    testsupport::SimPrinter sim;
    // The test depends on starting with no port chosen, so a kind left over from an earlier test
    // would stop it here.
    QCOMPARE(PortKind.load(), int(PortNone));

    BoxLog log;
    RunQuickCommand(command, nullptr);
    if (text.isEmpty()) {
        QCOMPARE(log.boxes.size(), std::size_t(0));
    } else {
        QCOMPARE(log.boxes.size(), std::size_t(1));
        QCOMPARE(log.boxes[0].message.kind, MessageKind::Error);
        QCOMPARE(log.boxes[0].message.text, text);
        QVERIFY2(!log.boxes[0].cursorOverridden, "a refusal leaves the cursor alone");
    }
    QVERIFY(!QApplication::overrideCursor());
    QCOMPARE(sim.printer().received(sim::Line::Serial).size(), std::size_t(0));
}

// Silence cannot be waited for, so a paper feed is sent last as a marker. The serial line keeps
// its order: if either bundler command had written anything, those bytes would stand before the 0A
// and the comparison would fail.
void tst_QuickCommands::bundlerSendsNothingWithPort()
{
    testsupport::ConfigDir config;
    testsupport::SimPrinter sim;
    PortKind = PortCom;
    BoxLog log;
    RunQuickCommand(QuickCommand::BundlerPresent, nullptr);
    RunQuickCommand(QuickCommand::BundlerRetract, nullptr);
    // A command after them is the first thing the printer sees.
    RunQuickCommand(QuickCommand::FeedPaper, nullptr);
    QVERIFY(sim.printer().waitForReceived(sim::Line::Serial, 1, 5000));
    QCOMPARE(Bytes(sim.printer().received(sim::Line::Serial)), QByteArray("\x0A", 1));
    // One log covers all three commands, so none of them may show a box.
    QCOMPARE(log.boxes.size(), std::size_t(0));
}

// The full application object is needed, not the guiless one, because the tests read
// QApplication's override cursor.
QTEST_MAIN(tst_QuickCommands)
#include "tst_quickcommands.moc"
