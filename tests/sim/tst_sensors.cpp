// The virtual printer's sensors as the control commands change them.

#include "sim/ControlCommand.h"
#include "sim/PrinterEngine.h"
#include "sim/Sensors.h"

#include <QtTest>

using namespace sim;

class TestSensors : public QObject {
    Q_OBJECT

private slots:
    void commands_data();
    void commands();
    void markStream();
};

void TestSensors::commands_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("ad");     // the readings afterwards, hex
    QTest::addColumn<int>("paperType");  // parameter 18 afterwards

    // The nine readings of a new printer. Refused commands must leave all of them as they are, so
    // those rows expect this text.
    const QString factory = QStringLiteral("2E 26 7A B4 1E 18 1C 22 41");
    // Sensors count from 1: the third reading changes from 7A to FF and the others stay.
    QTest::newRow("one reading") << "ad 3 ff" << true << "2E 26 FF B4 1E 18 1C 22 41" << 0;
    // With nine values there is no sensor number; the first value is already the first reading.
    QTest::newRow("nine readings") << "ad 0 1 33 80 ff 0 0 0 0" << true << "00 01 33 80 FF 00 00 00 00" << 0;
    QTest::newRow("sensor 10 refused") << "ad 10 ff" << false << factory << 0;
    // Values are hexadecimal, so 100 is 256, one more than a byte holds.
    QTest::newRow("reading beyond a byte refused") << "ad 1 100" << false << factory << 0;
    QTest::newRow("eight readings refused") << "ad 0 1 33 80 ff 0 0 0" << false << factory << 0;
    QTest::newRow("marked paper") << "paper marked" << true << factory << 1;
    QTest::newRow("unknown paper value") << "paper 2" << true << factory << 2;
    QTest::newRow("paper word refused") << "paper glossy" << false << factory << 0;
}

void TestSensors::commands()
{
    QFETCH(QString, line);
    QFETCH(bool, ok);
    QFETCH(QString, ad);
    QFETCH(int, paperType);

    // A new printer for each row, so no row sees another's changes.
    VirtualPrinter printer;
    const ControlResult result = applyControlCommand(printer, line.toStdString());
    QCOMPARE(result.ok, ok);
    const auto readings = printer.adReadings();
    QCOMPARE(QString::fromStdString(hexText(readings.data(), readings.size())), ad);
    QCOMPARE(int(printer.parameter(PaperTypeParameter)), paperType);
}

// A mark at 10 mm with strength C8 reads high in millimetres 10..17 only;
// "mark none" leaves plain paper. The printer answers a calibration with it.
void TestSensors::markStream()
{
    const auto stream = markSampleStream(10, 0xC8);
    // One leading byte and 8 samples for each of 250 mm: 1 + 250 * 8 = 2001.
    QCOMPARE(stream.size(), std::size_t(2001));
    for (int mm = 0; mm < 250; ++mm) {
        // The 1 steps over the leading byte: millimetre 10 covers samples 81 to 88.
        const auto first = stream.begin() + 1 + mm * 8;
        const auto high = *std::max_element(first, first + 8);
        // Checks both directions at once: high inside the mark and not high anywhere outside it.
        QVERIFY2((mm >= 10 && mm < 18) == (high >= 0xC0), qPrintable(QString::number(mm)));
    }
    const auto none = markSampleStream(-1, 0xC8);
    QVERIFY(*std::max_element(none.begin() + 1, none.end()) < 0x40);

    VirtualPrinter printer;
    QVERIFY(applyControlCommand(printer, "mark 10 c8").ok);
    PrinterEngine engine;
    // The engine stands alone here and gets the stream directly, not from the printer above, which
    // only shows that the command is accepted.
    engine.setMarkSamples(stream);
    // The bytes 02 00 are the length, low byte first: two parameter bytes follow, 02 and 07.
    const std::vector<std::uint8_t> calibrate = {0x1D, 0x28, 0x41, 0x02, 0x00, 0x02, 0x07};
    QCOMPARE(engine.feed(Line::Serial, calibrate), stream);
    // Positions run from 0 to 249 mm, so 250 is the first one refused.
    QVERIFY(!applyControlCommand(printer, "mark 250 c8").ok);
}

QTEST_MAIN(TestSensors)
#include "tst_sensors.moc"
