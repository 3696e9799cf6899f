// The User Command console against the virtual printer: what Send, the
// command buttons, Open File and Save File do with the two views, the view
// switches, and reception over COM (Display) and USB (after each Send).

#include "clock/Clock.h"
#include "console/PrintTest.h"
#include "link/PrinterLink.h"
#include "support/StubDevices.h"
#include "support/TestSupport.h"
#include "support/UsbEndToEndCases.h"
#include "ui/FileDialogs.h"
#include "ui/Language.h"
#include "ui/Messages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QListView>
#include <QTimer>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QScopeGuard>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <mutex>

using namespace veltar;
using testsupport::bytes;
using testsupport::ConfigDir;
using testsupport::SimPrinter;

namespace {

// Copies the bytes into a QByteArray, so that QCOMPARE can hold them against the expected array
// and print both on a mismatch. An empty vector gives an empty array, which equals QByteArray().
QByteArray Bytes(const std::vector<std::uint8_t> &v)
{
    return QByteArray(reinterpret_cast<const char *>(v.data()), qsizetype(v.size()));
}

// Maps a port kind to the printer line where its bytes arrive. A kind that is neither USB nor LPT
// falls through to Serial, so PortNone would give Serial as well as PortCom.
sim::Line LineOf(int kind)
{
    return kind == PortUsb ? sim::Line::Usb : kind == PortLpt ? sim::Line::Parallel : sim::Line::Serial;
}

// The console with its file dialogs answered by the test.
class Console : public TPrintTestForm {
public:
    QString openAnswer;
    QString saveAnswer;
    QString offeredSaveName;

    // Looks a child up by its object name. findChild gives null for a name the form does not have,
    // and the helpers below use the result without a check, so the names here must follow the
    // form's.
    QPlainTextEdit *box(const char *name) const { return findChild<QPlainTextEdit *>(name); }
    QPushButton *button(const char *name) const { return findChild<QPushButton *>(name); }
    QCheckBox *check(const char *name) const { return findChild<QCheckBox *>(name); }
    // One list entry per line of the notice box. The empty box needs its own case because
    // splitting an empty string gives a list with one empty entry, which would not equal
    // QStringList{}.
    QStringList notices() const
    {
        const QString all = BoxText(box("OutputInfor"));
        return all.isEmpty() ? QStringList{} : all.split(u'\n');
    }
    QString input() const { return BoxText(box("CommandCombo")); }
    QString received() const { return BoxText(box("ReceiveMemo")); }
    // Replaces the whole text without key events, so the hex view's key filter does not see it.
    // That makes this behave like a paste: "1B G4" gets in here, while keyFilter has to send real
    // keys.
    void type(const QString &text) { box("CommandCombo")->setPlainText(text); }
    // Runs the button's handler before it returns, so tests can check notices and handles on the
    // next line. QAbstractButton::click() does nothing on a disabled button.
    void click(const char *name) { button(name)->click(); }

protected:
    QString AskOpenFileName(const QString &) override { return openAnswer; }
    // Notes the folder and name the form offers, then gives the prepared answer. Both notes are
    // overwritten by the next save dialog, so a test sees the last offer.
    QString AskSaveFileName(const QString &folder, const QString &fileName) override
    {
        offeredFolder = folder;
        offeredSaveName = fileName;
        return saveAnswer;
    }

public:
    QString offeredFolder;
};

// The console whose save dialog is the real one when asked.
class RealDialogs : public Console {
public:
    bool useRealSaveDialog = false;
    // Opens the real dialog from a test. The qualified call goes past the override in Console,
    // which would return openAnswer without showing anything.
    QString askOpen(const QString &folder) { return TPrintTestForm::AskOpenFileName(folder); }

protected:
    QString AskSaveFileName(const QString &folder, const QString &fileName) override
    {
        return useRealSaveDialog ? TPrintTestForm::AskSaveFileName(folder, fileName)
                                 : Console::AskSaveFileName(folder, fileName);
    }
};

// A file that cannot be opened gives "<missing>" rather than an empty array, so a test can tell it
// from a file that exists with nothing in it.
QByteArray ReadFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Display on (if not yet), the printer sends `data` (no zero byte in text
// view, which would end the block shown), and the Receive box has all of it.
void receive(Console &form, SimPrinter &sim, const QByteArray &data)
{
    // The button toggles, so a click during reception would stop it. Asking first lets a test call
    // this several times in a row.
    if (!form.ReceiveRunning())
        form.click("DisplayButton");
    // Counting from what is already there lets later calls wait for their own bytes: with "NU"
    // held and "LL" sent, the wait is for 2 + 2 = 4.
    const qsizetype before = form.ReceivedBytes().size();
    sim.printer().sendOnSerial(std::vector<std::uint8_t>(data.begin(), data.end()));
    // Keeps the event loop running while it waits, which the form needs to take over received
    // bytes. By default a failure returns from this helper alone: the test is marked failed but
    // its next lines still run.
    QTRY_COMPARE(form.ReceivedBytes().size(), before + data.size());
}

// Returns void because QVERIFY leaves the function with a plain return. WriteOnly empties an
// existing file first, and the QFile closes on return, so the content is on disk before the form
// opens it.
void WriteFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
}

} // namespace

// Drives a real console form through its buttons and check boxes and compares what it shows with
// what the virtual printer got. The form opens its port while it is constructed, from the globals
// PortKind and USBInfor, so a test sets up the printer and these globals first and creates the
// Console after them. QtTest runs each slot once per row of its _data slot, with init() and
// cleanup() around every row. Received bytes and thread ends come later than the click that causes
// them, so tests wait for these with QTRY macros.
class TestPrintTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void captions_data();
    void captions();
    void portAtCreation_data();
    void portAtCreation();
    void sendHex_data();
    void sendHex();
    void sendText_data();
    void sendText();
    void pastedTextRefused();
    void commandButtons_data();
    void commandButtons();
    void failedUsbSendDisablesSends();
    void comWriteFailure();
    void viewSwitch();
    void viewRoundTripThroughTheBox_data();
    void viewRoundTripThroughTheBox();
    void chineseTyped();
    void keyFilter();
    void openFile_data();
    void openFile();
    void openFileFailure();
    void saveFile_data();
    void saveFile();
    void saveDialogOffersNameInProgramFolder();
    void openDialogListsEveryFile_data();
    void openDialogListsEveryFile();
    void saveFileKeepsOldFileOnFailure();
    void receivedBytesInBothViews_data();
    void receivedBytesInBothViews();
    void repliesAtTheEndAfterViewSwitch_data();
    void repliesAtTheEndAfterViewSwitch();
    void displayOnCom();
    void displayTextView();
    void displayKeepsEveryByte();
    void stopEndsReception();
    void displayAgainWhileOldThreadInWindow();
    void comReadFailure();
    void usbReading_data();
    void usbReading();
    void closeWhileReceiving();
    void usbCloseWhileReading_data();
    void usbCloseWhileReading();

