// The EEPROM exchange keeps COM1 locked from its first byte to its last: the
// data-length switch closes and reopens the port, and another program that
// tries it in between is told it is busy.

#include "eeprom/EepromExchange.h"
#include "eeprom/SettingsRecord.h"
#include "link/PrinterLink.h"
#include "support/TestSupport.h"

#include <QtTest>

using namespace veltar;
using testsupport::OpenCom1AsAnotherProgram;

class TestExchangeHold : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { setTimeScale(0.04); }
    void cleanupTestCase() { setTimeScale(1.0); }

    void sevenBitExchangeKeepsThePort()
    {
        testsupport::ConfigDir config;
        testsupport::SimPrinter sim;
        sim.printer().setSerialDataBits(7);
        PortKind = PortCom;
        ComInfor.DataBits = 7;

        EepromExchange exchange;
        QVERIFY(exchange.OpenExchange()); // switched to 8 bits: closed and reopened
        QCOMPARE(OpenCom1AsAnotherProgram(), 0);
        std::uint16_t value = 0;
        QVERIFY(exchange.QueryParameter(2, &value));
        // The moment of the switch back between its close and its reopen.
        CloseHandleOfKind(PortCom, ComInfor.Handle);
        ComInfor.Handle = -1;
        QCOMPARE(OpenCom1AsAnotherProgram(), 0);
        exchange.EndExchange();
        exchange.CloseExchange();
        // The printer takes the last switch from its line a moment after the write.
        QTRY_COMPARE(sim.printer().serialDataBits(), 7);

        const auto received = [&] {
            const auto bytes = sim.printer().received(sim::Line::Serial);
            return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
        };
        QTRY_COMPARE(received(), DataLengthSwitch(8) + ParameterQuery(2) + DataLengthSwitch(7));
        // Given back at the end.
        QCOMPARE(OpenCom1AsAnotherProgram(), 1);
    }
};

QTEST_GUILESS_MAIN(TestExchangeHold)
#include "tst_exchangehold.moc"
