// The port setting dialog against the virtual printer: what OK configures, what
// reaches the printer, what the main window shows, and how failures leave things.

#include "ui/Language.h"
#include "ui/Messages.h"
#include "clock/Clock.h"
#include "link/PortMap.h"
#include "ports/PortSetting.h"
#include "link/PrinterLink.h"
#include "support/StubDevices.h"
#include "support/TestSupport.h"
#include "usb/QxUsbInt.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <memory>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace veltar;

namespace {

// The explicit length keeps zero bytes from ending the array early, and the constructor copies, so
// the result outlives v. An empty vector gives an empty array, which compares equal to the
// QByteArray() that the rows without a test byte expect.
QByteArray Bytes(const std::vector<std::uint8_t> &v)
{
    return QByteArray(reinterpret_cast<const char *>(v.data()), qsizetype(v.size()));
}

// The parts of the main window the dialog updates.
struct StandInMainForm {
    // Declared first because the initializers below pass its address as parent. The window then
    // owns the other three, so the raw pointers need no delete and are valid as long as this
    // struct is.
    QMainWindow window;
    QLabel *panel = new QLabel(&window);
    QMenu *bundler = new QMenu(&window);
    QAction *adConverter = new QAction(&window);

    // The tests hand the dialog only the window, not this struct, so the object names set here are
    // what tells the three children apart.
    StandInMainForm()
    {
        window.setObjectName(QStringLiteral("MainForm"));
        panel->setObjectName(QStringLiteral("PortPanel"));
        bundler->setObjectName(QStringLiteral("BundlerMenu"));
        adConverter->setObjectName(QStringLiteral("ADConverterMenu"));
        // The bundler menu starts enabled and this action disabled. A working port swaps the two,
        // so the failure tests can tell an untouched window from an updated one.
        adConverter->setEnabled(false);
        // The English prefix is the starting text in every case. A row that expects the Chinese
        // prefix after a failure therefore proves that the panel was written again, not just left
        // alone.
        panel->setText(QStringLiteral("Port:"));
    }
};

// A shown (not exec()-ed) dialog, driven through its controls by name.
struct Dialog {
    // The tests declare a Dialog after its StandInMainForm, so the form is destroyed while its
    // owner still exists. In the opposite order a parent that deletes its children would leave
    // this pointer dangling.
    std::unique_ptr<TPortSettingForm> form;

    // The default argument is evaluated at each call, so a Dialog takes CurrentLanguage as it
    // stands when the Dialog is built. All three steps, construction, captions and showing, are
    // over on return; the USB tests count on that when they read the device list straight
    // afterwards.
    explicit Dialog(QWidget *owner, const QString &language = CurrentLanguage)
        : form(std::make_unique<TPortSettingForm>(owner))
    {
        form->SetLanguage(language);
        form->show();
    }
    template<typename T = QWidget>
    T *get(const char *name) const
    {
        // The QtTest macros leave the function with a plain return, which one that must return a
        // pointer cannot use, so a wrong name ends the whole program through qFatal. Callers can
        // use the result without a null check.
        T *w = form->findChild<T *>(QLatin1String(name));
        if (!w)
            qFatal("no control %s", name);
        return w;
    }
    QComboBox *combo(const char *name) const { return get<QComboBox>(name); }
    void choose(const char *comboName, const QString &text) const
    {
        QComboBox *c = combo(comboName);
        // By default findText compares the whole text with case, so "7" does not match an entry
        // that merely contains a 7. The result -1 must be caught here: setCurrentIndex(-1) would
        // clear the selection silently and the test would go on with no choice made.
        const int i = c->findText(text);
        if (i < 0)
            qFatal("%s has no entry %s", comboName, qPrintable(text));
        c->setCurrentIndex(i);
    }
    // A click runs the handlers for clicked as well as toggled, as a user's click does. On a
    // disabled radio button it does nothing, so the USB button needs a printer on the bus before
    // it can be chosen.
    void check(const char *radio) const { get<QRadioButton>(radio)->click(); }
    // Unlike a click, setChecked sets the state even while the box is hidden or disabled.
    void setTest(bool on) const { get<QCheckBox>("CheckConnect")->setChecked(on); }
    void ok() const { get<QPushButton>("OpenPortButton")->click(); }
    QString status() const { return get<QLabel>("Label2")->text(); }
    // Both conditions are needed: Cancel hides the form too, but leaves Rejected as the result.
    bool accepted() const { return !form->isVisible() && form->result() == QDialog::Accepted; }
    bool stillOpen() const { return form->isVisible(); }
};

// A port name mapped to a device that does not exist.
class MissingPort {
public:
    // With "COM2" this sets VELTAR_PORT_COM2 to the path "gone" inside a fresh temporary
    // directory. Nothing is created there, so the mapping exists but its target does not. A value
    // already set for that name is replaced.
    explicit MissingPort(const char *name)
        : m_var(QByteArray("VELTAR_PORT_") + name)
    {
        qputenv(m_var.constData(), QDir(m_dir.path()).filePath(QStringLiteral("gone")).toLocal8Bit());
    }
    // The variable is removed, not put back to an earlier value, so the mapping ends with this
    // object.
    ~MissingPort() { qunsetenv(m_var.constData()); }

private:
    QTemporaryDir m_dir;
    QByteArray m_var;
};

// Eight virtual USB devices that take the connection but never answer it:
// every open waits for the whole time-out of the USB library.
class SilentUsbDevices {
public:
    // Sockets usb0 to usb7 are created first and the directory is announced in the environment
    // only when all eight listen. Any failure returns early with m_valid still false, and a
    // constructor has no other way to report it here, so a test must check isValid() before it
    // opens the dialog.
    SilentUsbDevices()
    {
        for (int n = 0; n < 8; ++n) {
            const QByteArray path = QDir(m_dir.path()).filePath(QStringLiteral("usb%1").arg(n)).toLocal8Bit();
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // The comparison is >= because a path that fills sun_path completely leaves no room
            // for its terminating zero. A very long temporary directory thus makes the object
            // invalid instead of binding a truncated name.
            if (std::size_t(path.size()) >= sizeof address.sun_path)
                return;
            // Only the characters are copied; the terminating zero comes from the zero-initialized
            // address.
            std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                return;
            // Recorded before bind and listen, so the destructor closes the descriptor even if one
            // of those fails.
            m_listening.push_back(fd);
            // Nothing ever calls accept. The kernel completes a connection into the listen queue
            // by itself, so a client sees a successful connect and then waits for an answer that
            // does not come.
            if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0)
                return;
        }
        m_valid = true;
        qputenv("VELTAR_VIRTUAL_USB", m_dir.path().toLocal8Bit());
    }
    // The body runs before the members are destroyed: the bus is withdrawn from the environment
    // first, then the sockets are closed, and m_dir removes the socket files last.
    ~SilentUsbDevices()
    {
        qunsetenv("VELTAR_VIRTUAL_USB");
        for (int fd : m_listening)
            ::close(fd);
    }
    bool isValid() const { return m_valid; }

private:
    QTemporaryDir m_dir;
    // Owned descriptors, closed in the destructor. After a failed setup there may be fewer than
    // eight.
    std::vector<int> m_listening;
    bool m_valid = false;
};

} // namespace

