// The link end to end with the virtual printer: COM1 and LPT1 on its
// pseudo-terminals, USB device 0 on its virtual USB bus. What is asserted is
// what reaches the printer and what comes back from it.

#include "link/PrinterLink.h"
#include "support/TestSupport.h"

#include <QtTest>

#include <memory>

using namespace veltar;

namespace {

QByteArray toBytes(const std::vector<std::uint8_t> &v)
{
    return QByteArray(reinterpret_cast<const char *>(v.data()), qsizetype(v.size()));
}
const std::uint8_t *bytesOf(const QByteArray &b) { return reinterpret_cast<const std::uint8_t *>(b.constData()); }

int &handleOf(int kind)
{
    return kind == PortCom ? ComInfor.Handle : kind == PortLpt ? LPTInfor.Handle : USBInfor.Handle;
}

sim::Line lineOf(int kind)
{
    return kind == PortCom ? sim::Line::Serial : kind == PortLpt ? sim::Line::Parallel : sim::Line::Usb;
}

} // namespace

Q_DECLARE_METATYPE(ReceiveMode)

class TestPrinterLinkSim : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<testsupport::ConfigDir> m_config;
    std::unique_ptr<testsupport::SimPrinter> m_sim;

    sim::VirtualPrinter &printer() { return m_sim->printer(); }

    // The port of the kind configured as the port dialog leaves it.
    void configure(int kind)
    {
        PortKind = kind;
        if (kind == PortUsb) {
            m_sim->startUsb(1);
            USBInfor.DeviceIndex = 0;
        }
    }