private:
    // Made anew for every row, so a language or file left by one test does not reach the next.
    std::unique_ptr<ConfigDir> m_config;
    std::unique_ptr<MessageRecorder> m_boxes;
};

void TestPrintTest::initTestCase()
{
    InstallFontSubstitutions();
    // Shortens the program's own waits to a tenth for the whole run, so the 2.5 s an idle receive
    // thread may need to end becomes about 0.25 s. A test that needs real time must set 1.0 and
    // put this value back.
    setTimeScale(0.1);
}

void TestPrintTest::init()
{
    // Rows start in English. Tests for Chinese change the language themselves, some of them while
    // the form is already open.
    m_config = std::make_unique<ConfigDir>(QStringLiteral("English"));
    m_boxes = std::make_unique<MessageRecorder>();
}

void TestPrintTest::cleanup()
{
    // Taken down in the reverse order of init(), so the recorder goes while the configuration
    // folder still exists.
    m_boxes.reset();
    m_config.reset();
}

void TestPrintTest::captions_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("caption");
    // Captions are compared with their ampersands, so the shortcut letters are tested too. An
    // empty control name in the rows after the loop stands for the window title.
    const struct {
        const char *control, *english, *chinese;
    } rows[] = {
        {"GroupBox2", "Input", "发送区"},
        {"GroupBox1", "Notice", "提示"},
        {"GroupBox4", "Receive", "接收区"},
        {"GroupBox3", "Command", "命令"},
        {"PrintFileButton", "&Open File", "打开文件(&O)"},
        {"SaveFileButton1", "Sa&ve File", "保存文件(&V)"},
        {"ExcuteCommandButton", "&Send", "发送(&S)"},
        {"HexFormatCheckBox1", "Hex &Format", "十六进制(&F)"},
        {"DisplayButton", "&Display", "显示(&D)"},
        {"SelfTestButton", "&Print self-test", "打印自检页(&P)"},
        {"BundlerButton", "Bu&ndler", "容纸器(&N)"},
    };
    // Each control gives two rows, so 11 controls make 22, and the two window rows bring the total
    // to 24.
    for (const auto &row : rows) {
        QTest::addRow("%s English", row.control) << "English" << row.control << QString::fromUtf8(row.english);
        QTest::addRow("%s Chinese", row.control) << "Chinese" << row.control << QString::fromUtf8(row.chinese);
    }
    QTest::newRow("window English") << "English" << "" << "User Command";
    QTest::newRow("window Chinese") << "Chinese" << "" << "用户指令";
}

void TestPrintTest::captions()
{
    QFETCH(QString, language);
    QFETCH(QString, control);
    QFETCH(QString, caption);
    m_config->setLanguage(language);
    Console form;
    form.ApplyLanguage(language);
    // Stays empty when no button or group box has the name, and then the comparison fails, as
    // every expected caption has text. Check boxes are found in the first lookup, since QCheckBox
    // is a QAbstractButton.
    QString shown;
    if (control.isEmpty())
        shown = form.windowTitle();
    else if (auto *button = form.findChild<QAbstractButton *>(control))
        shown = button->text();
    else if (auto *group = form.findChild<QGroupBox *>(control))
        shown = group->title();
    QCOMPARE(shown, caption);
    QVERIFY(!form.button("BundlerButton")->isEnabled());
    QVERIFY(!form.box("CommandCombo")->accessibleName().isEmpty());
}

// Whether Display is enabled depends on the outcome of opening for LPT alone: off when the port
// opened, on when it did not. COM leaves it on and USB leaves it off in both cases.
void TestPrintTest::portAtCreation_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("printerThere");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<bool>("displayEnabled");
    QTest::newRow("COM") << int(PortCom) << true << "" << true;
    QTest::newRow("LPT") << int(PortLpt) << true << "" << false;
    QTest::newRow("USB") << int(PortUsb) << true << "" << false;
    QTest::newRow("COM missing") << int(PortCom) << false << "Can't open COM1 port" << true;
    QTest::newRow("LPT missing") << int(PortLpt) << false << "Can't openLPT1 port!" << true;
    QTest::newRow("USB missing") << int(PortUsb) << false << "Can't open QXUSB-0 port!" << false;
}

void TestPrintTest::portAtCreation()
{
    QFETCH(int, kind);
    QFETCH(bool, printerThere);
    QFETCH(QString, notice);
    QFETCH(bool, displayEnabled);
    std::unique_ptr<SimPrinter> sim;
    QTemporaryDir empty;
    if (printerThere) {
        sim = std::make_unique<SimPrinter>();
        sim->startUsb(1);
    } else {
        // Points the ports at paths inside an empty folder, so that opening fails whatever ports
        // the machine itself has.
        qputenv("VELTAR_PORT_COM1", empty.filePath("none").toLocal8Bit());
        qputenv("VELTAR_PORT_LPT1", empty.filePath("none").toLocal8Bit());
        qputenv("VELTAR_VIRTUAL_USB", empty.path().toLocal8Bit());
    }
    // Must be set before the Console below is constructed, because the constructor is what opens
    // the port and writes the notice.
    PortKind = kind;
    USBInfor.DeviceIndex = 0;
    {
        Console form;
        QCOMPARE(form.notices(), notice.isEmpty() ? QStringList{} : QStringList{notice});
        QCOMPARE(form.button("DisplayButton")->isEnabled(), displayEnabled);
        const int handle = kind == PortCom ? ComInfor.Handle : kind == PortLpt ? LPTInfor.Handle : USBInfor.Handle;
        // A handle of -1 means the port is not open, so the handle of the chosen kind has to agree
        // with whether a printer is there.
        QCOMPARE(handle != -1, printerThere);
        form.click("ExitButton");
        QCOMPARE(form.result(), int(QDialog::Rejected));
    }
    // Checked after the inner block has destroyed the form. All three handles are looked at, so a
    // port of another kind left open would show as well.
    QCOMPARE(ComInfor.Handle, -1);
    QCOMPARE(LPTInfor.Handle, -1);
    QCOMPARE(USBInfor.Handle, -1);
    if (!printerThere) {
        // Environment variables last for the whole process. Without this, tests that run later
        // would inherit the dead paths.
        qunsetenv("VELTAR_PORT_COM1");
        qunsetenv("VELTAR_PORT_LPT1");
        qunsetenv("VELTAR_VIRTUAL_USB");
    }
}