// The cases work on process-wide state: PortKind, PortDisplayName, PrinterModel and the ComInfor,
// LPTInfor and USBInfor records are set and read directly. Each case builds its ConfigDir before
// anything else and its dialog last, since the dialog reads that state when it opens. A slot
// ending in _data supplies rows, and the test of the same name runs once for each.
class tst_PortSetting : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { setTimeScale(0.05); }
    // overrideCursor() is null when no override is active. Checking before and after each row, and
    // after failed ones too, pins a leftover busy cursor on the case that caused it and not on the
    // next one.
    void init() { QVERIFY(!QApplication::overrideCursor()); }
    void cleanup() { QVERIFY2(!QApplication::overrideCursor(), "an override cursor was left behind"); }

    void comOk_data();
    void comOk();
    void comSettingsComeBack();
    void comSettingsServeTheOperations_data();
    void comSettingsServeTheOperations();
    void enterConfirms();
    void comFailure_data();
    void comFailure();
    void failedComAfterLptLeavesNoPort_data();
    void failedComAfterLptLeavesNoPort();
    void lptOk();
    void lptFailure();
    void radioEnablesItsKind_data();
    void radioEnablesItsKind();
    void usbNoneFallsBack_data();
    void usbNoneFallsBack();
    void usbOne_data();
    void usbOne();
    void usbRefused_data();
    void usbRefused();
    void openUsbHandleClosedAtOpening();
    void usbSearchOfSilentDevicesTakesOneTimeout();
    void leftOpenComHandleClosedOnOk();
    void model_data();
    void model();
    void captions_data();
    void captions();
    void portTooltipsShowDevice();
};

void tst_PortSetting::comOk_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("test");
    QTest::addColumn<QString>("panel");
    QTest::addColumn<QByteArray>("received");

    // A plain literal streamed into a row is stored as a QString, so a QByteArray column needs the
    // type spelled out. The bytes expected here follow the test flag: one with the test, none
    // without.
    QTest::newRow("English, test") << "English" << true << "Port:COM1" << QByteArray("\x0A", 1);
    QTest::newRow("English, no test") << "English" << false << "Port:COM1" << QByteArray();
    QTest::newRow("Chinese, test") << "Chinese" << true << QStringLiteral("端口:COM1") << QByteArray("\x0A", 1);
    // The value "-1" is neither English nor Chinese, yet the panel gets the Chinese prefix. The
    // dialog's own captions go the other way and stay English for such a value, as the captions
    // test shows.
    QTest::newRow("other language") << "-1" << false << QStringLiteral("端口:COM1") << QByteArray();
}

void tst_PortSetting::comOk()
{
    QFETCH(QString, language);
    QFETCH(bool, test);
    QFETCH(QString, panel);
    QFETCH(QByteArray, received);

    testsupport::ConfigDir config(language);
    testsupport::SimPrinter sim;
    StandInMainForm main;
    MessageRecorder recorder;
    Dialog d(&main.window);
    d.check("COMRadio");
    d.choose("cboPortName", QStringLiteral("COM1"));
    d.setTest(test);
    d.ok();

    QVERIFY(d.accepted());
    QCOMPARE(PortKind.load(), int(PortCom));
    QCOMPARE(PortDisplayName, QStringLiteral("COM1"));
    QCOMPARE(main.panel->text(), panel);
    // -1 means no open port. OK opens the port only to try it and closes it again; later
    // operations open it for themselves.
    QCOMPARE(ComInfor.Handle, -1);
    QVERIFY(recorder.messages().empty());
    // The byte may reach the virtual printer after OK has returned, so the rows that expect one
    // wait for it before comparing. The other rows have nothing to wait for and compare at once.
    if (!received.isEmpty())
        QVERIFY(sim.printer().waitForReceived(sim::Line::Serial, std::size_t(received.size()), 5000));
    // The test is one line feed, nothing more.
    QCOMPARE(Bytes(sim.printer().received(sim::Line::Serial)), received);
    // One feed for each line feed byte, so the count equals the number of bytes: 1 with the test,
    // 0 without.
    QCOMPARE(sim.printer().feedCount(), received.size());
}

