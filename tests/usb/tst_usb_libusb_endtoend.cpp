// The program's USB paths over the libusb backend, against a printer
// emulated with umockdev: the status window (what reaches the printer, what
// the window shows, the failure box when the printer is unplugged during the
// run), the console (Send, the reading after it, closing while it runs) and
// a file download, byte for byte at the printer. The cases shared with the
// virtual backend's tests come from support/UsbEndToEndCases.h.

#include "EmulatedUsb.h"
#include "clock/Clock.h"
#include "console/PrintTest.h"
#include "download/FileTransfer.h"
#include "link/PrinterLink.h"
#include "link/USBUnit.h"
#include "status/HardwareStatus.h"
#include "support/TestSupport.h"
#include "support/UsbEndToEndCases.h"
#include "ui/Messages.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace veltar;
using testsupport::Bytes;
using testsupport::ControlRequest;
using testsupport::EmulatedUsb;
using testsupport::UsbDeviceSpec;
namespace usbcases = testsupport::usbcases;

namespace {

Bytes BytesOf(const QByteArray &data) { return Bytes(data.begin(), data.end()); }
QByteArray ArrayOf(const Bytes &data)
{
    return QByteArray(reinterpret_cast<const char *>(data.data()), qsizetype(data.size()));
}

} // namespace

class tst_UsbLibusbEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase() { setTimeScale(1.0); }
    void cleanup()
    {
        if (!m_usb)
            return;
        m_usb->unplugAll();
        // libusb's hotplug thread forgets them soon after: the next case
        // must not find the last one's printer.
        QTRY_VERIFY_WITH_TIMEOUT(usb::FindPrinters().empty(), 5000);
    }
    void statusReadings_data();
    void statusReadings();
    void monitoringAndUnplug_data();
    void monitoringAndUnplug();
    void consoleSendAndReply_data();
    void consoleSendAndReply();
    void consoleButtons_data();
    void consoleButtons();
    void consoleClosesAtOnce_data();
    void consoleClosesAtOnce();
    void downloadByteExact_data();
    void downloadByteExact();
    void downloadTakenInShortPieces();

private:
    // Plugs in a printer at 1-1 and makes it the configured USB port.
    testsupport::EmulatedUsbDevice &plugInPrinter();
    // Closes the console with its close box, from `clock` on, and checks that
    // it went at once (bounded at half the reading's 900 ms, for a loaded or
    // sanitized build) with its port closed.
    void closeConsole(TPrintTestForm *form, QElapsedTimer &clock);
    // Downloads randomBytes(size, size + 7) and checks what reached the device.
    void download(testsupport::EmulatedUsbDevice &device, qint64 size, const QList<int> &urbs);

    std::unique_ptr<EmulatedUsb> m_usb;
};

testsupport::EmulatedUsbDevice &tst_UsbLibusbEndToEnd::plugInPrinter()
{
    UsbDeviceSpec layout;
    layout.sysName = "1-1";
    testsupport::EmulatedUsbDevice &device = m_usb->plugIn(layout);
    [[maybe_unused]] const bool found = QTest::qWaitFor([] { return !usb::FindPrinters().empty(); }, 5000);
    PortKind = PortUsb;
    USBInfor.DeviceIndex = 0;
    return device;
}

void tst_UsbLibusbEndToEnd::initTestCase()
{
    std::string why;
    if (!EmulatedUsb::available(&why))
        QSKIP(why.c_str());
    qunsetenv("VELTAR_VIRTUAL_USB");
    m_usb = std::make_unique<EmulatedUsb>();
    setTimeScale(0.1); // the poller's 1000 ms pause -> 100 ms
}

void tst_UsbLibusbEndToEnd::closeConsole(TPrintTestForm *form, QElapsedTimer &clock)
{
    clock.start();
    form->close();
    const qint64 elapsed = clock.elapsed();
    delete form;
    QVERIFY2(elapsed < 450, qPrintable(QString::number(elapsed)));
    QCOMPARE(USBInfor.Handle, -1);
}