void TestPrintTest::sendHex_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QStringList>("notices");
    const QStringList ok{QStringLiteral("Execute command successfully!")};
    for (int kind : {int(PortCom), int(PortLpt), int(PortUsb)}) {
        QTest::addRow("kind %d: 1D 49 44", kind) << kind << "1D 49 44" << bytes({0x1D, 0x49, 0x44}) << ok;
        // Digits pair up across spaces: in "1 B 4" the 1 and the B make 1B, and the 4 has no
        // partner and is dropped. The send still counts as a success.
        QTest::addRow("kind %d: lone digit dropped", kind) << kind << "1 B 4" << bytes({0x1B}) << ok;
    }
    // The lone digit is dropped as above, which leaves no byte, and then there is no notice
    // either.
    QTest::newRow("only 0") << int(PortCom) << "0" << QByteArray() << QStringList{};
    QTest::newRow("only spaces") << int(PortCom) << "   " << QByteArray() << QStringList{};
    // Differs from the row with spaces: nothing reaches the printer here either, but the success
    // notice appears.
    QTest::newRow("only line breaks") << int(PortCom) << "\n\n" << QByteArray() << ok;
}

void TestPrintTest::sendHex()
{
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(QByteArray, sent);
    QFETCH(QStringList, notices);
    SimPrinter sim;
    sim.startUsb(1);
    PortKind = kind;
    USBInfor.DeviceIndex = 0;
    Console form;
    form.type(text);
    form.click("ExcuteCommandButton");
    QCOMPARE(form.notices(), notices);
    // The printer may take the bytes after the click has returned, so wait for the expected number
    // before comparing everything it got. Rows that expect nothing have no number to wait for.
    if (!sent.isEmpty())
        QVERIFY(sim.printer().waitForReceived(LineOf(kind), size_t(sent.size()), 3000));
    QCOMPARE(Bytes(sim.printer().received(LineOf(kind))), sent);
    // A send has to take back any wait cursor it set. overrideCursor() is null only when no
    // override is left on the stack.
    QCOMPARE(QApplication::overrideCursor(), nullptr);
}

// In text view the word NULL in capitals stands for a zero byte, while "null" goes out as four
// letters. A line break becomes 0D 0A, so the three characters of "A\nB" are four bytes.
void TestPrintTest::sendText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("ABC") << "ABC" << QByteArray("ABC");
    QTest::newRow("A NULL B") << "ANULLB" << bytes({0x41, 0x00, 0x42});
    QTest::newRow("null in lower case") << "AnullB" << QByteArray("AnullB");
    QTest::newRow("line break") << "A\nB" << bytes({0x41, 0x0D, 0x0A, 0x42});
}

void TestPrintTest::sendText()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, sent);
    SimPrinter sim;
    PortKind = PortCom;
    Console form;
    // Switched while the box is still empty, so there is nothing to convert and the text put in
    // next is sent as it stands.
    form.check("HexFormatCheckBox")->setChecked(false);
    form.type(text);
    form.click("ExcuteCommandButton");
    QCOMPARE(form.notices(), QStringList{"Execute command successfully!"});
    QVERIFY(sim.printer().waitForReceived(sim::Line::Serial, size_t(sent.size()), 3000));
    QCOMPARE(Bytes(sim.printer().received(sim::Line::Serial)), sent);

    // An empty box sends nothing and says nothing.
    form.type(QString());
    form.click("ExcuteCommandButton");
    // The single notice is the one from the first send.
    QCOMPARE(form.notices().size(), 1);
}

void TestPrintTest::pastedTextRefused()
{
    SimPrinter sim;
    PortKind = PortCom;
    Console form;
    // The text begins with two valid bytes. The refusal must cover all of it, so 1B 40 must not
    // reach the printer before the bad letters are noticed.
    form.type(QStringLiteral("1B 40 hello"));
    form.click("ExcuteCommandButton");
    QCOMPARE(form.notices(), QStringList{"Data format error!"});
    // A line feed sent after it is the first thing the printer gets.
    form.click("FeedPaperButton");
    QVERIFY(sim.printer().waitForReceived(sim::Line::Serial, 1, 3000));
    QCOMPARE(Bytes(sim.printer().received(sim::Line::Serial)), bytes({0x0A}));

    // Changed with the form open and without ApplyLanguage, which shows that the notice text is
    // chosen at the moment of the click.
    m_config->setLanguage(QStringLiteral("Chinese"));
    form.click("ExcuteCommandButton");
    QCOMPARE(form.notices().last(), QStringLiteral("输入含有非法字符！"));
}

// The USB rows are shared with the libusb backend's test.
void TestPrintTest::commandButtons_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QByteArray>("sent");
    // The code of the USB special request a button makes, or 0 for none. A button may be served by
    // such a request, by written bytes, or by both, so the test checks the two apart.
    QTest::addColumn<int>("special");
    QTest::addColumn<QString>("notice");
    QTest::newRow("COM reset") << int(PortCom) << "PrinterResetButton" << bytes({0x10, 0x04, 0x0A}) << 0
                               << "Reset printer Successfully!";
    QTest::newRow("LPT clear") << int(PortLpt) << "ClearButton" << bytes({0x10, 0x04, 0x0B}) << 0
                               << "Clear Error Successfully!";
    QTest::newRow("COM feed") << int(PortCom) << "FeedPaperButton" << bytes({0x0A}) << 0 << "Feed paper successfully!";
    QTest::newRow("COM cut") << int(PortCom) << "CutButton" << bytes({0x1B, 0x69}) << 0 << "Cut paper successfully!";
    for (const testsupport::usbcases::ConsoleButtonCase &c : testsupport::usbcases::ConsoleButtonCases)
        QTest::addRow("USB %s", c.name) << int(PortUsb) << c.button << c.written << c.special << c.notice;
}

void TestPrintTest::commandButtons()
{
    QFETCH(int, kind);
    QFETCH(QString, button);
    QFETCH(QByteArray, sent);
    QFETCH(int, special);
    QFETCH(QString, notice);
    SimPrinter sim;
    sim.startUsb(1);
    // Guards the list between the observer, which the printer may call from a thread of its own,
    // and the comparison at the end of the test.
    std::mutex mutex;
    QStringList specials; // as the virtual printer names them
    sim.printer().setObserver([&](const sim::Event &event) {
        if (event.kind == sim::Event::Command && QByteArray::fromStdString(event.text).startsWith("special")) {
            std::lock_guard lock(mutex);
            specials << QString::fromStdString(event.text);
        }
    });
    // The observer holds references to the list and the mutex. This guard is declared after them
    // and so runs before they are destroyed, also when a failed check returns early.
    const auto noObserver = qScopeGuard([&] { sim.printer().setObserver({}); });
    PortKind = kind;
    USBInfor.DeviceIndex = 0;
    Console form;
    form.click(button.toLatin1().constData());
    QCOMPARE(form.notices(), QStringList{notice});
    if (!sent.isEmpty())
        QVERIFY(sim.printer().waitForReceived(LineOf(kind), size_t(sent.size()), 3000));
    QCOMPARE(Bytes(sim.printer().received(LineOf(kind))), sent);
    // Turns the code into the text the virtual printer reports. A code of 0 expects an empty list,
    // so an unwanted special request fails the test too.
    const QStringList expected = special == 0xC0 ? QStringList{"special C0 reset"}
        : special == 0xC1                        ? QStringList{"special C1 clear error"}
                                                 : QStringList{};
    std::lock_guard lock(mutex);
    QCOMPARE(specials, expected);
}