// Line settings that pass the dialog's test serve every operation after it:
// the next opens of the port and an exchange with the printer.
void tst_PortSetting::comSettingsServeTheOperations_data()
{
    // The values stay strings because they are looked up as entries of the combo boxes, where the
    // text must match exactly.
    QTest::addColumn<QString>("speed");
    QTest::addColumn<QString>("dataBits");
    QTest::addColumn<QString>("stopBits");
    QTest::addColumn<QString>("parity");
    QTest::newRow("9600, 7, even") << "9600" << "7" << "1" << "Even";
    QTest::newRow("38400, 8, odd") << "38400" << "8" << "1" << "Odd";
    QTest::newRow("115200, 7, two stop bits, odd") << "115200" << "7" << "2" << "Odd";
    QTest::newRow("19200, 8, two stop bits, none") << "19200" << "8" << "2" << "None";
}

void tst_PortSetting::comSettingsServeTheOperations()
{
    QFETCH(QString, speed);
    QFETCH(QString, dataBits);
    QFETCH(QString, stopBits);
    QFETCH(QString, parity);

    testsupport::ConfigDir config;
    testsupport::SimPrinter sim;
    StandInMainForm main;
    MessageRecorder recorder;
    Dialog d(&main.window);
    d.check("COMRadio");
    d.choose("cboBaudrate", speed);
    d.choose("cboDataBits", dataBits);
    d.choose("cboStopbits", stopBits);
    d.choose("cboParity", parity);
    d.setTest(true);
    d.ok();
    QVERIFY(d.accepted());
    // The test's line feed has to be in before the query goes out, so that the exchange below
    // starts with nothing of the test outstanding.
    QVERIFY(sim.printer().waitForReceived(sim::Line::Serial, 1, 5000));

    // The second round shows that closing the port leaves the stored settings intact and the port
    // free to be opened again.
    for (int operation = 0; operation < 2; ++operation) {
        QVERIFY2(OpenPrinterPort(), qPrintable(QStringLiteral("operation %1").arg(operation)));
        const std::uint8_t query[] = {0x1D, 0x61, 0xFF};
        QVERIFY(SendToPrinter(PortCom, ComInfor.Handle, query, 3));
        // Filled with a value other than zero, so the check for 0 below cannot pass on a buffer
        // that was never written. Its four bytes match the count requested in the receive call.
        std::uint8_t status[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        QVERIFY(ReceiveFromPrinter(PortCom, ComInfor.Handle, status, 3000, 4, ReceiveMode::ExactCount));
        // Closed before the comparison because a failing QCOMPARE returns from the function at
        // once and would leave the port open for the cases that follow.
        ClosePrinterPort();
        QCOMPARE(status[0], std::uint8_t(0));
    }
    QVERIFY(recorder.messages().empty());
}

// The settings stored by OK are what the next opening shows.
void tst_PortSetting::comSettingsComeBack()
{
    testsupport::ConfigDir config;
    testsupport::SimPrinter sim;
    StandInMainForm main;
    {
        // The inner scope destroys this dialog before the second one is built, so the second can
        // show these choices only if they were stored outside the form.
        Dialog d(&main.window);
        d.choose("cboBaudrate", QStringLiteral("9600"));
        d.choose("cboDataBits", QStringLiteral("7"));
        d.choose("cboStopbits", QStringLiteral("2"));
        d.choose("cboParity", QStringLiteral("Even"));
        d.ok();
        QVERIFY(d.accepted());
    }
    QCOMPARE(ComInfor.BaudRate, 9600);
    QCOMPARE(ComInfor.DataBits, 7);
    QCOMPARE(ComInfor.StopBits, 2);
    QCOMPARE(ComInfor.Parity, QStringLiteral("Even"));
    // Flow control and port name were not touched in the dialog, so these are the values it offers
    // by itself; OK stores them along with the changed ones.
    QCOMPARE(ComInfor.FlowControl, QStringLiteral("DTR/DSR"));

    Dialog again(&main.window);
    QVERIFY(again.get<QRadioButton>("COMRadio")->isChecked());
    QCOMPARE(again.combo("cboPortName")->currentText(), QStringLiteral("COM1"));
    QCOMPARE(again.combo("cboBaudrate")->currentText(), QStringLiteral("9600"));
    QCOMPARE(again.combo("cboDataBits")->currentText(), QStringLiteral("7"));
    QCOMPARE(again.combo("cboStopbits")->currentText(), QStringLiteral("2"));
    QCOMPARE(again.combo("cboParity")->currentText(), QStringLiteral("Even"));
    QCOMPARE(again.combo("cboFlowControl")->currentText(), QStringLiteral("DTR/DSR"));
}

// OK is the default button.
void tst_PortSetting::enterConfirms()
{
    testsupport::ConfigDir config;
    testsupport::SimPrinter sim;
    StandInMainForm main;
    Dialog d(&main.window);
    // A focused push button can take over the role of default button, which would hide a wrong
    // default. With the focus on a combo box, Return sent to the form reaches the button that the
    // form itself made the default.
    d.combo("cboBaudrate")->setFocus();
    QTest::keyClick(d.form.get(), Qt::Key_Return);
    QVERIFY(d.accepted());
    QCOMPARE(PortKind.load(), int(PortCom));
}

void tst_PortSetting::comFailure_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("portMissing"); // else: the printer takes no byte of the test
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("panel");

    QTest::newRow("missing, English") << "English" << true << "Can't open the COM port!" << "Port:";
    QTest::newRow("missing, Chinese") << "Chinese" << true << QStringLiteral("打开端口失败！") << QStringLiteral("端口:");
    // For a language that is neither English nor Chinese the status line stays empty, while the
    // panel still gets the Chinese prefix.
    QTest::newRow("missing, other language") << "-1" << true << QString() << QStringLiteral("端口:");
    QTest::newRow("test byte refused") << "English" << false << "Can't open the COM port!" << "Port:";
}