void tst_UsbLibusbEndToEnd::statusReadings_data() { usbcases::addStatusRows(); }

void tst_UsbLibusbEndToEnd::statusReadings()
{
    QFETCH(QByteArray, status);
    QFETCH(bool, refused);
    QFETCH(QStringList, labels);
    QFETCH(QStringList, lines);
    QFETCH(QString, message);
    testsupport::ConfigDir config;
    testsupport::EmulatedUsbDevice &device = plugInPrinter();
    device.setStatusBytes(BytesOf(status));
    if (refused)
        device.stallNext(0);
    MessageRecorder messages;
    QWidget mainWindow;
    mainWindow.setObjectName(QStringLiteral("MainForm"));
    mainWindow.show();
    auto *form = new THardwareStatusForm(&mainWindow);
    form->ApplyLanguage(QStringLiteral("English"));
    form->show();
    const auto shownLabels = [form] {
        QStringList texts;
        for (const char *name : {"Byte0Label", "Byte1Label", "Byte2Label", "Byte3Label"})
            texts << form->findChild<QLabel *>(name)->text();
        return texts;
    };
    const auto shownLines = [form] {
        const QString all = form->findChild<QPlainTextEdit *>("PrinterStatusEdit")->toPlainText();
        return all.isEmpty() ? QStringList{} : all.split(u'\n');
    };
    form->findChild<QPushButton *>("StartButton")->click();
    if (refused)
        QTRY_VERIFY_WITH_TIMEOUT(form->Poller() == nullptr, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(shownLabels(), labels, 5000);
    QTRY_COMPARE(shownLines(), lines);
    form->findChild<QPushButton *>("StopButton")->click();
    QTRY_VERIFY(form->Poller() == nullptr);
    QStringList shown;
    for (const ShownMessage &m : messages.messages())
        shown << m.text;
    QCOMPARE(shown, message.isEmpty() ? QStringList{} : QStringList{message});
    QCOMPARE(device.written(), (Bytes{0x1D, 0x61, 0xFF}));
    QCOMPARE(USBInfor.Handle, -1);
    form->close();
    delete form;
}

void tst_UsbLibusbEndToEnd::monitoringAndUnplug_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("message");
    QTest::newRow("English") << "English"
                             << "Fail to get the status of printer\n\rPlease check the communication between the printer and PC!";
    QTest::newRow("Chinese") << "Chinese" << QStringLiteral("获取打印机信息失败\n\r请检查打印机通讯是否正常！");
}

void tst_UsbLibusbEndToEnd::monitoringAndUnplug()
{
    QFETCH(QString, language);
    QFETCH(QString, message);
    testsupport::ConfigDir config(language);
    testsupport::EmulatedUsbDevice &device = plugInPrinter();
    device.setStatusBytes({0x00, 0x00, 0x00, 0x02});

    MessageRecorder messages;
    QWidget mainWindow;
    mainWindow.setObjectName(QStringLiteral("MainForm"));
    mainWindow.show();
    auto *form = new THardwareStatusForm(&mainWindow);
    form->ApplyLanguage(language);
    form->show();
    const auto label = [form](const char *name) { return form->findChild<QLabel *>(name)->text(); };
    form->findChild<QPushButton *>("StartButton")->click();
    QTRY_COMPARE_WITH_TIMEOUT(label("Byte3Label"), QStringLiteral("02H"), 5000);
    device.setStatusBytes({0x04, 0x00, 0x35, 0x02});
    QTRY_COMPARE(label("Byte0Label"), QStringLiteral("04H"));
    QCOMPARE(label("Byte2Label"), QStringLiteral("35H"));

    // The automatic-status query once, then the status bytes by control
    // request on interface 0.
    QCOMPARE(device.written(), (Bytes{0x1D, 0x61, 0xFF}));
    const std::vector<ControlRequest> controls = device.controls();
    QVERIFY(controls.size() >= 2);
    for (const ControlRequest &c : controls)
        QVERIFY(c == (ControlRequest{0xC1, 0x01, 0x0000, 0x0000, 4}));

    // Unplugged: one failure box, the port closed, the window idle again.
    m_usb->unplug(device);
    QTRY_COMPARE_WITH_TIMEOUT(int(messages.messages().size()), 1, 5000);
    QCOMPARE(testsupport::messageAt(messages, 0).kind, MessageKind::Error);
    QCOMPARE(testsupport::messageAt(messages, 0).text, message);
    QTRY_VERIFY(form->Poller() == nullptr);
    QCOMPARE(USBInfor.Handle, -1);
    QVERIFY(form->findChild<QPushButton *>("StartButton")->isEnabled());
    QCOMPARE(int(messages.messages().size()), 1);
    form->close();
    delete form;
}