void TestPrintTest::failedUsbSendDisablesSends()
{
    // This printer can be opened, hence no notice after creation, but a send to it fails.
    testsupport::RefusingUsbPrinter usb;
    QVERIFY(usb.isValid());
    PortKind = PortUsb;
    USBInfor.DeviceIndex = 0;
    USBInfor.DeviceName = QStringLiteral("QXUSB-0");
    Console form;
    QCOMPARE(form.notices(), QStringList{});
    form.type(QStringLiteral("0A"));
    form.click("ExcuteCommandButton");
    QCOMPARE(USBInfor.Handle, -1); // closed after the failed send
    form.click("ExcuteCommandButton");
    form.click("FeedPaperButton");
    form.click("PrinterResetButton");
    // Four clicks give four equal lines. The first comes from the refused write, the other three
    // from sends tried with the handle already at -1, so a closed port is reported in the same
    // words and is not opened again.
    QCOMPARE(form.notices(), QStringList(4, QStringLiteral("Write QXUSB-0 port error!")));
    QCOMPARE(form.ReceiveThreadCount(), 0); // no reading after a failed send
}

void TestPrintTest::comWriteFailure()
{
    // The port opens but writing to it fails. Both sends below therefore end in the error notice,
    // the second through a command button instead of the Input box.
    testsupport::StoppedSerialPort com(QStringLiteral("COM1"));
    QVERIFY(com.isValid());
    PortKind = PortCom;
    Console form;
    form.type(QStringLiteral("0A"));
    form.click("ExcuteCommandButton");
    form.click("CutButton");
    QCOMPARE(form.notices(), QStringList(2, QStringLiteral("Write COM1 port error!")));
    QVERIFY(ComInfor.Handle != -1); // a failed COM send keeps the port
}

void TestPrintTest::viewSwitch()
{
    // No port is needed, as switching the view works on the Input box alone. It also keeps the
    // notice box free of messages about opening.
    PortKind = PortNone;
    Console form;
    QCheckBox *hex = form.check("HexFormatCheckBox");

    form.type(QStringLiteral("1B 00 41 "));
    hex->setChecked(false);
    // Byte by byte: 1B becomes the escape character, 00 the word NULL and 41 the letter A. Ticking
    // the box again must give back the same three bytes, each followed by a space.
    QCOMPARE(form.input(), QStringLiteral("\x1b") + "NULLA");
    hex->setChecked(true);
    QCOMPARE(form.input(), QStringLiteral("1B 00 41 "));

    // Line breaks are separators: no complaint.
    form.type(QStringLiteral("41\n42"));
    hex->setChecked(false);
    QCOMPARE(form.input(), QStringLiteral("AB"));
    QCOMPARE(form.notices(), QStringList{});

    // A pasted letter G: refused, the box stays ticked and unchanged.
    hex->setChecked(true);
    form.type(QStringLiteral("1B G4"));
    hex->setChecked(false);
    QVERIFY(hex->isChecked());
    QCOMPARE(form.input(), QStringLiteral("1B G4"));
    // Exactly one notice: when the form ticks the box again after the refusal, that second change
    // of state must not convert or complain once more.
    QCOMPARE(form.notices(), QStringList{"Data format error!"});
}

void TestPrintTest::viewRoundTripThroughTheBox_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << "English";
    QTest::newRow("Chinese") << "Chinese";
}

void TestPrintTest::viewRoundTripThroughTheBox()
{
    QFETCH(QString, language);
    m_config->setLanguage(language);
    SimPrinter sim;
    PortKind = PortCom;
    Console form;
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    // Adds the cases that are easy to lose in text view: a two-byte Chinese character, the letters
    // NULL, which must come back as 4E 55 4C 4C and not as 00, and line ends in mixed forms. With
    // the 256 single values this makes 266 bytes.
    all += QByteArray("\xD6\xD0NULL\r\n\n\r");
    const QString hexText = HexView(all);
    form.type(hexText);
    form.check("HexFormatCheckBox")->setChecked(false);
    form.check("HexFormatCheckBox")->setChecked(true);
    QCOMPARE(form.input(), hexText);
    // The same bytes received: the Receive box shows them in lines of 16 bytes, in both views.
    receive(form, sim, all);
    const QString lines = form.received();
    // 266 bytes fill 16 lines of 16 and leave 10 over, so there are 16 line breaks.
    QCOMPARE(lines.count(u'\n'), int(all.size() / 16));
    form.check("HexFormatCheckBox1")->setChecked(false);
    // The two boxes have separate view switches: changing the Receive view must leave the Input
    // view alone.
    QCOMPARE(form.check("HexFormatCheckBox")->isChecked(), true);
    form.check("HexFormatCheckBox1")->setChecked(true);
    QCOMPARE(form.received(), lines);
    // The line breaks are layout and stand for no byte. Without them the text is the plain hex
    // view of what was sent.
    QCOMPARE(form.received().remove(u'\n'), hexText);
    QCOMPARE(form.notices(), QStringList{});
}

void TestPrintTest::chineseTyped()
{
    m_config->setLanguage(QStringLiteral("Chinese"));
    SimPrinter sim;
    PortKind = PortCom;
    Console form;
    form.ApplyLanguage(CurrentLanguage);
    form.check("HexFormatCheckBox")->setChecked(false);
    form.type(QStringLiteral("中文"));
    form.click("ExcuteCommandButton");
    QCOMPARE(form.notices(), QStringList{"指令发送成功！"});
    QVERIFY(sim.printer().waitForReceived(sim::Line::Serial, 4, 3000));
    // The two characters go out in the GB encoding with two bytes each, D6 D0 and CE C4. The hex
    // view below must show the bytes that were sent, not Unicode values.
    QCOMPARE(Bytes(sim.printer().received(sim::Line::Serial)), QByteArray("\xD6\xD0\xCE\xC4"));
    form.check("HexFormatCheckBox")->setChecked(true);
    QCOMPARE(form.input(), QStringLiteral("D6 D0 CE C4 "));
}

void TestPrintTest::keyFilter()
{
    PortKind = PortNone;
    Console form;
    // The box can take the keyboard focus only in a window that is shown.
    form.show();
    QPlainTextEdit *input = form.box("CommandCombo");
    input->setFocus();
    // Keys that are not hex digits are swallowed one at a time: G and z vanish while the space
    // stays. Small letters are accepted and keep their case.
    QTest::keyClicks(input, QStringLiteral("1bG z4"));
    QCOMPARE(form.input(), QStringLiteral("1b 4"));
    QTest::keyClick(input, Qt::Key_Backspace);
    QTest::keyClick(input, Qt::Key_Return);
    QCOMPARE(form.input(), QStringLiteral("1b \n"));
    QTest::keyClick(input, Qt::Key_A, Qt::ControlModifier); // Ctrl+A is not among the editing keys
    QTest::keyClick(input, Qt::Key_Left);                   // moving the caret types nothing: not filtered
    QTest::keyClicks(input, QStringLiteral("F"));
    // Left puts the caret before the line break, so the F lands there. Had Ctrl+A selected
    // everything, Left would have gone to the start and the F would stand before "1b".
    QCOMPARE(form.input(), QStringLiteral("1b F\n"));

    // Text view takes every key.
    form.check("HexFormatCheckBox")->setChecked(false);
    // Unticking has converted the hex digits to text, which must go before the plain keys are
    // checked.
    input->clear();
    QTest::keyClicks(input, QStringLiteral("Gz!"));
    QCOMPARE(form.input(), QStringLiteral("Gz!"));
}