void tst_PortSetting::comFailure()
{
    QFETCH(QString, language);
    QFETCH(bool, portMissing);
    QFETCH(QString, status);
    QFETCH(QString, panel);

    testsupport::ConfigDir config(language);
    testsupport::SimPrinter sim;
    // Both kinds of bad port are set up in every row; the row only decides which one is chosen.
    // COM2 fails when it is opened, COM3 opens but refuses the test byte, and both must end in the
    // same state.
    MissingPort com2("COM2");
    testsupport::StoppedSerialPort com3(QStringLiteral("COM3"));
    QVERIFY(com3.isValid());
    StandInMainForm main;
    MessageRecorder recorder;
    // Start from a configured COM1, so that ending with PortNone is a visible change and not just
    // the initial state.
    PortKind = PortCom;
    PortDisplayName = QStringLiteral("COM1");
    Dialog d(&main.window);
    d.choose("cboPortName", QString::fromLatin1(portMissing ? "COM2" : "COM3"));
    d.setTest(true);
    // The model is 1, shown as KRX-410, so this choice would make it 2. The check for 1 after OK
    // proves that a failed port keeps the model from being stored.
    d.choose("PrinterNameCBO_Mendle", QStringLiteral("KRX-415"));
    d.ok();

    QVERIFY(d.stillOpen());
    QCOMPARE(d.status(), status);
    QCOMPARE(d.get<QLabel>("Label2")->palette().color(QPalette::WindowText), QColor(Qt::red));
    QCOMPARE(PortKind.load(), int(PortNone));
    QCOMPARE(main.panel->text(), panel);
    QCOMPARE(PrinterModel.load(), 1);
    QVERIFY(main.bundler->isEnabled());
    QVERIFY(!main.adConverter->isEnabled());
    QCOMPARE(ComInfor.PortName, QStringLiteral("COM1")); // nothing of the failed choice is stored
    QVERIFY(recorder.messages().empty());
}

void tst_PortSetting::failedComAfterLptLeavesNoPort_data()
{
    QTest::addColumn<bool>("portMissing");
    QTest::newRow("COM cannot be opened") << true;
    QTest::newRow("COM test byte refused") << false;
}

void tst_PortSetting::failedComAfterLptLeavesNoPort()
{
    QFETCH(bool, portMissing);

    testsupport::ConfigDir config;
    testsupport::SimPrinter sim;
    MissingPort com2("COM2");
    testsupport::StoppedSerialPort com3(QStringLiteral("COM3"));
    QVERIFY(com3.isValid());
    StandInMainForm main;
    {
        // A first dialog makes LPT1 the working port, so the failure below has a configuration of
        // another kind to lose.
        Dialog d(&main.window);
        d.check("LPTRadio");
        d.ok();
        QVERIFY(d.accepted());
    }
    QCOMPARE(PortKind.load(), int(PortLpt));
    QCOMPARE(main.panel->text(), QStringLiteral("Port:LPT1"));

    Dialog d(&main.window);
    QVERIFY(d.get<QRadioButton>("LPTRadio")->isChecked());
    d.check("COMRadio");
    d.choose("cboPortName", QString::fromLatin1(portMissing ? "COM2" : "COM3"));
    d.setTest(true);
    d.ok();
    QVERIFY(d.stillOpen());
    // The earlier LPT1 is not restored: a failed OK leaves no port at all, even when the port
    // before it was of another kind and still works.
    QCOMPARE(PortKind.load(), int(PortNone));
    QCOMPARE(main.panel->text(), QStringLiteral("Port:"));
    QCOMPARE(LPTInfor.Handle, -1);
}

void tst_PortSetting::lptOk()
{
    testsupport::ConfigDir config;
    testsupport::SimPrinter sim;
    StandInMainForm main;
    Dialog d(&main.window);
    d.setTest(true);
    d.check("LPTRadio");
    d.ok();
    QVERIFY(d.accepted());
    QCOMPARE(PortKind.load(), int(PortLpt));
    QCOMPARE(LPTInfor.PortName, QStringLiteral("LPT1"));
    QCOMPARE(LPTInfor.PortNumber, 1);
    QCOMPARE(PortDisplayName, QStringLiteral("LPT1"));
    QCOMPARE(main.panel->text(), QStringLiteral("Port:LPT1"));
    // LPT has no communication test, even with the box ticked.
    QCOMPARE(sim.printer().received(sim::Line::Parallel).size(), std::size_t(0));
    // An accepted port switches the bundler menu off whatever its kind; model() checks the same
    // over COM for both models.
    QVERIFY(!main.bundler->isEnabled());
}