void tst_UsbLibusbEndToEnd::consoleSendAndReply_data() { usbcases::addConsoleRows(); }

// Send in the console, the reading after it over libusb (status request when
// the command asked for automatic status, then one bulk read), and the
// window closed at the end.
void tst_UsbLibusbEndToEnd::consoleSendAndReply()
{
    QFETCH(QString, typed);
    QFETCH(bool, hexView);
    QFETCH(QByteArray, reply);
    QFETCH(bool, gone);
    QFETCH(QByteArray, written);
    QFETCH(QString, shown);
    QFETCH(QString, notice);
    testsupport::ConfigDir config;
    testsupport::EmulatedUsbDevice &device = plugInPrinter();
    USBInfor.DeviceName = QStringLiteral("QXUSB-0");
    device.setStatusBytes(BytesOf(usbcases::ConsoleStatus));
    if (!reply.isEmpty())
        device.queueIn(BytesOf(reply));

    auto *form = new TPrintTestForm;
    form->show();
    QVERIFY(USBInfor.Handle != -1);
    if (gone)
        m_usb->unplug(device);
    form->findChild<QCheckBox *>("HexFormatCheckBox1")->setChecked(hexView);
    form->findChild<QPlainTextEdit *>("CommandCombo")->setPlainText(typed);
    form->findChild<QPushButton *>("ExcuteCommandButton")->click();
    QCOMPARE(TPrintTestForm::BoxText(form->findChild<QPlainTextEdit *>("OutputInfor")), notice);
    QTRY_COMPARE_WITH_TIMEOUT(form->ReceiveThreadCount(), 0, 5000);
    QTRY_COMPARE(TPrintTestForm::BoxText(form->findChild<QPlainTextEdit *>("ReceiveMemo")), shown);

    QCOMPARE(ArrayOf(device.written()), written);
    // One status request, on interface 0, only for the automatic-status command.
    const std::vector<ControlRequest> expected = typed.startsWith(QStringLiteral("1D 61")) && !gone
        ? std::vector<ControlRequest>{{0xC1, 0x01, 0x0000, 0x0000, 4}}
        : std::vector<ControlRequest>{};
    QVERIFY(device.controls() == expected);
    QElapsedTimer closing;
    closeConsole(form, closing);
}

void tst_UsbLibusbEndToEnd::consoleButtons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<int>("special");
    QTest::addColumn<QString>("notice");
    for (const usbcases::ConsoleButtonCase &c : usbcases::ConsoleButtonCases)
        QTest::newRow(c.name) << c.button << c.written << c.special << c.notice;
}

