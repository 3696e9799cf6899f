// The USB interface library end to end with the virtual printer behind its
// virtual USB devices.

#include "QxUsbInt.h"
#include "support/TestSupport.h"

#include <QtTest>

#include <array>

using Status = std::array<std::uint8_t, 4>;
// Lets a status travel through the test data columns and QFETCH. The alias is needed because the
// comma in the array's template arguments would split the macro's argument.
Q_DECLARE_METATYPE(Status)

namespace {

// Copies the bytes with an explicit length, so zeros inside the data are kept and the result does
// not depend on the source.
QByteArray toBytes(const std::vector<std::uint8_t> &v) { return QByteArray(reinterpret_cast<const char *>(v.data()), qsizetype(v.size())); }
QByteArray toBytes(const Status &s) { return QByteArray(reinterpret_cast<const char *>(s.data()), 4); }
// Borrows the array's memory. With a literal, as in bytesOf("\x0A"), the temporary array lives
// until the end of the full expression, which is long enough for a call's argument but not for a
// stored pointer.
const unsigned char *bytesOf(const QByteArray &b) { return reinterpret_cast<const unsigned char *>(b.constData()); }

// Opens device 0 for the length of a test.
struct OpenDevice {
    // Opening can fail, and a constructor cannot end the test, so the tests check handle > 0
    // before using it. The simulated printer must be started first.
    OpenDevice() : handle(OpenDeviceX(0)) {}
    // Also runs when a failed check returns early from the test, and closes whatever handle holds
    // at that moment.
    ~OpenDevice() { CloseDevice(handle); }
    int handle;
};

} // namespace

// Each test starts its own simulated printer through sim(), talks to it through the library's
// calls, and compares the outcome with the printer's own record. Nothing carries over from one
// data row to the next.
class tst_UsbSim : public QObject {
    Q_OBJECT

private slots:
    // Called after every data row, when the test's locals are already gone; an OpenDevice has
    // therefore closed its handle before the printer disappears.
    void cleanup() { m_sim.reset(); }

    void devicesFoundByNumber_data();
    void devicesFoundByNumber();
    void openDeviceIsNotOpenedTwice();
    void statusBytes_data();
    void statusBytes();
    void specialCommands();
    void writtenBytesReachPrinter_data();
    void writtenBytesReachPrinter();
    void statusQueryAnsweredOnRead_data();
    void statusQueryAnsweredOnRead();
    void droppedLineFailsEveryCall();

private:
    // Replaces any earlier simulator, so a second call within one test would leave references from
    // the first one dangling. Tests call it once and keep the printer reference.
    testsupport::SimPrinter &sim(int usbDevices = 1)
    {
        m_sim = std::make_unique<testsupport::SimPrinter>();
        m_sim->startUsb(usbDevices);
        return *m_sim;
    }

    std::unique_ptr<testsupport::SimPrinter> m_sim;
};

void tst_UsbSim::devicesFoundByNumber_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("one printer") << 1;
    QTest::newRow("three printers") << 3;
}

void tst_UsbSim::devicesFoundByNumber()
{
    QFETCH(int, count);
    sim(count);
    // As the port dialog searches: open, identify, close, for every number.
    for (int n = 0; n < 8; ++n) {
        const int handle = OpenDeviceX(n);
        // With three printers, numbers 0 to 2 must give a positive handle and 3 to 7 must not.
        QVERIFY2((handle > 0) == (n < count), qPrintable(QStringLiteral("device %1 gave %2").arg(n).arg(handle)));
        if (handle > 0)
            QVERIFY(GetPrinterInternalID(handle) != 0);
        CloseDevice(handle);
    }
}

void tst_UsbSim::openDeviceIsNotOpenedTwice()
{
    sim();
    const int first = OpenDeviceX(0);
    QVERIFY(first > 0);
    // The refusal must be exactly -1 while the first handle is still open.
    QCOMPARE(OpenDeviceX(0), -1);
    QCOMPARE(CloseDevice(first), 1);
    // Once closed, the printer takes the next client.
    const int again = OpenDeviceX(0);
    QVERIFY(again > 0);
    // One byte is written to show that the new handle works, not just that it is positive.
    QCOMPARE(uWrite(again, 0, bytesOf("\x0A"), 1), 1);
    CloseDevice(again);
}

void tst_UsbSim::statusBytes_data()
{
    QTest::addColumn<Status>("status");
    QTest::newRow("idle") << Status{0x00, 0x00, 0x00, 0x00};
    QTest::newRow("paper out, presenter jam") << Status{0x0C, 0x04, 0x00, 0x00};
    QTest::newRow("every bit") << Status{0xFF, 0xFF, 0xFF, 0xFF};
}

void tst_UsbSim::statusBytes()
{
    QFETCH(Status, status);
    sim().printer().setStatus(status);
    OpenDevice device;
    QVERIFY(device.handle > 0);
    // Filled with 0xAA so that the zeros of the idle row can only come from the call itself.
    unsigned char buffer[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    int count = 0;
    QVERIFY(GetSpecStatus(device.handle, buffer, 4, &count) != 0);
    QCOMPARE(count, 4);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(buffer), 4), toBytes(status));
}