void tst_PortSetting::lptFailure()
{
    testsupport::ConfigDir config(QStringLiteral("Chinese"));
    testsupport::SimPrinter sim;
    MissingPort lpt3("LPT3");
    StandInMainForm main;
    Dialog d(&main.window);
    d.check("LPTRadio");
    d.choose("NibbleLPTCBO", QStringLiteral("LPT3"));
    d.ok();
    QVERIFY(d.stillOpen());
    QCOMPARE(d.status(), QStringLiteral("打开端口失败！"));
    QCOMPARE(PortKind.load(), int(PortNone));
    QCOMPARE(main.panel->text(), QStringLiteral("端口:"));
    // LPT3 was chosen, but the number is still 1 and not 3: like the COM settings, the LPT record
    // changes only on success.
    QCOMPARE(LPTInfor.PortNumber, 1);

    // The language changes while the dialog is open. The next failure is reported in English, so
    // the status text is picked when OK is pressed and not when the dialog was built.
    config.setLanguage(QStringLiteral("English"));
    d.ok();
    QCOMPARE(d.status(), QStringLiteral("Can't open the LPT port!"));
}

void tst_PortSetting::radioEnablesItsKind_data()
{
    QTest::addColumn<QString>("radio");
    QTest::addColumn<QStringList>("enabled");
    QTest::addColumn<bool>("testVisible");

    const QStringList serial = {"cboPortName", "cboBaudrate", "cboDataBits", "cboStopbits", "cboParity",
                                "cboFlowControl", "COMNameLabel", "BaudRateLabel", "DataBitsLabel",
                                "StopBitsLabel", "ProtocolLabel", "ParityLabel"};
    QTest::newRow("COM") << "COMRadio" << serial << true;
    QTest::newRow("LPT") << "LPTRadio" << QStringList{"NibbleLPTCBO", "LPTNameLabel"} << false;
    QTest::newRow("USB") << "USBRadio" << QStringList{"USBNameCbo", "USBNameLabel"} << true;
}

void tst_PortSetting::radioEnablesItsKind()
{
    QFETCH(QString, radio);
    QFETCH(QStringList, enabled);
    QFETCH(bool, testVisible);

    testsupport::ConfigDir config;
    testsupport::SimPrinter sim;
    // One printer is needed because the USB button is disabled on an empty bus, and the click in
    // the USB row would then do nothing.
    sim.startUsb(1);
    StandInMainForm main;
    Dialog d(&main.window);
    d.setTest(true);
    d.check("LPTRadio"); // from another kind, through LPT, which hides the test box
    d.get<QRadioButton>(qPrintable(radio))->click();

    // The twelve serial controls plus two each for LPT and USB. The loop walks this list, so a
    // control added only to the row data would never be checked.
    const QStringList all = {"cboPortName", "cboBaudrate", "cboDataBits", "cboStopbits", "cboParity",
                             "cboFlowControl", "COMNameLabel", "BaudRateLabel", "DataBitsLabel",
                             "StopBitsLabel", "ProtocolLabel", "ParityLabel", "NibbleLPTCBO",
                             "LPTNameLabel", "USBNameCbo", "USBNameLabel"};
    // Comparing the two truth values tests both directions: controls of the chosen kind must be
    // enabled and the others disabled. For LPT that means 2 enabled and 14 disabled.
    for (const QString &name : all)
        QVERIFY2(d.get(qPrintable(name))->isEnabled() == enabled.contains(name), qPrintable(name));
    auto *test = d.get<QCheckBox>("CheckConnect");
    QCOMPARE(test->isVisible(), testVisible);
    QVERIFY(test->isChecked()); // the tick survives a visit to LPT
}

void tst_PortSetting::usbNoneFallsBack_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::newRow("cancelled") << true;
    QTest::newRow("left open") << false;
}

void tst_PortSetting::usbNoneFallsBack()
{
    QFETCH(bool, cancel);

    testsupport::ConfigDir config;
    testsupport::SimPrinter sim;
    sim.startUsb(0); // the virtual USB bus, with no printer on it
    StandInMainForm main;
    // Pretend an earlier choice of a USB printer that has since been unplugged, with the panel
    // still showing it.
    PortKind = PortUsb;
    USBInfor.DeviceIndex = 0;
    PortDisplayName = QStringLiteral("QXUSB-0");
    main.panel->setText(QStringLiteral("Port:QXUSB-0"));

    Dialog d(&main.window);
    QVERIFY(!d.get<QRadioButton>("USBRadio")->isEnabled());
    QVERIFY(d.get<QRadioButton>("COMRadio")->isChecked());
    QCOMPARE(d.combo("USBNameCbo")->count(), 0);
    // The USB configuration is given up as soon as the dialog opens, before any button is pressed.
    QCOMPARE(PortKind.load(), int(PortNone));
    // Cancel does not bring the old port back, so the final state is the same in both rows.
    if (cancel) {
        d.get<QPushButton>("CancelButton")->click();
        QCOMPARE(d.form->result(), int(QDialog::Rejected));
        QVERIFY(!d.form->isVisible());
    }
    QCOMPARE(PortKind.load(), int(PortNone));
    QCOMPARE(main.panel->text(), QStringLiteral("Port:"));
}

