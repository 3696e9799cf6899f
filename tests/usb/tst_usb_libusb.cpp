// The USB interface library's libusb backend against printers emulated with
// umockdev: what libusb sends to the device node (claims, URBs, control
// requests) and what the eight functions make of the device's answers.

#include "EmulatedUsb.h"
#include "QxUsbInt.h"
#include "link/USBUnit.h"
#include "ports/PortDiagnosis.h"

#include <QElapsedTimer>
#include <QtTest>

#include <future>

#include <unistd.h>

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
    UsbDeviceSpec layout;
    layout.sysName = sysName;
    layout.product = product;
    return layout;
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

    void numbersFollowBusPortPathInterface();
    void openRefused_data();
    void openRefused();
    void usblpDetachedOnOpenReattachedOnClose();
    void write_data();
    void write();
    void writeStallClearedAndReported();
    void read_data();
    void read();
    void readLargerThanBuffer();
    void readTimeout_data();
    void readTimeout();
    void controlRequests_data();
    void controlRequests();
    void stalledControlRequestsFail();
    void unplugDuringCall_data();
    void unplugDuringCall();
    void replugFoundBySearch();
    void diagnosisOfDriverHeldInterface();
    void diagnosisOfDeniedNode();

private:
    // Plugs a device in and waits until libusb has taken it in (devices
    // arrive through its hotplug thread): device `number` opens.
    EmulatedUsbDevice &plug(const UsbDeviceSpec &layout, int number = 0)
    {
        EmulatedUsbDevice &device = m_usb->plugIn(layout);
        if (number >= 0)
            waitForDevice(number);
        return device;
    }
    static void waitForDevice(int number)
    {
        QTRY_VERIFY_WITH_TIMEOUT(Open(number).handle > 0, 5000);
    }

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
    if (!m_usb)
        return;
    m_usb->unplugAll();
    // libusb forgets them through its hotplug thread.
    QTRY_COMPARE_WITH_TIMEOUT(Open(0).handle, -1, 5000);
}

void tst_UsbLibusb::numbersFollowBusPortPathInterface()
{
    // Plugged in out of order; the product id tells them apart.
    UsbDeviceSpec bus2 = printer("2-1", 0x0021);
    UsbDeviceSpec composite = printer("1-3", 0x0013); // HID on interface 0, printer on 1
    composite.interfaces = {UsbInterface{{UsbSetting{3, {0x83}}}}, UsbInterface{}};
    UsbDeviceSpec deep = printer("1-2.4", 0x0124);
    UsbDeviceSpec storage = printer("1-2.1", 0x0810);
    storage.interfaces = {UsbInterface{{UsbSetting{8, {0x81, 0x02}}}}};
    UsbDeviceSpec noInFirst = printer("1-1", 0x0011); // setting 0 has no IN endpoint
    noInFirst.interfaces = {UsbInterface{{UsbSetting{7, {0x01}}, UsbSetting{7, {0x82, 0x01}}}}};
    for (const UsbDeviceSpec &layout : {bus2, composite, deep, storage})
        plug(layout, -1);
    EmulatedUsbDevice &alternate = plug(noInFirst, -1);
    waitForDevice(3);

    const auto ids = [] {
        QList<int> found;
        for (int n = 0; n < 8; ++n) {
            const Open open(n);
            found << (open.handle > 0 ? GetPrinterInternalID(open.handle) : -1);
        }
        return found;
    };
    const QList<int> expected{0x0dd40011, 0x0dd40124, 0x0dd40013, 0x0dd40021, -1, -1, -1, -1};
    QCOMPARE(ids(), expected);
    // Its first setting writes only: the printer is used through setting 1.
    const std::vector<std::string> seen = alternate.ioctls();
    QVERIFY(std::count(seen.begin(), seen.end(), "SETINTERFACE 0 1") >= 1);

    // Devices that are no printers change no number.
    UsbDeviceSpec hub = printer("1-2.2", 0x0900);
    hub.interfaces = {UsbInterface{{UsbSetting{9, {0x81}}}}};
    UsbDeviceSpec keyboard = printer("1-2.3", 0x0300); // between two printers in the order
    keyboard.interfaces = {UsbInterface{{UsbSetting{3, {0x81}}}}};
    plug(keyboard, -1);
    plug(hub, -1);
    // A printer after all the others, plugged in last: once libusb has it,
    // it has the two before it too (udev events come in order).
    plug(printer("4-1", 0x0041), 4);
    QList<int> withLast = expected;
    withLast[4] = 0x0dd40041;
    QCOMPARE(ids(), withLast);
}

