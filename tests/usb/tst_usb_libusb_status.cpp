// The printer status window over the libusb backend, against a printer
// emulated with umockdev: what reaches the printer, what the window shows,
// and the failure box when the printer is unplugged during the run.

#include "EmulatedUsb.h"
#include "link/Clock.h"
#include "link/PrinterLink.h"
#include "link/USBUnit.h"
#include "status/HardwareStatus.h"
#include "support/TestSupport.h"
#include "ui/Messages.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QtTest>

using namespace veltar;
using testsupport::Bytes;
using testsupport::ControlRequest;
using testsupport::EmulatedUsb;
using testsupport::UsbDeviceSpec;

// Runs the real status window against an emulated printer once per language. One emulated bus
// serves all rows, and each row plugs in its own device and unplugs it as the last act of the run.
// The time scale set before the rows outlives them, so it is put back to 1.0 at the end.
class tst_UsbLibusbStatus : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase() { setTimeScale(1.0); }
    void monitoringAndUnplug_data();
    void monitoringAndUnplug();

private:
    std::unique_ptr<EmulatedUsb> m_usb;
};

void tst_UsbLibusbStatus::initTestCase()
{
    std::string why;
    if (!EmulatedUsb::available(&why))
        QSKIP(why.c_str());
    // Cleared before the first device search, so that a value inherited from the shell cannot
    // affect the run.
    qunsetenv("VELTAR_VIRTUAL_USB");
    m_usb = std::make_unique<EmulatedUsb>();
    setTimeScale(0.1); // the poller's 1000 ms pause -> 100 ms
}

void tst_UsbLibusbStatus::monitoringAndUnplug_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("message");
    // The text is compared exactly, including the line break, which is \n\r in that order.
    QTest::newRow("English") << "English"
                             << "Fail to get the status of printer\n\rPlease check the communication between the printer and PC!";
    QTest::newRow("Chinese") << "Chinese" << QStringLiteral("获取打印机信息失败\n\r请检查打印机通讯是否正常！");
}

void tst_UsbLibusbStatus::monitoringAndUnplug()
{
    QFETCH(QString, language);
    QFETCH(QString, message);
    testsupport::ConfigDir config(language);
    UsbDeviceSpec spec;
    spec.sysName = "1-1";
    testsupport::EmulatedUsbDevice &device = m_usb->plugIn(spec);
    device.setStatusBytes({0x00, 0x00, 0x00, 0x02});
    // The new device need not be listed at once, so the search is repeated until it is found; only
    // then does index 0 refer to something.
    QTRY_VERIFY_WITH_TIMEOUT(!usb::FindPrinters().empty(), 5000);
    PortKind = PortUsb;
    USBInfor.DeviceIndex = 0;

    MessageRecorder messages;
    QWidget mainWindow;
    mainWindow.setObjectName(QStringLiteral("MainForm"));
    mainWindow.show();
    auto *form = new THardwareStatusForm(&mainWindow);
    form->ApplyLanguage(language);
    form->show();
    const auto label = [form](const char *name) { return form->findChild<QLabel *>(name)->text(); };
    form->findChild<QPushButton *>("StartButton")->click();
    // Byte 3 is the only non-zero byte of the first status, so "02H" shows that an answer has
    // really arrived.
    QTRY_COMPARE_WITH_TIMEOUT(label("Byte3Label"), QStringLiteral("02H"), 5000);
    device.setStatusBytes({0x04, 0x00, 0x35, 0x02});
    QTRY_COMPARE(label("Byte0Label"), QStringLiteral("04H"));
    // Compared without waiting: byte 2 must already be shown once byte 0 of the same answer is.
    QCOMPARE(label("Byte2Label"), QStringLiteral("35H"));

    // The automatic-status query once, then the status bytes by control
    // request on interface 0.
    QCOMPARE(device.written(), (Bytes{0x1D, 0x61, 0xFF}));
    const std::vector<ControlRequest> controls = device.controls();
    // Two different statuses have been shown, and each took at least one request.
    QVERIFY(controls.size() >= 2);
    for (const ControlRequest &c : controls)
        QVERIFY(c == (ControlRequest{0xC1, 0x01, 0x0000, 0x0000, 4}));

    // Unplugged: one failure box, the port closed, the window idle again.
    m_usb->unplug(device);
    QTRY_COMPARE_WITH_TIMEOUT(int(messages.messages().size()), 1, 5000);
    QCOMPARE(messages.messages().front().kind, MessageKind::Error);
    QCOMPARE(messages.messages().front().text, message);
    // The box can be recorded before the poller is gone, so this waits; the handle and the button
    // are checked only afterwards.
    QTRY_VERIFY(form->Poller() == nullptr);
    QCOMPARE(USBInfor.Handle, -1);
    QVERIFY(form->findChild<QPushButton *>("StartButton")->isEnabled());
    // Counted again, because a second box could have followed the one waited for above.
    QCOMPARE(int(messages.messages().size()), 1);
    form->close();
    // Deleting the form also takes it off its parent's list of children, so mainWindow does not
    // delete it a second time.
    delete form;
}

QTEST_MAIN(tst_UsbLibusbStatus)
#include "tst_usb_libusb_status.moc"