void tst_PortSetting::usbOne_data()
{
    QTest::addColumn<bool>("test");
    QTest::newRow("with test") << true;
    QTest::newRow("without test") << false;
}

void tst_PortSetting::usbOne()
{
    QFETCH(bool, test);

    testsupport::ConfigDir config;
    testsupport::SimPrinter sim;
    sim.startUsb(1);
    StandInMainForm main;
    MessageRecorder recorder;
    Dialog d(&main.window);
    QVERIFY(d.get<QRadioButton>("USBRadio")->isEnabled());
    QCOMPARE(d.combo("USBNameCbo")->currentText(), QStringLiteral("QXUSB-0"));
    d.check("USBRadio");
    d.setTest(test);
    d.ok();

    QVERIFY(d.accepted());
    QVERIFY(recorder.messages().empty());
    QCOMPARE(PortKind.load(), int(PortUsb));
    QCOMPARE(PortDisplayName, QStringLiteral("QXUSB-0"));
    QCOMPARE(USBInfor.DeviceIndex, 0);
    QCOMPARE(USBInfor.Handle, -1);
    QCOMPARE(main.panel->text(), QStringLiteral("Port:QXUSB-0"));
    QCOMPARE(Bytes(sim.printer().received(sim::Line::Usb)), test ? QByteArray("\x0A", 1) : QByteArray());
    // The device was given back: it can be opened again.
    const int handle = OpenDeviceX(0);
    // Opening succeeds only if OK released the device. The handle is closed at once so that this
    // check does not hold the device itself.
    QVERIFY(handle != -1);
    CloseDevice(handle);
}

void tst_PortSetting::usbRefused_data()
{
    // These texts select the setup in usbRefused() and must match the ones compared there. An
    // unknown text is not reported; it would run as one ordinary printer.
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("boxKind"); // -1: no box
    QTest::addColumn<QString>("boxCaption"); // "": not looked at
    QTest::addColumn<QString>("boxText");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("panel");

    const int information = int(MessageKind::Information);
    const int plain = int(MessageKind::Plain);
    // Two printers on the bus: the one-printer notice.
    QTest::newRow("two printers, English")
        << "two printers" << "English" << information << "Information"
        << "Please make sure that only one USB-Printer is on-line at the same time!" << "" << "Port:";
    QTest::newRow("two printers, Chinese") << "two printers" << "Chinese" << information << QStringLiteral("信息")
                                           << QStringLiteral("请确认只连接有一台USB设备！") << "" << QStringLiteral("端口:");
    // The printer found at opening is gone when OK is pressed: a plain box in English whatever the language.
    QTest::newRow("printer gone, English")
        << "printer gone" << "English" << plain << "" << "Can't open the USB port!" << "" << "Port:";
    QTest::newRow("printer gone, Chinese")
        << "printer gone" << "Chinese" << plain << "" << "Can't open the USB port!" << "" << QStringLiteral("端口:");
    QTest::newRow("printer gone, other language")
        << "printer gone" << "-1" << plain << "" << "Can't open the USB port!" << "" << QStringLiteral("端口:");
    // The printer is there but takes no byte of the test: the status line says so.
    QTest::newRow("test byte refused, English")
        << "test byte refused" << "English" << -1 << "" << "" << "Can't open the USB port!" << "Port:";
    QTest::newRow("test byte refused, Chinese") << "test byte refused" << "Chinese" << -1 << "" << ""
                                                << QStringLiteral("打开端口失败！") << QStringLiteral("端口:");
}

// OK on USB refused: the dialog stays open, the COM configuration before it
// is given up, and the status bar shows the prefix alone.
void tst_PortSetting::usbRefused()
{
    QFETCH(QString, situation);
    QFETCH(QString, language);
    QFETCH(int, boxKind);
    QFETCH(QString, boxCaption);
    QFETCH(QString, boxText);
    QFETCH(QString, status);
    QFETCH(QString, panel);

    testsupport::ConfigDir config(language);
    // Each row builds just one of the two, the ordinary virtual printer or the refusing one. The
    // optionals let the choice depend on the row and still keep the object alive to the end of the
    // test.
    std::optional<testsupport::SimPrinter> sim;
    std::optional<testsupport::RefusingUsbPrinter> refusing;
    if (situation == "test byte refused") {
        refusing.emplace();
        QVERIFY(refusing->isValid());
    } else {
        sim.emplace();
        sim->startUsb(situation == "two printers" ? 2 : 1);
    }
    StandInMainForm main;
    MessageRecorder recorder;
    PortKind = PortCom;
    Dialog d(&main.window);
    if (situation == "two printers") {
        // The search lists both and leaves the record on the highest-numbered one.
        QCOMPARE(d.combo("USBNameCbo")->count(), 2);
        QCOMPARE(d.combo("USBNameCbo")->currentText(), QStringLiteral("QXUSB-1"));
        QCOMPARE(USBInfor.DeviceIndex, 1);
        QCOMPARE(USBInfor.DeviceName, QStringLiteral("QXUSB-1"));
    } else {
        QCOMPARE(d.combo("USBNameCbo")->currentText(), QStringLiteral("QXUSB-0"));
    }
    d.check("USBRadio");
    d.setTest(true);
    // The stop has to come after the dialog was built. Stopped earlier, the printer would not be
    // listed and its radio button would be disabled, so OK would never try USB.
    if (situation == "printer gone")
        sim->printer().stop();
    d.ok();

    QVERIFY(d.stillOpen());
    QCOMPARE(PortKind.load(), int(PortNone));
    QCOMPARE(d.status(), status);
    QCOMPARE(main.panel->text(), panel);
    // A failure is reported in one place only: either one message box and an empty status line, or
    // the status line and no box.
    QCOMPARE(recorder.messages().size(), std::size_t(boxKind < 0 ? 0 : 1));
    if (boxKind >= 0) {
        QCOMPARE(int(testsupport::messageAt(recorder, 0).kind), boxKind);
        if (!boxCaption.isEmpty())
            QCOMPARE(testsupport::messageAt(recorder, 0).caption, boxCaption);
        QCOMPARE(testsupport::messageAt(recorder, 0).text, boxText);
    }
    // sim is empty in the rows with the refusing printer. In the others the test box is ticked,
    // yet no byte may have reached a printer, because OK gives up before the test.
    if (sim)
        QCOMPARE(sim->printer().received(sim::Line::Usb).size(), std::size_t(0));

    if (situation == "test byte refused") {
        // Without the test the same printer is accepted, and the device was given back.
        d.setTest(false);
        d.ok();
        QVERIFY(d.accepted());
        QCOMPARE(PortKind.load(), int(PortUsb));
    }
}