void tst_UsbLibusb::openRefused_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<bool>("claimedElsewhere");
    QTest::newRow("number 8") << 8 << false;
    QTest::newRow("number -1") << -1 << false;
    QTest::newRow("no printer 1") << 1 << false;
    QTest::newRow("claimed by another program") << 0 << true;
}

void tst_UsbLibusb::openRefused()
{
    QFETCH(int, number);
    QFETCH(bool, claimedElsewhere);
    EmulatedUsbDevice &device = plug(printer("1-1"));
    device.setClaimedElsewhere(claimedElsewhere);
    QCOMPARE(OpenDeviceX(number), -1);
    // A refused open leaves the device free.
    device.setClaimedElsewhere(false);
    const Open open(0);
    QVERIFY(open.handle > 0);
}

void tst_UsbLibusb::usblpDetachedOnOpenReattachedOnClose()
{
    UsbDeviceSpec layout = printer("1-1");
    layout.usblp = true;
    EmulatedUsbDevice &device = plug(layout, -1);
    // The wait for the device opened and closed it once already.
    QTRY_VERIFY_WITH_TIMEOUT(Open(0).handle > 0, 5000);
    const std::size_t before = device.ioctls().size();
    const int handle = OpenDeviceX(0);
    QVERIFY(handle > 0);
    QVERIFY(!device.driverBound());
    CloseDevice(handle);
    QVERIFY(device.driverBound());
    const std::vector<std::string> all = device.ioctls();
    const std::vector<std::string> seen(all.begin() + std::ptrdiff_t(before), all.end());
    const std::vector<std::string> expected{"DISCONNECT_CLAIM 0", "RELEASE 0", "CONNECT 0"};
    QCOMPARE(seen, expected);
}

void tst_UsbLibusb::write_data()
{
    QTest::addColumn<int>("chunk");     // bytes per completion, 0: all at once
    QTest::addColumn<int>("budget");    // bytes taken before NAKs, -1: no limit
    QTest::addColumn<int>("result");
    QTest::addColumn<QList<int>>("urbs"); // lengths of the OUT URBs
    QTest::addColumn<bool>("timesOut");
    QTest::newRow("one URB") << 0 << -1 << 1024 << QList<int>{1024} << false;
    QTest::newRow("short completions") << 300 << -1 << 1024 << QList<int>{1024, 724, 424, 124} << false;
    QTest::newRow("NAK after 300 bytes") << 0 << 300 << 300 << QList<int>{1024} << true;
    QTest::newRow("NAK after 2 completions") << 200 << 400 << 400 << QList<int>{1024, 824, 624} << true;
    QTest::newRow("NAK from the start") << 0 << 0 << -1 << QList<int>{1024} << true;
}