// A special command is a vendor request to the printer interface with no data.
void tst_UsbLibusbEndToEnd::consoleButtons()
{
    QFETCH(QString, button);
    QFETCH(QByteArray, written);
    QFETCH(int, special);
    QFETCH(QString, notice);
    testsupport::ConfigDir config;
    testsupport::EmulatedUsbDevice &device = plugInPrinter();
    TPrintTestForm form;
    form.findChild<QPushButton *>(button)->click();
    QCOMPARE(TPrintTestForm::BoxText(form.findChild<QPlainTextEdit *>("OutputInfor")), notice);
    QCOMPARE(ArrayOf(device.written()), written);
    const std::vector<ControlRequest> expected = special
        ? std::vector<ControlRequest>{{0x41, std::uint8_t(special), 0x0000, 0x0000, 0}}
        : std::vector<ControlRequest>{};
    QVERIFY(device.controls() == expected);
}

void tst_UsbLibusbEndToEnd::consoleClosesAtOnce_data() { usbcases::addConsoleCloseRows(); }

// The console closes while its reading waits on the printer (a status request
// the printer does not answer, or a read with nothing to read): the window
// goes at once, the transfer in flight is given up, and the printer is free
// for the next window at once.
void tst_UsbLibusbEndToEnd::consoleClosesAtOnce()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, written);
    testsupport::ConfigDir config;
    testsupport::EmulatedUsbDevice &device = plugInPrinter();
    device.setHoldControl(true);
    auto *form = new TPrintTestForm;
    form->show();
    form->findChild<QPlainTextEdit *>("CommandCombo")->setPlainText(typed);
    form->findChild<QPushButton *>("ExcuteCommandButton")->click();
    QCOMPARE(form->ReceiveThreadCount(), 1);
    QTRY_VERIFY(device.urbsInFlight() > 0); // the reading waits on the printer

    QElapsedTimer closing;
    closeConsole(form, closing);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(OpenPrinterPort());
    QVERIFY2(closing.elapsed() < 450, qPrintable(QString::number(closing.elapsed())));
    ClosePrinterPort();
    QCOMPARE(device.urbsInFlight(), 0);
    QCOMPARE(ArrayOf(device.written()), written);
}

void tst_UsbLibusbEndToEnd::downloadByteExact_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QList<int>>("writes");
    for (const usbcases::DownloadCase &c : usbcases::DownloadCases)
        QTest::newRow(c.name) << c.size << c.writes;
}

// Each write of the download is one bulk URB when the printer takes it whole.
void tst_UsbLibusbEndToEnd::downloadByteExact()
{
    QFETCH(qint64, size);
    QFETCH(QList<int>, writes);
    testsupport::ConfigDir config;
    download(plugInPrinter(), size, writes);
}

// A printer that takes 300 bytes per completion: the rest of each write goes
// in the URBs that follow.
void tst_UsbLibusbEndToEnd::downloadTakenInShortPieces()
{
    testsupport::ConfigDir config;
    testsupport::EmulatedUsbDevice &device = plugInPrinter();
    device.setOutChunk(300);
    download(device, 2500, {1024, 724, 424, 124, 1024, 724, 424, 124, 452, 152});
}

void tst_UsbLibusbEndToEnd::download(testsupport::EmulatedUsbDevice &device, qint64 size, const QList<int> &urbs)
{
    QTemporaryDir dir;
    const QByteArray data = testsupport::randomBytes(size, quint32(size) + 7);
    const QString path = dir.filePath(QStringLiteral("file.DAT"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(data) == data.size());
    file.close();

    LinkDownloadPort port;
    const DownloadResult result = SendFileToPrinter(path, port, nullptr, nullptr);
    QVERIFY(result.ok);
    QCOMPARE(result.bytesSent, size);
    QCOMPARE(ArrayOf(device.written()), data);
    QList<int> lengths;
    for (const auto &[endpoint, length] : device.bulkUrbs())
        lengths << length;
    QCOMPARE(lengths, urbs);
    QCOMPARE(USBInfor.Handle, -1);
}

QTEST_MAIN(tst_UsbLibusbEndToEnd)
#include "tst_usb_libusb_endtoend.moc"