// A USB handle still recorded would make the search miss its own printer.
// Eight devices that never answer cost one time-out of the USB library in
// all, not one each, and the program keeps running its events meanwhile
// with the busy cursor shown.
void tst_PortSetting::usbSearchOfSilentDevicesTakesOneTimeout()
{
    testsupport::ConfigDir config;
    SilentUsbDevices devices;
    QVERIFY(devices.isValid());
    StandInMainForm main;

    bool busyDuringTheSearch = false;
    // The timer can fire during the search only if events are processed while the Dialog
    // constructor is still running. A search that blocked the event loop would leave the flag
    // false and fail the check below.
    QTimer::singleShot(500, [&] {
        busyDuringTheSearch = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
    });
    QElapsedTimer timer;
    timer.start();
    Dialog d(&main.window);
    const qint64 elapsed = timer.elapsed();

    // The limit leaves room for one time-out of the library but not for eight in a row.
    QVERIFY2(elapsed < 6000, qPrintable(QString::number(elapsed)));
    QVERIFY(busyDuringTheSearch);
    QVERIFY(!QApplication::overrideCursor());
    QCOMPARE(d.combo("USBNameCbo")->count(), 0);
    QVERIFY(!d.get<QRadioButton>("USBRadio")->isEnabled());
}

void tst_PortSetting::openUsbHandleClosedAtOpening()
{
    testsupport::ConfigDir config;
    testsupport::SimPrinter sim;
    sim.startUsb(1);
    StandInMainForm main;
    PortKind = PortUsb;
    USBInfor.DeviceIndex = 0;
    // Opened directly and recorded by hand, as if an operation had left the device open before the
    // dialog appears.
    USBInfor.Handle = OpenDeviceX(0);
    QVERIFY(USBInfor.Handle != -1);

    Dialog d(&main.window);
    QCOMPARE(USBInfor.Handle, -1);
    // The printer is still found although it was open a moment ago, which requires the recorded
    // handle to be closed before the search. The configuration then stays USB, unlike on an empty
    // bus.
    QCOMPARE(d.combo("USBNameCbo")->count(), 1);
    QVERIFY(d.get<QRadioButton>("USBRadio")->isChecked());
    QCOMPARE(PortKind.load(), int(PortUsb));
}

// A serial handle still recorded holds the port exclusively; OK gives it up first.
void tst_PortSetting::leftOpenComHandleClosedOnOk()
{
    testsupport::ConfigDir config;
    testsupport::SimPrinter sim;
    StandInMainForm main;
    PortKind = PortCom;
    // Really opens the port, so the dialog meets a live handle and not just a number in the
    // record.
    QVERIFY(OpenPrinterPort());
    QVERIFY(ComInfor.Handle != -1);

    Dialog d(&main.window);
    d.setTest(true);
    d.ok();
    QVERIFY(d.accepted());
    QCOMPARE(ComInfor.Handle, -1);
    // The arrival of the test byte shows that OK could open the port anew after closing the old
    // handle.
    QVERIFY(sim.printer().waitForReceived(sim::Line::Serial, 1, 5000));
}

void tst_PortSetting::model_data()
{
    QTest::addColumn<int>("modelBefore");
    QTest::addColumn<QString>("choice");
    QTest::addColumn<bool>("portWorks");
    QTest::addColumn<int>("modelAfter");

    // Model 1 is KRX-410 and model 2 is KRX-415. Each row chooses the model that is not current,
    // so a stored choice always differs from the one before: 1 becomes 2 with a working port and
    // stays 1 with a failing one.
    QTest::newRow("415, working port") << 1 << "KRX-415" << true << 2;
    QTest::newRow("410, working port") << 2 << "KRX-410" << true << 1;
    QTest::newRow("415, failing port") << 1 << "KRX-415" << false << 1;
    QTest::newRow("410, failing port") << 2 << "KRX-410" << false << 2;
}