void TestPrintTest::openFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("hexView");
    QTest::addColumn<QString>("shown");
    // An opened file is shown without a space after the last byte, unlike the text a view switch
    // produces, which ends in one.
    QTest::newRow("hex view") << bytes({0x1B, 0x40, 0x0A}) << true << "1B 40 0A";
    QTest::newRow("text view") << bytes({0x41, 0x00, 0x42}) << false << "ANULLB";
    QTest::newRow("empty, hex view") << QByteArray() << true << "";
    QTest::newRow("empty, text view") << QByteArray() << false << "";
}

void TestPrintTest::openFile()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, hexView);
    QFETCH(QString, shown);
    SimPrinter sim;
    PortKind = PortCom;
    Console form;
    const QString path = QDir(m_config->path()).filePath(QStringLiteral("in.prn"));
    WriteFile(path, content);
    form.check("HexFormatCheckBox")->setChecked(hexView);
    // Old content that must be gone after opening, also when the file is empty. It is no valid
    // hex, and that must not get in the way.
    form.type(QStringLiteral("old"));
    form.openAnswer = path;
    form.click("PrintFileButton");
    QCOMPARE(form.input(), shown);
    // Nothing is sent: a line feed sent after it is the first thing the printer gets.
    form.click("FeedPaperButton");
    QVERIFY(sim.printer().waitForReceived(sim::Line::Serial, 1, 3000));
    QCOMPARE(Bytes(sim.printer().received(sim::Line::Serial)), bytes({0x0A}));

    // Cancelled: nothing changes.
    form.openAnswer.clear();
    // An empty file name is how the dialog reports Cancel.
    form.click("PrintFileButton");
    QCOMPARE(form.input(), shown);
    QVERIFY(m_boxes->messages().empty());
}

void TestPrintTest::openFileFailure()
{
    PortKind = PortNone;
    Console form;
    // A folder: no user can read it as a file.
    const QString path = QDir(m_config->path()).filePath(QStringLiteral("folder.prn"));
    QVERIFY(QDir(m_config->path()).mkdir(QStringLiteral("folder.prn")));
    form.type(QStringLiteral("1B"));
    form.openAnswer = path;
    form.click("PrintFileButton");
    // The earlier "1B" is gone although the file could not be read. The error goes to a message
    // box, not to the notice box as for a failed save.
    QCOMPARE(form.input(), QString());
    QCOMPARE(m_boxes->messages().size(), size_t(1));
    QCOMPARE(testsupport::messageAt(*m_boxes, 0).kind, MessageKind::Error);
    QCOMPARE(m_boxes->lastText(), QStringLiteral("Fail to open file \"%1\"!").arg(path));

    // The second click fails on the same folder and adds a second message, at index 1, with text
    // and caption in the language now set.
    m_config->setLanguage(QStringLiteral("Chinese"));
    form.click("PrintFileButton");
    QCOMPARE(m_boxes->lastText(), QStringLiteral("文件 “%1”打开失败！").arg(path));
    QCOMPARE(testsupport::messageAt(*m_boxes, 1).caption, QStringLiteral("错误"));
}

void TestPrintTest::saveFile_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<bool>("inputHex");
    QTest::addColumn<bool>("receiveHex");
    QTest::addColumn<QByteArray>("written");
    // The same text "1B 40" gives two bytes in hex view and five in text view, where each
    // character is written as its own code: 31 42 20 34 30.
    QTest::newRow("Input, hex view") << "CommandCombo" << true << true << bytes({0x1B, 0x40});
    QTest::newRow("Input, text view") << "CommandCombo" << false << true << bytes({0x31, 0x42, 0x20, 0x34, 0x30});
    // The Receive box holds what came, whatever its view and the Input box's.
    QTest::newRow("Receive, hex view") << "ReceiveMemo" << false << true << bytes({0x1B, 0x40});
    QTest::newRow("Receive, text view") << "ReceiveMemo" << true << false << bytes({0x31, 0x42, 0x20, 0x34, 0x30});
}

void TestPrintTest::saveFile()
{
    QFETCH(QString, box);
    QFETCH(bool, inputHex);
    QFETCH(bool, receiveHex);
    QFETCH(QByteArray, written);
    SimPrinter sim;
    PortKind = PortCom;
    Console form;
    form.check("HexFormatCheckBox")->setChecked(inputHex);
    form.check("HexFormatCheckBox1")->setChecked(receiveHex);
    const bool input = box == QLatin1String("CommandCombo");
    if (input)
        form.type(QStringLiteral("1B 40"));
    else
        receive(form, sim, written);
    const QString path = QDir(m_config->path()).filePath(QStringLiteral("out.prn"));
    // Longer than either result, so anything left of the old content would show at the end of the
    // file.
    WriteFile(path, QByteArray(100, 'x')); // overwritten
    form.saveAnswer = path;
    form.click(input ? "SaveFileButton" : "SaveFileButton1");
    QCOMPARE(ReadFile(path), written);
    QCOMPARE(form.notices(), QStringList{});

    // Both open in the program's folder; Input's Save File starts with an
    // empty name, the Receive box's offers the last file name used.
    form.click(input ? "SaveFileButton1" : "SaveFileButton");
    form.click(input ? "SaveFileButton" : "SaveFileButton1");
    QCOMPARE(form.offeredFolder, QCoreApplication::applicationDirPath());
    QCOMPARE(form.offeredSaveName, input ? QString() : QStringLiteral("out.prn"));
}