void tst_UsbLibusb::write()
{
    QFETCH(int, chunk);
    QFETCH(int, budget);
    QFETCH(int, result);
    QFETCH(QList<int>, urbs);
    QFETCH(bool, timesOut);
    EmulatedUsbDevice &device = plug(printer("1-1"));
    device.setOutChunk(chunk);
    device.setOutBudget(budget);
    const Open open(0);
    QVERIFY(SetUSBTimeouts(open.handle, 1, 3000));
    const Bytes block = pattern(1024);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(uWrite(open.handle, 0, block.data(), int(block.size())), result);
    const qint64 ms = clock.elapsed();
    // A NAKing device holds the write for the 1 s write time-out, not longer.
    if (timesOut)
        QVERIFY2(ms >= 900 && ms < 2500, qPrintable(QString::number(ms)));
    else
        QVERIFY2(ms < 900, qPrintable(QString::number(ms)));
    const int went = std::max(result, 0);
    QCOMPARE(toBytes(device.written()), toBytes(Bytes(block.begin(), block.begin() + went)));
    QList<int> lengths;
    for (const auto &[endpoint, length] : device.bulkUrbs()) {
        QCOMPARE(endpoint, std::uint8_t(0x02));
        lengths << length;
    }
    QCOMPARE(lengths, urbs);
}

void tst_UsbLibusb::writeStallClearedAndReported()
{
    EmulatedUsbDevice &device = plug(printer("1-1"));
    const Open open(0);
    const Bytes block = pattern(16);
    device.stallNext(0x02);
    QCOMPARE(uWrite(open.handle, 0, block.data(), 16), -1);
    const std::vector<std::string> seen = device.ioctls();
    QVERIFY(std::count(seen.begin(), seen.end(), "CLEAR_HALT 0x02") == 1);
    // Cleared: the next write goes.
    QCOMPARE(uWrite(open.handle, 0, block.data(), 16), 16);
    QCOMPARE(toBytes(device.written()), toBytes(block));
}

void tst_UsbLibusb::read_data()
{
    QTest::addColumn<int>("size");  // one burst from the device
    QTest::addColumn<int>("count"); // asked for
    QTest::addColumn<int>("urb");   // length of the IN URB: whole 64-byte packets
    QTest::newRow("one packet") << 4 << 64 << 64;
    QTest::newRow("part of a packet asked") << 4 << 10 << 64;
    QTest::newRow("several packets") << 150 << 200 << 256;
    QTest::newRow("exactly the packets") << 128 << 128 << 128;
}

void tst_UsbLibusb::read()
{
    QFETCH(int, size);
    QFETCH(int, count);
    QFETCH(int, urb);
    EmulatedUsbDevice &device = plug(printer("1-1"));
    const Open open(0);
    const Bytes burst = pattern(size);
    device.queueIn(burst);
    Bytes buffer(std::size_t(count) + 8, 0xEE);
    QCOMPARE(uRead(open.handle, 1, buffer.data(), count), size);
    QCOMPARE(toBytes(Bytes(buffer.begin(), buffer.begin() + size)), toBytes(burst));
    QCOMPARE(int(buffer[std::size_t(count)]), 0xEE); // nothing past the caller's buffer
    const std::vector<std::pair<std::uint8_t, int>> urbs{{0x81, urb}};
    QCOMPARE(device.bulkUrbs(), urbs);
}

void tst_UsbLibusb::readLargerThanBuffer()
{
    // The device has 100 bytes; the caller takes them 30 at a time. Each
    // transfer asks for a whole packet (64 bytes); what the caller has no
    // room for is kept, in order, and given out before the device is asked again.
    EmulatedUsbDevice &device = plug(printer("1-1"));
    const Open open(0);
    const Bytes burst = pattern(100);
    device.queueIn(burst);
    Bytes got;
    for (const int expected : {30, 30, 4, 30, 6}) {
        std::uint8_t buffer[30];
        QCOMPARE(uRead(open.handle, 1, buffer, 30), expected);
        got.insert(got.end(), buffer, buffer + expected);
    }
    QCOMPARE(toBytes(got), toBytes(burst));
    const std::vector<std::pair<std::uint8_t, int>> urbs{{0x81, 64}, {0x81, 64}};
    QCOMPARE(device.bulkUrbs(), urbs);
}