private slots:
    void init()
    {
        m_config = std::make_unique<testsupport::ConfigDir>(QString());
        // An unpaced line: the printer often answers before the reading call
        // comes, and that answer must still be read.
        m_sim = std::make_unique<testsupport::SimPrinter>();
    }

    void cleanup()
    {
        ClosePrinterPort();
        m_sim.reset();
        m_config.reset();
    }

    void oneShotCommandReachesThePrinter_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("COM") << int(PortCom);
        QTest::newRow("LPT") << int(PortLpt);
        QTest::newRow("USB") << int(PortUsb);
    }

    // Open, write, close at once, as every quick command does: the bytes still
    // arrive whole and unchanged (0A stays 0A on a terminal line).
    void oneShotCommandReachesThePrinter()
    {
        QFETCH(int, kind);
        configure(kind);
        const QByteArray cut("\x1b\x69\x0a", 3);
        QVERIFY(OpenPrinterPort());
        QVERIFY(handleOf(kind) >= 1);
        QVERIFY(SendToPrinter(kind, handleOf(kind), bytesOf(cut), cut.size()));
        ClosePrinterPort();
        QCOMPARE(handleOf(kind), -1);
        QVERIFY(printer().waitForReceived(lineOf(kind), 3, 3000));
        QCOMPARE(toBytes(printer().received(lineOf(kind))), cut);
        QTRY_COMPARE(printer().cutCount(), 1);
    }

    void queryAndReply_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<ReceiveMode>("mode");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("replySize");

        const QByteArray status("\x1d\x61\xff", 3);
        const QByteArray ad("\x10\x04\x30", 3);
        const QByteArray parameter("\x1b\x6a\x01", 3);
        QTest::newRow("COM status, exact") << int(PortCom) << status << ReceiveMode::ExactCount << 4 << 4;
        QTest::newRow("COM AD, whole queue") << int(PortCom) << ad << ReceiveMode::WholeQueue << 9 << 9;
        QTest::newRow("COM parameter, first data") << int(PortCom) << parameter << ReceiveMode::FirstData << 255 << 2;
        QTest::newRow("USB status, exact") << int(PortUsb) << status << ReceiveMode::ExactCount << 4 << 4;
        QTest::newRow("USB parameter, first data") << int(PortUsb) << parameter << ReceiveMode::FirstData << 255 << 2;
    }

    // A query written and its reply read straight after, as the pollers and
    // windows do it.
    void queryAndReply()
    {
        QFETCH(int, kind);
        QFETCH(QByteArray, query);
        QFETCH(ReceiveMode, mode);
        QFETCH(int, count);
        QFETCH(int, replySize);
        configure(kind);
        printer().setStatus({0x12, 0x00, 0x40, 0x0f});
        printer().setAdReadings({1, 2, 3, 4, 5, 6, 7, 8, 9});
        printer().setParameter(1, 0x0234);

        QVERIFY(OpenPrinterPort());
        QVERIFY(SendToPrinter(kind, handleOf(kind), bytesOf(query), query.size()));
        QByteArray buffer(count, '\0');
        QVERIFY(ReceiveFromPrinter(kind, handleOf(kind), reinterpret_cast<std::uint8_t *>(buffer.data()), 3000,
                                   count, mode));

        QByteArray expected;
        if (query.startsWith('\x1d'))
            expected = QByteArray("\x12\x00\x40\x0f", 4);
        else if (query.startsWith('\x10'))
            expected = QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9);
        else
            expected = QByteArray("\x34\x02", 2);
        QCOMPARE(expected.size(), replySize);
        QCOMPARE(buffer.left(replySize), expected);
    }

    void statusQueryPending_data()
    {
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<bool>("pending");
        QTest::newRow("status query") << QByteArray("\x1d\x61\xff", 3) << true;
        QTest::newRow("inside other bytes") << QByteArray("\x1b\x40\x1d\x61\x01", 5) << true;
        QTest::newRow("zero byte before it") << QByteArray("\x0a\x00\x1d\x61\xff", 5) << false;
        QTest::newRow("zero byte after it") << QByteArray("\x1d\x61\x00\x0a", 4) << true;
        QTest::newRow("typed text") << QByteArray("#$1d#$61#$ff") << true;
        QTest::newRow("typed text, upper case") << QByteArray("#$1D#$61") << false;
        QTest::newRow("bytes split by a zero") << QByteArray("\x1d\x00\x61", 3) << false;
        QTest::newRow("reversed") << QByteArray("\x61\x1d", 2) << false;
        QTest::newRow("feed") << QByteArray("\x0a", 1) << false;
    }

    // Every USB write sets the flag from its block, and the block itself goes
    // to the printer unchanged.
    void statusQueryPending()
    {
        QFETCH(QByteArray, block);
        QFETCH(bool, pending);
        configure(PortUsb);
        QVERIFY(OpenPrinterPort());
        StatusQueryPending = !pending;
        QVERIFY(SendToPrinter(PortUsb, USBInfor.Handle, bytesOf(block), block.size()));
        QCOMPARE(StatusQueryPending.load(), pending);
        QVERIFY(printer().waitForReceived(sim::Line::Usb, std::size_t(block.size()), 3000));
        QCOMPARE(toBytes(printer().received(sim::Line::Usb)), block);
    }

    // Only what the block holds up to count decides, not what lies beyond it.
    void statusQueryPendingLooksOnlyAtCount()
    {
        configure(PortUsb);
        QVERIFY(OpenPrinterPort());
        const QByteArray block("\x0a\x1d\x61", 3);
        StatusQueryPending = true;
        QVERIFY(SendToPrinter(PortUsb, USBInfor.Handle, bytesOf(block), 2));
        QCOMPARE(StatusQueryPending.load(), false);
    }

    void droppedUsbLineFailsTheWrite()
    {
        configure(PortUsb);
        QVERIFY(OpenPrinterPort());
        sim::Faults faults;
        faults.lineDropped = true;
        printer().setFaults(faults);
        const QByteArray feed("\x0a", 1);
        QVERIFY(!SendToPrinter(PortUsb, USBInfor.Handle, bytesOf(feed), 1));
    }

    void silentPrinterGivesNoReply_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("COM") << int(PortCom);
        QTest::newRow("USB") << int(PortUsb);
    }

    void silentPrinterGivesNoReply()
    {
        QFETCH(int, kind);
        configure(kind);
        sim::Faults faults;
        faults.silent = true;
        printer().setFaults(faults);
        QVERIFY(OpenPrinterPort());
        const QByteArray status("\x1d\x61\xff", 3);
        QVERIFY(SendToPrinter(kind, handleOf(kind), bytesOf(status), status.size()));
        std::uint8_t reply[4];
        QVERIFY(!ReceiveFromPrinter(kind, handleOf(kind), reply, 300, 4, ReceiveMode::ExactCount));
    }

    void clearToSendOnTheVirtualLine()
    {
        // The download asks on a closed port before each block.
        QVERIFY(IsComClearToSend(QStringLiteral("COM1")));
        PortKind = PortCom;
        QVERIFY(OpenPrinterPort());
        ClosePrinterPort();
        QVERIFY(IsComClearToSend(QStringLiteral("COM1")));
    }
};

QTEST_MAIN(TestPrinterLinkSim)
#include "tst_printerlink_sim.moc"