// The real save dialog after a save into a folder that is gone: it opens in
// the program's folder with the last file name, never a path that lost its "/".
void TestPrintTest::saveDialogOffersNameInProgramFolder()
{
    PortKind = PortNone;
    RealDialogs form;
    const QString missing = QDir(m_config->path()).filePath(QStringLiteral("gone/x.prn"));
    form.saveAnswer = missing;
    form.useRealSaveDialog = false;
    // This save uses the prepared answer and fails, but the form still remembers the file name for
    // its next offer.
    form.click("SaveFileButton1");
    QCOMPARE(form.notices().size(), 1); // the folder is missing: not saved
    form.useRealSaveDialog = true;
    QString folder, name;
    // The click below does not return while the dialog is open. The timer is therefore set before
    // it and fires inside the dialog's own event loop, where the dialog can be found as a child of
    // the form.
    QTimer::singleShot(0, &form, [&] {
        auto *dialog = form.findChild<QFileDialog *>(QStringLiteral("dlgSaveFile"));
        QVERIFY(dialog);
        // Closes the dialog however the lambda ends. Without it a failed check would leave the
        // dialog open and the click below would not return.
        const auto close = qScopeGuard([dialog] { dialog->reject(); });
        folder = dialog->directory().absolutePath();
        name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->text();
    });
    form.click("SaveFileButton1");
    QCOMPARE(folder, QDir(QCoreApplication::applicationDirPath()).absolutePath());
    QCOMPARE(name, QStringLiteral("x.prn"));
}

void TestPrintTest::openDialogListsEveryFile_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("cancel");
    QTest::addColumn<QStringList>("filters");
    QTest::newRow("English") << "English" << "Cancel"
                             << QStringList{"Print File(*.prn)", "Text File(*.txt)", "All File(*.*)"};
    QTest::newRow("Chinese") << "Chinese" << "取消" << QStringList{"打印文件(*.prn)", "文本文件(*.txt)", "所有文件(*.*)"};
}

// The open dialog offers "All File(*.*)", which lists a name without a dot
// too; in Chinese Qt's own texts of the dialog are Chinese, and so are the
// names of its file types.
void TestPrintTest::openDialogListsEveryFile()
{
    QFETCH(QString, language);
    QFETCH(QString, cancel);
    QFETCH(QStringList, filters);
    m_config->setLanguage(language);
    InstallQtTranslation(language);
    // The translation belongs to the whole application, so it is put back to English for the tests
    // that follow, also after a failed check.
    const auto english = qScopeGuard([] { InstallQtTranslation(QStringLiteral("English")); });
    PortKind = PortNone;
    RealDialogs form;
    QTemporaryDir folder;
    WriteFile(folder.filePath(QStringLiteral("README")), "x");
    WriteFile(folder.filePath(QStringLiteral("a.prn")), "x");
    QStringList shownFilters, listed;
    QString cancelText;
    QTimer::singleShot(0, &form, [&] {
        auto *dialog = form.findChild<QFileDialog *>(QStringLiteral("PrintFileDialog"));
        QVERIFY(dialog);
        const auto close = qScopeGuard([dialog] { dialog->reject(); });
        shownFilters = dialog->nameFilters();
        auto *types = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
        // Two steps down lead from the first filter, *.prn, to the third. Real keys are used
        // because setting the index from code would not count as the user's choice.
        QTest::keyClick(types, Qt::Key_Down); // as the user picks the third filter
        QTest::keyClick(types, Qt::Key_Down);
        QCOMPARE(types->currentText(), filters.last());
        auto *view = dialog->findChild<QListView *>(QStringLiteral("listView"));
        // Reads the names under the view's root, which is the folder shown. The sort makes the
        // order fixed: capitals come before small letters, so README stands before a.prn.
        const auto names = [view] {
            QStringList n;
            for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row)
                n << view->model()->index(row, 0, view->rootIndex()).data().toString();
            n.sort();
            return n;
        };
        // The dialog fills its list in the background, so the names are asked for again until both
        // are there.
        QTRY_COMPARE(names(), (QStringList{"README", "a.prn"}));
        listed = names();
        const auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        cancelText = buttons->button(QDialogButtonBox::Cancel)->text();
    });
    // Blocks until the lambda has rejected the dialog. A cancelled dialog gives an empty name.
    QCOMPARE(form.askOpen(folder.path()), QString());
    QCOMPARE(shownFilters, filters);
    QCOMPARE(listed, (QStringList{"README", "a.prn"}));
    // The ampersand marks a shortcut letter and may differ by platform, so it is left out of the
    // comparison.
    QCOMPARE(cancelText.remove(u'&'), cancel);
}

void TestPrintTest::saveFileKeepsOldFileOnFailure()
{
    PortKind = PortNone;
    Console form;
    const QString path = QDir(m_config->path()).filePath(QStringLiteral("keep.prn"));
    WriteFile(path, QByteArray("old"));

    // Pasted text in hex view: refused, nothing written.
    form.type(QStringLiteral("1B 4O"));
    form.saveAnswer = path;
    form.click("SaveFileButton");
    QCOMPARE(form.notices(), QStringList{"Data format error!"});
    QCOMPARE(ReadFile(path), QByteArray("old"));

    // A file that cannot be created: the failure line, with the system's reason.
    const QString missing = QDir(m_config->path()).filePath(QStringLiteral("no/such/folder.prn"));
    form.type(QStringLiteral("1B 40"));
    form.saveAnswer = missing;
    form.click("SaveFileButton");
    QCOMPARE(form.notices().last(),
             QStringLiteral("Fail to sabe file \"%1\"! (No such file or directory)").arg(missing));
    m_config->setLanguage(QStringLiteral("Chinese"));
    form.click("SaveFileButton");
    // The sentence around it changes with the language, but the reason is the system's own text
    // and stays as it is.
    QCOMPARE(form.notices().last(), QStringLiteral("文件 “%1”保存失败！（No such file or directory）").arg(missing));

}

void TestPrintTest::receivedBytesInBothViews_data()
{
    QTest::addColumn<bool>("hexWhenSaved");
    QTest::newRow("saved in text view") << false;
    QTest::newRow("saved in hex view") << true;
}

// What came is kept as bytes: the letters N U and L L in two reads are not
// the zero byte that the word "NULL" stands for in text view.
void TestPrintTest::receivedBytesInBothViews()
{
    QFETCH(bool, hexWhenSaved);
    SimPrinter sim;
    PortKind = PortCom;
    Console form;
    QCheckBox *hex = form.check("HexFormatCheckBox1");
    hex->setChecked(false);
    // Sent in two parts so that neither block holds the whole word. If the form kept the shown
    // text in place of the bytes, the joined "NULL" would turn into 00 at the next switch.
    receive(form, sim, QByteArray("NU"));
    QCOMPARE(form.received(), QStringLiteral("NU"));
    receive(form, sim, QByteArray("LL"));
    hex->setChecked(true);
    QCOMPARE(form.received(), QStringLiteral("4E 55 4C 4C "));
    hex->setChecked(false);
    // Changes nothing in the row saved in text view, and ticks the box again in the other. Both
    // rows must write the same four bytes.
    hex->setChecked(hexWhenSaved);
    const QString path = QDir(m_config->path()).filePath(QStringLiteral("null.prn"));
    form.saveAnswer = path;
    form.click("SaveFileButton1");
    QCOMPARE(ReadFile(path), QByteArray("NULL"));
    hex->setChecked(true);
    QCOMPARE(form.received(), QStringLiteral("4E 55 4C 4C "));

    // A zero byte received in hex view is "NULL" in text view and 00 again in hex view.
    receive(form, sim, bytes({0x41, 0x00, 0x42}));
    hex->setChecked(false);
    QVERIFY(form.received().endsWith(QStringLiteral("ANULLB")));
    hex->setChecked(true);
    // The four letters and the one zero byte stay distinct in the same box, although text view
    // shows "NULL" for both.
    QCOMPARE(form.received(), QStringLiteral("4E 55 4C 4C 41 00 42 "));
    QCOMPARE(form.notices(), QStringList{});
}