void tst_PortSetting::model()
{
    QFETCH(int, modelBefore);
    QFETCH(QString, choice);
    QFETCH(bool, portWorks);
    QFETCH(int, modelAfter);

    testsupport::ConfigDir config;
    testsupport::SimPrinter sim;
    MissingPort com2("COM2");
    StandInMainForm main;
    // Set before the dialog is built, because the dialog selects the matching entry of the model
    // list when it opens.
    PrinterModel = modelBefore;
    Dialog d(&main.window);
    QCOMPARE(d.combo("PrinterNameCBO_Mendle")->currentText(),
             QString::fromLatin1(modelBefore == 1 ? "KRX-410" : "KRX-415"));
    d.choose("PrinterNameCBO_Mendle", choice);
    QCOMPARE(PrinterModel.load(), modelBefore); // nothing changes before OK
    if (!portWorks)
        d.choose("cboPortName", QStringLiteral("COM2"));
    d.ok();

    QCOMPARE(PrinterModel.load(), modelAfter);
    // The menus depend on whether the port was accepted, not on the model: both models give the
    // same result here. The menu's own action is checked as well, since that is the entry a menu
    // bar would show.
    QCOMPARE(main.bundler->isEnabled(), !portWorks);
    QCOMPARE(main.bundler->menuAction()->isEnabled(), !portWorks);
    QCOMPARE(main.adConverter->isEnabled(), portWorks);
}

void tst_PortSetting::captions_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("ok");
    QTest::addColumn<QString>("group5");
    QTest::addColumn<QString>("baudLabel");
    QTest::addColumn<QString>("test");

    QTest::newRow("English") << "English" << "Port Setting" << "&OK" << "Select Printer" << "Bits Per Second:"
                             << "Communication Test";
    QTest::newRow("Chinese") << "Chinese" << QStringLiteral("端口设置") << QStringLiteral("打开(&O)")
                             << QStringLiteral("选择打印机") << QStringLiteral("       每秒位数：")
                             << QStringLiteral("连接测试");
    // Any other value keeps the designed captions.
    QTest::newRow("other") << "-1" << "Port Setting" << "&OK" << "Select Printer" << "Bits Per Second:"
                           << "Communication Test";
}

void tst_PortSetting::captions()
{
    QFETCH(QString, language);
    QFETCH(QString, title);
    QFETCH(QString, ok);
    QFETCH(QString, group5);
    QFETCH(QString, baudLabel);
    QFETCH(QString, test);

    testsupport::ConfigDir config(language);
    StandInMainForm main;
    // The language is passed explicitly, so the captions checked here come from the SetLanguage
    // call in the Dialog constructor.
    Dialog d(&main.window, language);
    QCOMPARE(d.form->windowTitle(), title);
    QCOMPARE(d.get<QPushButton>("OpenPortButton")->text(), ok);
    QVERIFY(d.get<QPushButton>("OpenPortButton")->isDefault());
    QCOMPARE(d.get<QGroupBox>("GroupBox5")->title(), group5);
    QCOMPARE(d.get<QLabel>("BaudRateLabel")->text(), baudLabel);
    QCOMPARE(d.get<QCheckBox>("CheckConnect")->text(), test);

    // A later switch back to English replaces every Chinese caption.
    d.form->SetLanguage(QStringLiteral("English"));
    QCOMPARE(d.form->windowTitle(), QStringLiteral("Port Setting"));
    QCOMPARE(d.get<QLabel>("Label1")->text(), QStringLiteral("Status:"));
}

void tst_PortSetting::portTooltipsShowDevice()
{
    testsupport::ConfigDir config;
    testsupport::SimPrinter sim;
    // Set before the dialog is built, because the tooltips are filled in when it opens. The target
    // is a name in the printer's directory at which nothing is created.
    qputenv("VELTAR_PORT_COM8", QDir(sim.dir()).filePath(QStringLiteral("nothing")).toLocal8Bit());
    StandInMainForm main;
    Dialog d(&main.window);
    QComboBox *com = d.combo("cboPortName");
    QCOMPARE(com->count(), 8);
    QCOMPARE(com->itemText(7), QStringLiteral("COM8"));
    const QString com1 = com->itemData(0, Qt::ToolTipRole).toString();
    QVERIFY2(com1.contains(DevicePathFor(QStringLiteral("COM1")) + QStringLiteral(": ready")), qPrintable(com1));
    // The closed combo box shows the tooltip of its current entry. Choosing COM8 further down
    // checks that it follows the selection.
    QCOMPARE(com->toolTip(), com1);
    // A name that points nowhere says so, and where the mapping comes from.
    const QString com8 = com->itemData(7, Qt::ToolTipRole).toString();
    QVERIFY2(com8.contains(QStringLiteral("does not exist")), qPrintable(com8));
    QVERIFY2(com8.contains(QStringLiteral("VELTAR_PORT_COM8")), qPrintable(com8));
    d.choose("cboPortName", QStringLiteral("COM8"));
    QCOMPARE(com->toolTip(), com8);

    QComboBox *lpt = d.combo("NibbleLPTCBO");
    QCOMPARE(lpt->count(), 4);
    QVERIFY(lpt->toolTip().contains(QString::fromLocal8Bit(qgetenv("VELTAR_PORT_LPT1"))));
    QVERIFY(lpt->itemData(3, Qt::ToolTipRole).toString().contains(DevicePathFor(QStringLiteral("LPT4"))));
    qunsetenv("VELTAR_PORT_COM8");
}

// With the widgets module in use this main creates a QApplication, which the dialog and the cursor
// checks need. The moc file is included here because the Q_OBJECT class is defined in a source
// file and not in a header.
QTEST_MAIN(tst_PortSetting)
#include "tst_portsetting.moc"