void tst_UsbSim::specialCommands()
{
    // The sim before the :: is the namespace; the member function of the same name is ignored in
    // that position.
    sim::VirtualPrinter &printer = sim().printer();
    printer.setStatus({0x10, 0x00, 0x00, 0x00}); // cutter error / paper jam
    OpenDevice device;
    QVERIFY(device.handle > 0);

    QVERIFY(SendSpecCommand(device.handle, 0xC1) != 0);
    // Read from the printer without waiting, so the command must have taken effect by the time the
    // call returns. The same bit is then read back over USB.
    QCOMPARE(printer.status()[0] & 0x10, 0);
    unsigned char buffer[4];
    int count = 0;
    QVERIFY(GetSpecStatus(device.handle, buffer, 4, &count) != 0);
    QCOMPARE(buffer[0] & 0x10, 0);

    // Taken just before the command, so the check does not depend on resets that happened earlier.
    const int resets = printer.resetCount();
    QVERIFY(SendSpecCommand(device.handle, 0xC0) != 0);
    QTRY_COMPARE(printer.resetCount(), resets + 1);
    // Special commands travel beside the data: none of their bytes is printed.
    QVERIFY(printer.received(sim::Line::Usb).empty());
}

void tst_UsbSim::writtenBytesReachPrinter_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("line feed") << QByteArray("\x0A");
    QTest::newRow("text and cut") << QByteArray("VELTAR\n\x1B\x69");
    // Letters in a cycle of 26 make a lost or swapped byte visible; the last of the 1024 bytes,
    // index 1023, is 'J'.
    QByteArray block(1024, '\0');
    for (int i = 0; i < block.size(); ++i)
        block[i] = char('A' + i % 26);
    QTest::newRow("download block") << block;
}

void tst_UsbSim::writtenBytesReachPrinter()
{
    QFETCH(QByteArray, data);
    sim::VirtualPrinter &printer = sim().printer();
    OpenDevice device;
    QVERIFY(device.handle > 0);
    QCOMPARE(uWrite(device.handle, 0, bytesOf(data), int(data.size())), int(data.size()));
    // A full count from uWrite does not show that the bytes have arrived, so the test waits for
    // them before comparing.
    QVERIFY(printer.waitForReceived(sim::Line::Usb, std::size_t(data.size()), 5000));
    QCOMPARE(toBytes(printer.received(sim::Line::Usb)), data);
}

void tst_UsbSim::statusQueryAnsweredOnRead_data()
{
    QTest::addColumn<Status>("status");
    QTest::addColumn<int>("room");
    QTest::newRow("console's buffer") << Status{0x12, 0x00, 0x00, 0x0F} << 50000;
    QTest::newRow("exactly four") << Status{0x00, 0x04, 0x01, 0x00} << 4;
}

void tst_UsbSim::statusQueryAnsweredOnRead()
{
    QFETCH(Status, status);
    QFETCH(int, room);
    sim().printer().setStatus(status);
    OpenDevice device;
    QVERIFY(device.handle > 0);
    QCOMPARE(SetUSBTimeouts(device.handle, 20, 900), 1);
    QCOMPARE(uWrite(device.handle, 0, bytesOf("\x1D\x61\xFF"), 3), 3);
    QByteArray buffer(room, '\0');
    const int n = uRead(device.handle, 1, reinterpret_cast<unsigned char *>(buffer.data()), room);
    // The read returns with the four bytes that came, even when the buffer has room for 50000.
    QCOMPARE(n, 4);
    QCOMPARE(buffer.left(4), toBytes(status));
    // Nothing more is waiting: the next read times out empty.
    QCOMPARE(SetUSBTimeouts(device.handle, 20, 50), 1);
    // An empty read gives 0, unlike the -1 of a dead handle.
    QCOMPARE(uRead(device.handle, 1, reinterpret_cast<unsigned char *>(buffer.data()), room), 0);
}

void tst_UsbSim::droppedLineFailsEveryCall()
{
    sim::VirtualPrinter &printer = sim().printer();
    OpenDevice device;
    QVERIFY(device.handle > 0);
    sim::Faults faults;
    faults.lineDropped = true;
    printer.setFaults(faults);
    // The printer notices its dropped line within a moment; from then on the handle is dead.
    QTRY_COMPARE(uWrite(device.handle, 0, bytesOf("\x0A"), 1), -1);
    unsigned char buffer[8];
    // Starts at 7 so that the 0 expected below proves the failing call resets it.
    int count = 7;
    QCOMPARE(uRead(device.handle, 1, buffer, sizeof buffer), -1);
    // The status, special command and id calls report failure as 0, while uWrite and uRead report
    // it as -1.
    QCOMPARE(GetSpecStatus(device.handle, buffer, 4, &count), 0);
    QCOMPARE(count, 0);
    QCOMPARE(SendSpecCommand(device.handle, 0xC1), 0);
    QCOMPARE(GetPrinterInternalID(device.handle), 0);
    // Even with the line back, the old handle stays dead; a new open works.
    printer.setFaults({});
    QCOMPARE(uWrite(device.handle, 0, bytesOf("\x0A"), 1), -1);
    // A dead handle must still be closed, and closing it succeeds.
    QCOMPARE(CloseDevice(device.handle), 1);
    // Stored in the guard, so its destructor closes the new handle and not the old one again.
    device.handle = OpenDeviceX(0);
    QVERIFY(device.handle > 0);
    QCOMPARE(uWrite(device.handle, 0, bytesOf("\x0A"), 1), 1);
}

QTEST_MAIN(tst_UsbSim)
#include "tst_usb_sim.moc"