void TestPrintTest::repliesAtTheEndAfterViewSwitch_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << "English";
    QTest::newRow("Chinese") << "Chinese";
}

// A view switch rewrites the box; the replies that follow go after what it
// shows, not before it.
void TestPrintTest::repliesAtTheEndAfterViewSwitch()
{
    QFETCH(QString, language);
    m_config->setLanguage(language);
    SimPrinter sim;
    PortKind = PortCom;
    Console form;
    form.ApplyLanguage(language);
    receive(form, sim, QByteArray("AB"));
    QCOMPARE(form.received(), QStringLiteral("41 42 "));
    // Replies are inserted at the caret, as displayTextView shows. Rewriting the box must
    // therefore leave the caret at the end, or "CD" would come before "AB".
    form.check("HexFormatCheckBox1")->setChecked(false);
    receive(form, sim, QByteArray("CD"));
    QCOMPARE(form.received(), QStringLiteral("ABCD"));
    form.check("HexFormatCheckBox1")->setChecked(true);
    receive(form, sim, QByteArray("E"));
    QCOMPARE(form.received(), QStringLiteral("41 42 43 44 45 "));
}

void TestPrintTest::displayOnCom()
{
    SimPrinter sim;
    PortKind = PortCom;
    Console form;
    QPushButton *display = form.button("DisplayButton");
    form.click("DisplayButton");
    QCOMPARE(display->text(), QStringLiteral("S&top"));
    QVERIFY(form.ReceiveRunning());
    sim.printer().sendOnSerial({0x41, 0x00, 0x42});
    QTRY_COMPARE(form.received(), QStringLiteral("41 00 42 "));

    // Sent and answered while reception runs: the answer arrives too.
    form.type(QStringLiteral("1D 49 44"));
    form.click("ExcuteCommandButton");
    const QString version = HexView(QByteArray::fromStdString(sim.printer().firmwareVersion()));
    // Compares the first two bytes of the version, which is six characters as each byte takes two
    // digits and a space. With the three bytes before them they stay inside the first line of 16,
    // so no line break gets in between.
    QTRY_VERIFY(form.received().startsWith(QStringLiteral("41 00 42 ") + version.left(6)));

    form.click("DisplayButton");
    QCOMPARE(display->text(), QStringLiteral("&Display"));
    QVERIFY(!form.ReceiveRunning());
}

void TestPrintTest::displayTextView()
{
    SimPrinter sim;
    PortKind = PortCom;
    Console form;
    form.check("HexFormatCheckBox1")->setChecked(false);
    form.click("DisplayButton");
    sim.printer().sendOnSerial({0x41, 0x00, 0x42});
    // In text view a block is shown up to its first zero byte, so B does not appear. The bytes
    // themselves are kept, and a view switch would show them all.
    QTRY_COMPARE(form.received(), QStringLiteral("A"));
    // Later blocks go on at the caret, also after the user moved it.
    QTextCursor cursor = form.box("ReceiveMemo")->textCursor();
    cursor.setPosition(0);
    form.box("ReceiveMemo")->setTextCursor(cursor);
    sim.printer().sendOnSerial({0x43});
    // The caret was put at position 0, so the new byte 43 appears before the A.
    QTRY_COMPARE(form.received(), QStringLiteral("CA"));
}

void TestPrintTest::displayKeepsEveryByte()
{
    // Many reads, many batches: every byte once, in order, 16 to a line.
    constexpr int Count = 40000;
    SimPrinter sim;
    PortKind = PortCom;
    Console form;
    form.click("DisplayButton");
    sim.printer().streamOnSerial(Count);
    QPlainTextEdit *receive = form.box("ReceiveMemo");
    // Each byte takes three characters, with a break between lines: 120000 + 2500 - 1 = 122499.
    // The 1 taken off characterCount() is the end mark that the document counts for itself.
    // Polling the count avoids fetching the long text each time.
    QTRY_VERIFY_WITH_TIMEOUT(receive->document()->characterCount() - 1 >= 3 * Count + Count / 16 - 1, 20000);
    QByteArray expected(Count, Qt::Uninitialized);
    for (int i = 0; i < Count; ++i)
        expected[i] = char(i);
    QCOMPARE(form.received(), HexViewInLines(expected, 0));
}

void TestPrintTest::stopEndsReception()
{
    SimPrinter sim;
    PortKind = PortCom;
    Console form;
    form.click("DisplayButton");
    QCOMPARE(form.ReceiveThreadCount(), 1);
    form.click("DisplayButton");
    // An idle thread ends by itself within a window and a pause (2.5 s, scaled).
    QTRY_COMPARE_WITH_TIMEOUT(form.ReceiveThreadCount(), 0, 3000);
    // Display right after Stop starts a fresh thread; the old one still ends.
    form.click("DisplayButton");
    form.click("DisplayButton");
    form.click("DisplayButton");
    // Display, Stop, Display must settle at one thread, the one for the running reception. A
    // second one left over would compete with it for the bytes sent next.
    QTRY_COMPARE_WITH_TIMEOUT(form.ReceiveThreadCount(), 1, 3000);
    sim.printer().sendOnSerial({0x01, 0x02});
    QTRY_COMPARE(form.received(), QStringLiteral("01 02 "));
}

// Display, Stop, Display while the stopped thread is still inside its 2 s
// window (the system's own time here): the new reception begins only once
// the old thread has let go of the port, so a stream arrives whole and in order.
void TestPrintTest::displayAgainWhileOldThreadInWindow()
{
    constexpr int Count = 60000;
    setTimeScale(1.0);
    // Puts the short waits back on every way out, so the tests after this one do not run at full
    // length.
    const auto restore = qScopeGuard([] { setTimeScale(0.1); });
    SimPrinter sim;
    PortKind = PortCom;
    Console form;
    form.click("DisplayButton");
    form.click("DisplayButton");
    form.click("DisplayButton");
    // Three clicks and still one thread: the new reception has not started its own while the old
    // thread is in its window.
    QCOMPARE(form.ReceiveThreadCount(), 1);
    sim.printer().streamOnSerial(Count);
    // A notice ends the wait too, so a failed read shows in the next check at once and not after
    // the full 30 s.
    QTRY_VERIFY_WITH_TIMEOUT(form.ReceivedBytes().size() >= Count || !form.notices().isEmpty(), 30000);
    QCOMPARE(form.notices(), QStringList{});
    QCOMPARE(form.button("DisplayButton")->text(), QStringLiteral("S&top"));
    const QString path = QDir(m_config->path()).filePath(QStringLiteral("stream.prn"));
    form.saveAnswer = path;
    form.click("SaveFileButton1");
    QByteArray expected(Count, Qt::Uninitialized);
    for (int i = 0; i < Count; ++i)
        expected[i] = char(i);
    // Saving gives the received bytes themselves, so a lost, doubled or swapped byte shows here
    // without any hex layout in between.
    QCOMPARE(ReadFile(path), expected);
}

