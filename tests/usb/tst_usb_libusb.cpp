// The USB interface library's libusb backend against printers emulated with
// umockdev: what libusb sends to the device node (claims, URBs, control
// requests) and what the eight functions make of the device's answers.

#include "EmulatedUsb.h"
#include "QxUsbInt.h"

#include <QElapsedTimer>
#include <QtTest>

#include <future>

using testsupport::Bytes;
using testsupport::ControlRequest;
using testsupport::EmulatedUsb;
using testsupport::EmulatedUsbDevice;
using testsupport::UsbDeviceSpec;
using testsupport::UsbInterface;
using testsupport::UsbSetting;

Q_DECLARE_METATYPE(Bytes)

namespace {

// A printer alone on its device: interface 0, bulk IN 0x81 and OUT 0x02.
UsbDeviceSpec printer(const std::string &sysName, std::uint16_t product = 0x0205)
{
    UsbDeviceSpec spec;
    spec.sysName = sysName;
    spec.product = product;
    return spec;
}

QByteArray toBytes(const Bytes &v) { return QByteArray(reinterpret_cast<const char *>(v.data()), qsizetype(v.size())); }

Bytes pattern(int size)
{
    Bytes b(static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i)
        b[std::size_t(i)] = std::uint8_t(i * 7 + 3);
    return b;
}

// Opens device n for the length of a test.
struct Open {
    explicit Open(int n) : handle(OpenDeviceX(n)) {}
    ~Open() { CloseDevice(handle); }
    int handle;
};

} // namespace

class tst_UsbLibusb : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void enumeration();

private:
    EmulatedUsbDevice &plug(const UsbDeviceSpec &spec) { return m_usb->plugIn(spec); }

    std::unique_ptr<EmulatedUsb> m_usb;
};

void tst_UsbLibusb::initTestCase()
{
    std::string why;
    if (!EmulatedUsb::available(&why))
        QSKIP(why.c_str());
    qunsetenv("VELTAR_VIRTUAL_USB");
    m_usb = std::make_unique<EmulatedUsb>();
}

void tst_UsbLibusb::cleanup()
{
    if (m_usb)
        m_usb->unplugAll();
}

void tst_UsbLibusb::enumeration()
{
    plug(printer("1-1", 0x0001));
    Open open(0);
    QVERIFY(open.handle > 0);
    QCOMPARE(GetPrinterInternalID(open.handle), 0x0dd40001);
}

QTEST_GUILESS_MAIN(tst_UsbLibusb)
#include "tst_usb_libusb.moc"