void tst_UsbLibusb::readTimeout_data()
{
    QTest::addColumn<int>("readMs");
    QTest::newRow("300 ms") << 300;
    QTest::newRow("1200 ms") << 1200;
}

void tst_UsbLibusb::readTimeout()
{
    QFETCH(int, readMs);
    plug(printer("1-1"));
    const Open open(0);
    QVERIFY(SetUSBTimeouts(open.handle, 5, readMs));
    std::uint8_t buffer[8];
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(uRead(open.handle, 1, buffer, 8), 0);
    const qint64 ms = clock.elapsed();
    QVERIFY2(ms >= readMs - 50 && ms < readMs + 1000, qPrintable(QString::number(ms)));
}

void tst_UsbLibusb::controlRequests_data()
{
    QTest::addColumn<bool>("composite"); // the printer is interface 1
    QTest::newRow("printer interface 0") << false;
    QTest::newRow("printer interface 1") << true;
}

void tst_UsbLibusb::controlRequests()
{
    QFETCH(bool, composite);
    UsbDeviceSpec layout = printer("1-1");
    if (composite)
        layout.interfaces = {UsbInterface{{UsbSetting{3, {0x83}}}}, UsbInterface{}};
    const std::uint16_t index = composite ? 1 : 0;
    EmulatedUsbDevice &device = plug(layout);
    const Open open(0);
    device.setStatusBytes({0x12, 0x34, 0x56, 0x78});
    std::uint8_t status[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    int count = -1;
    QVERIFY(GetSpecStatus(open.handle, status, 6, &count) != 0);
    QCOMPARE(count, 4);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(status), 6), QByteArray("\x12\x34\x56\x78\xEE\xEE", 6));
    QVERIFY(SendSpecCommand(open.handle, 0xC0) != 0);
    QVERIFY(SendSpecCommand(open.handle, 0xC1) != 0);
    QCOMPARE(SendSpecCommand(open.handle, 0xC2), 0); // unknown: never sent
    const std::vector<ControlRequest> expected{
        {0xC1, 0x01, 0x0000, index, 4},
        {0x41, 0xC0, 0x0000, index, 0},
        {0x41, 0xC1, 0x0000, index, 0},
    };
    QVERIFY(device.controls() == expected);
}

void tst_UsbLibusb::stalledControlRequestsFail()
{
    EmulatedUsbDevice &device = plug(printer("1-1"));
    const Open open(0);
    std::uint8_t status[4] = {};
    int count = -1;
    device.stallNext(0);
    QCOMPARE(GetSpecStatus(open.handle, status, 4, &count), 0);
    QCOMPARE(count, 0);
    device.stallNext(0);
    QCOMPARE(SendSpecCommand(open.handle, 0xC1), 0);
    // The device stays usable.
    QVERIFY(GetSpecStatus(open.handle, status, 4, &count) != 0);
    QVERIFY(SendSpecCommand(open.handle, 0xC1) != 0);
}

void tst_UsbLibusb::unplugDuringCall_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("failed");
    QTest::newRow("write") << "write" << -1;
    QTest::newRow("read") << "read" << -1;
    QTest::newRow("status") << "status" << 0;
}

void tst_UsbLibusb::unplugDuringCall()
{
    QFETCH(QString, call);
    QFETCH(int, failed);
    EmulatedUsbDevice &device = plug(printer("1-1"));
    device.setOutBudget(0);
    device.setHoldControl(true);
    const int handle = OpenDeviceX(0);
    QVERIFY(handle > 0);
    QVERIFY(SetUSBTimeouts(handle, 3, 3000)); // status requests: 3 s too
    QElapsedTimer clock;
    clock.start();
    std::future<int> result = std::async(std::launch::async, [&] {
        std::uint8_t buffer[64] = {};
        int count = 0;
        if (call == QLatin1String("write"))
            return uWrite(handle, 0, buffer, 64);
        if (call == QLatin1String("read"))
            return uRead(handle, 1, buffer, 64);
        return GetSpecStatus(handle, buffer, 4, &count);
    });
    QTRY_VERIFY(device.urbsInFlight() == 1);
    m_usb->unplug(device);
    QVERIFY2(result.wait_for(std::chrono::seconds(5)) == std::future_status::ready, "the call did not return");
    QCOMPARE(result.get(), failed);
    QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
    clock.restart();
    QCOMPARE(CloseDevice(handle), 1);
    QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
}