void TestPrintTest::comReadFailure()
{
    QTemporaryDir empty;
    qputenv("VELTAR_PORT_COM1", empty.filePath("none").toLocal8Bit());
    PortKind = PortCom;
    Console form; // the port could not be opened: reading it fails
    form.click("DisplayButton");
    QTRY_COMPARE(form.notices(), (QStringList{"Can't open COM1 port", "Fail to Receive Data"}));
    QTRY_COMPARE(form.ReceiveThreadCount(), 0);
    // The thread has ended by itself, but the button still says Stop. The next click therefore
    // starts nothing, and it takes one more to read again.
    QCOMPARE(form.button("DisplayButton")->text(), QStringLiteral("S&top"));
    form.click("DisplayButton"); // only switches back
    QCOMPARE(form.button("DisplayButton")->text(), QStringLiteral("&Display"));
    QCOMPARE(form.ReceiveThreadCount(), 0);

    m_config->setLanguage(QStringLiteral("Chinese"));
    form.click("DisplayButton");
    QTRY_COMPARE(form.notices().last(), QStringLiteral("获取数据失败"));
    qunsetenv("VELTAR_PORT_COM1");
}

void TestPrintTest::usbReading_data() { testsupport::usbcases::addConsoleRows(); }

// The rows are shared with the libusb backend's test; the virtual printer
// gives the reply column's bytes from its own model.
void TestPrintTest::usbReading()
{
    QFETCH(QString, typed);
    QFETCH(bool, hexView);
    QFETCH(bool, gone);
    QFETCH(QByteArray, written);
    QFETCH(QString, shown);
    QFETCH(QString, notice);
    SimPrinter sim;
    sim.startUsb(1);
    // What the printer will answer is set before anything is sent, because a USB send starts a
    // reading right after it.
    sim.printer().setStatus(testsupport::usbcases::statusBytes(testsupport::usbcases::ConsoleStatus));
    sim.printer().setFirmwareVersion(testsupport::usbcases::FirmwareVersion.toStdString());
    PortKind = PortUsb;
    USBInfor.DeviceIndex = 0;
    USBInfor.DeviceName = QStringLiteral("QXUSB-0");
    Console form;
    QVERIFY(USBInfor.Handle != -1);
    if (gone)
        sim.printer().setFaults({.lineDropped = true});
    form.check("HexFormatCheckBox1")->setChecked(hexView);
    form.type(typed);
    form.click("ExcuteCommandButton");
    // Text beginning with 1D 61 asks for the status, and the flag must be up as soon as the click
    // returns. Once the reading has ended it must be down again, which is checked below.
    QCOMPARE(StatusQueryPending.load(), typed.startsWith(QStringLiteral("1D 61")));
    QCOMPARE(form.notices(), QStringList{notice});
    // After a USB send the reading ends by itself, without a click on Stop. A failed send starts
    // none, so the count is already 0.
    QTRY_COMPARE_WITH_TIMEOUT(form.ReceiveThreadCount(), 0, 5000);
    QTRY_COMPARE(form.received(), shown);
    QVERIFY(!StatusQueryPending);
    QCOMPARE(Bytes(sim.printer().received(sim::Line::Usb)), written);
    if (gone)
        QCOMPARE(USBInfor.Handle, -1);
}

void TestPrintTest::closeWhileReceiving()
{
    SimPrinter sim;
    sim.startUsb(1);
    for (int kind : {int(PortCom), int(PortUsb)}) {
        PortKind = kind;
        USBInfor.DeviceIndex = 0;
        // Created with new so that the test can look at threads and handles between closing the
        // form and destroying it.
        auto *form = new Console;
        form->show();
        if (kind == PortCom) {
            form->click("DisplayButton");
        } else {
            // Its reading first asks for the status, which the printer answers late.
            sim.printer().setFaults({.answerLateMs = 3000});
            form->type(QStringLiteral("1D 61 FF"));
            form->click("ExcuteCommandButton");
        }
        // Makes sure that a reading is under way, or the time measured below would prove nothing.
        QCOMPARE(form->ReceiveThreadCount(), 1);
        QElapsedTimer closing;
        closing.start();
        form->close(); // the close box
        // At once, not after the USB status call gave up; bounded at half
        // the reading's 900 ms so that a loaded or sanitized build still passes.
        QVERIFY2(closing.elapsed() < 450, qPrintable(QString::number(closing.elapsed())));
        // close() itself must have ended the thread and given up the port. The destructor has not
        // run yet.
        QCOMPARE(form->ReceiveThreadCount(), 0);
        QCOMPARE(kind == PortCom ? ComInfor.Handle : USBInfor.Handle, -1);
        delete form;
        // The port is free again at once.
        QVERIFY(OpenPrinterPort());
        ClosePrinterPort();
    }
}

void TestPrintTest::usbCloseWhileReading_data() { testsupport::usbcases::addConsoleCloseRows(); }

// The rows are shared with the libusb backend's test.
void TestPrintTest::usbCloseWhileReading()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, written);
    SimPrinter sim;
    sim.startUsb(1);
    PortKind = PortUsb;
    USBInfor.DeviceIndex = 0;
    // The printer holds its answer back far longer than the test allows for closing, so the form
    // cannot get by with waiting for it.
    sim.printer().setFaults({.answerLateMs = 3000});
    auto *form = new Console;
    form->show();
    form->type(typed);
    form->click("ExcuteCommandButton");
    QCOMPARE(form->ReceiveThreadCount(), 1);
    // Waits until the request has arrived, so that the form is closed between the request and its
    // answer.
    QVERIFY(sim.printer().waitForReceived(sim::Line::Usb, size_t(written.size()), 3000));
    QElapsedTimer clock;
    clock.start();
    form->close();
    delete form;
    QVERIFY(OpenPrinterPort());
    // The time covers closing, destroying and opening again, so a port held by a thread that is
    // still running would count against the limit.
    QVERIFY2(clock.elapsed() < 450, qPrintable(QString::number(clock.elapsed())));
    ClosePrinterPort();
    // Closing must not write anything more: the printer has the bytes of the request and no
    // others.
    QCOMPARE(Bytes(sim.printer().received(sim::Line::Usb)), written);
}

// Supplies main() with a QApplication, which the widgets need. The include after it brings in the
// code moc makes for a Q_OBJECT class declared in a .cpp file.
QTEST_MAIN(TestPrintTest)
#include "tst_printtest.moc"
