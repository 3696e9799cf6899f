// The program's USB paths over the libusb backend, against a printer
// emulated with umockdev: the status window (what reaches the printer, what
// the window shows, the failure box when the printer is unplugged during the
// run) and a file download, byte for byte at the printer.

#include "EmulatedUsb.h"
#include "download/FileTransfer.h"
#include "link/Clock.h"
#include "link/PrinterLink.h"
#include "link/USBUnit.h"
#include "status/HardwareStatus.h"
#include "support/TestSupport.h"
#include "ui/Messages.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace veltar;
using testsupport::Bytes;
using testsupport::ControlRequest;
using testsupport::EmulatedUsb;
using testsupport::UsbDeviceSpec;

class tst_UsbLibusbEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase() { setTimeScale(1.0); }
    void cleanup()
    {
        if (m_usb)
            m_usb->unplugAll();
    }
    void monitoringAndUnplug_data();
    void monitoringAndUnplug();
    void downloadByteExact_data();
    void downloadByteExact();

private:
    std::unique_ptr<EmulatedUsb> m_usb;
};

void tst_UsbLibusbEndToEnd::initTestCase()
{
    std::string why;
    if (!EmulatedUsb::available(&why))
        QSKIP(why.c_str());
    qunsetenv("VELTAR_VIRTUAL_USB");
    m_usb = std::make_unique<EmulatedUsb>();
    setTimeScale(0.1); // the poller's 1000 ms pause -> 100 ms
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
    UsbDeviceSpec layout;
    layout.sysName = "1-1";
    testsupport::EmulatedUsbDevice &device = m_usb->plugIn(layout);
    device.setStatusBytes({0x00, 0x00, 0x00, 0x02});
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
    QCOMPARE(messages.messages().front().kind, MessageKind::Error);
    QCOMPARE(messages.messages().front().text, message);
    QTRY_VERIFY(form->Poller() == nullptr);
    QCOMPARE(USBInfor.Handle, -1);
    QVERIFY(form->findChild<QPushButton *>("StartButton")->isEnabled());
    QCOMPARE(int(messages.messages().size()), 1);
    form->close();
    delete form;
}

void tst_UsbLibusbEndToEnd::downloadByteExact_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("chunk"); // bytes the printer takes per completion, 0: all
    QTest::addColumn<QList<int>>("urbs");
    QTest::newRow("empty file") << qint64(0) << 0 << QList<int>{};
    QTest::newRow("1 byte") << qint64(1) << 0 << QList<int>{1};
    QTest::newRow("1024 bytes") << qint64(1024) << 0 << QList<int>{1024};
    QTest::newRow("2500 bytes") << qint64(2500) << 0 << QList<int>{1024, 1024, 452};
    QTest::newRow("2500 bytes, taken 300 at a time") << qint64(2500) << 300
                                                     << QList<int>{1024, 724, 424, 124, 1024, 724, 424, 124, 452, 152};
}

void tst_UsbLibusbEndToEnd::downloadByteExact()
{
    QFETCH(qint64, size);
    QFETCH(int, chunk);
    QFETCH(QList<int>, urbs);
    testsupport::ConfigDir config;
    UsbDeviceSpec layout;
    layout.sysName = "1-1";
    testsupport::EmulatedUsbDevice &device = m_usb->plugIn(layout);
    device.setOutChunk(chunk);
    QTRY_VERIFY_WITH_TIMEOUT(!usb::FindPrinters().empty(), 5000);
    PortKind = PortUsb;
    USBInfor.DeviceIndex = 0;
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
    const Bytes written = device.written();
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(written.data()), qsizetype(written.size())), data);
    QList<int> lengths;
    for (const auto &[endpoint, length] : device.bulkUrbs())
        lengths << length;
    QCOMPARE(lengths, urbs);
    QCOMPARE(USBInfor.Handle, -1);
}

QTEST_MAIN(tst_UsbLibusbEndToEnd)
#include "tst_usb_libusb_endtoend.moc"