void tst_UsbLibusb::replugFoundBySearch()
{
    // A window still holds its handle on the printer when the cable is pulled
    // (its worker has not noticed yet); the printer plugged back in is a new
    // device on the same port and is found all the same.
    EmulatedUsbDevice &device = plug(printer("1-1"));
    const int stale = OpenDeviceX(0);
    QVERIFY(stale > 0);
    m_usb->unplug(device);
    QTRY_VERIFY_WITH_TIMEOUT(veltar::usb::FindPrinters().empty(), 5000);
    plug(printer("1-1"), -1);
    QTRY_COMPARE_WITH_TIMEOUT(veltar::usb::FindPrinters().size(), std::size_t(1), 5000);
    const veltar::usb::FoundPrinter found = veltar::usb::FindPrinters().front();
    QCOMPARE(found.number, 0);
    QCOMPARE(found.internalId, 0x0dd40205);
    const std::uint8_t byte = 0x1B;
    QCOMPARE(uWrite(stale, 0, &byte, 1), -1);
    QCOMPARE(CloseDevice(stale), 1);
}

void tst_UsbLibusb::diagnosisOfDriverHeldInterface()
{
    // usblp holds the interface and cannot be detached (the claim fails).
    UsbDeviceSpec layout = printer("1-1");
    layout.usblp = true;
    EmulatedUsbDevice &device = plug(layout, -1);
    device.setClaimedElsewhere(true);
    QCOMPARE(OpenDeviceX(0), -1);
    const veltar::PortFacts facts = veltar::GatherPortFacts(QStringLiteral("usb:0"), veltar::PortUsb);
    QCOMPARE(facts.usbId, QStringLiteral("0dd4:0205"));
    QCOMPARE(facts.usbDriver, QStringLiteral("usblp"));
    QCOMPARE(facts.mapping.path, QString::fromStdString(device.node()));
    const veltar::BiText text = veltar::DiagnosisText(facts);
    QCOMPARE(text.en, QStringLiteral("The interface of the USB printer 0dd4:0205 is claimed by the kernel driver "
                                     "usblp, which could not be detached. Fix: sudo modprobe -r usblp."));
    QCOMPARE(text.cn, QStringLiteral("USB 打印机 0dd4:0205 的接口被内核驱动 usblp 占用，且无法释放。解决：sudo modprobe -r usblp。"));
}

void tst_UsbLibusb::diagnosisOfDeniedNode()
{
    if (::geteuid() == 0)
        QSKIP("root may open any device node");
    EmulatedUsbDevice &device = plug(printer("1-1"));
    const QString node = QString::fromStdString(m_usb->rootDir() + device.node());
    QVERIFY(QFile::setPermissions(node, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    QCOMPARE(OpenDeviceX(0), -1);
    const veltar::PortFacts facts = veltar::GatherPortFacts(QStringLiteral("usb:0"), veltar::PortUsb);
    QCOMPARE(facts.problem, veltar::PortProblem::NoPermission);
    const veltar::BiText text = veltar::DiagnosisText(facts);
    QVERIFY2(text.en.startsWith(QStringLiteral("Permission denied on the USB printer 0dd4:0205 (%1). Fix: install the "
                                               "udev rule 70-veltar-usb-printer.rules").arg(QString::fromStdString(device.node()))),
             qPrintable(text.en));
}

QTEST_GUILESS_MAIN(tst_UsbLibusb)
#include "tst_usb_libusb.moc"
