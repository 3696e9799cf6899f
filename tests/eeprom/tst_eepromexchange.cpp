// Get and Save of the EEPROM settings against the virtual printer on COM1
// (a pseudo-terminal) and on virtual USB; time constants shortened through
// the link's time scale.

#include "eeprom/EepromExchange.h"
#include "eeprom/SettingsRecord.h"
#include "link/PrinterLink.h"
#include "support/StubDevices.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QtTest>

#include <mutex>

using namespace veltar;
using testsupport::ConfigDir;
using testsupport::SimPrinter;

using Parameters = QMap<int, int>;
using Shown = QMap<QString, QString>;

namespace {

// 5000 ms -> 1 s: the virtual printer answers each query within a second
// even on a loaded machine (200 ms were too few there).
constexpr double Scale = 0.2;

// Everything the printer has taken from the serial line so far, not just the latest exchange, so a
// test that looks at a later exchange has to subtract what came before. The QByteArray constructor
// copies the bytes, so the result stays valid after the local buffer is gone.
QByteArray received(SimPrinter &sim)
{
    const auto bytes = sim.printer().received(sim::Line::Serial);
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// The table's defaults alone do not pass the input check of a save
// (saveStopsAtInputCheckWithoutOpening() relies on that), so tests that want a save to go through
// start from here. The keys are field names, and AotoSpeed must be spelled exactly so.
SettingsValues validValues(const ModelTable &table)
{
    SettingsValues v = DefaultValues(table);
    v["FeedLine"] = "100";
    v["AotoSpeed"] = "60";
    return v;
}

} // namespace

// The tests share global link settings (PortKind, ComInfor, USBInfor) and the global time scale.
// Each test builds its own virtual printer and exchange, drives them through GetSettings(),
// SaveSettings() or the single exchange calls, and then compares three things: the outcome's text,
// the printer's parameters and the raw bytes on the line.
class TestEepromExchange : public QObject {
    Q_OBJECT

private slots:
    // The scale is process-wide and stays in force for all tests, so limits below are written as
    // scaledMs(5000), which is 1000 ms at 0.2, and not as plain numbers.
    void initTestCase() { setTimeScale(Scale); }
    void cleanupTestCase() { setTimeScale(1.0); }

    // Qt Test runs this before each test function and again before each data row, so no row
    // inherits the configuration of the one before. PortKind is set back to COM because the USB
    // tests leave it at PortUsb.
    void init()
    {
        m_config = std::make_unique<ConfigDir>();
        PortKind = PortCom;
    }
    void cleanup() { m_config.reset(); }

    // Reply rules of a Get: each row sets printer parameters and names what the window shows.
    void getAppliesReplies_data()
    {
        // Parameters holds printer parameter numbers and raw 16-bit values laid over the factory
        // state. Shown lists just the fields a row cares about; fields it leaves out are not
        // compared.
        QTest::addColumn<int>("model");
        QTest::addColumn<Parameters>("parameters");
        QTest::addColumn<QString>("result");
        QTest::addColumn<Shown>("shown");
        QTest::addColumn<QString>("state");

        QTest::newRow("W904II factory")
            << 1 << Parameters{} << "Get settings from printer successfully."
            << Shown{{"cboComBaudRate", "38400"}, {"edtPrintSpeed", "150"},
                                      {"edtPrintDarkness", "110"}, {"FeedLine", "100"}, {"WaitTime", "10"},
                                      {"AutoTime", "200"}, {"AotoSpeed", "60"}, {"chkAlarmOnPaperNearEnd", "1"}}
            << "Printer state: Normal.";
        // Parameter 184 packs two times into one word: 0x0503 gives the low byte 3 as light time
        // and the high byte 5 as extinct time. saveOfP422HasTwentyOneRecords() checks the same
        // packing in the other direction.
        QTest::newRow("P422 factory with LED times")
            << 2 << Parameters{{184, 0x0503}, {183, 0x07FF}} << "Get settings from printer successfully."
            << Shown{{"edtLightTime", "3"}, {"edtExtinctTime", "5"},
                                      {"rgLEDcontrolmode", "Non-Driver Control"}}
            << "Printer state: Normal.";
        // Words of 0xFFFF in the three serial parameters are no error: they read as 8 data bits, 2
        // stop bits and even parity, and the Get succeeds.
        QTest::newRow("FF FF serial settings")
            << 1 << Parameters{{23, 0xFFFF}, {25, 0xFFFF}, {27, 0xFFFF}} << "Get settings from printer successfully."
            << Shown{{"cboComDataBits", "8"}, {"cboComStopBits", "2"}, {"cboComParity", "Even"}}
            << "Printer state: Normal.";
        // A speed outside what the window can show becomes -1 without ending the Get. AotoSpeed is
        // listed to prove that later parameters were still read.
        QTest::newRow("speed 200 shows -1 and goes on")
            << 1 << Parameters{{6, 200}} << "Get settings from printer successfully."
            << Shown{{"edtPrintSpeed", "-1"}, {"AotoSpeed", "60"}}
            << "Printer state: light motor load.";
        // The darkness 111 is one above the factory value 110, which still counts as normal in the
        // first row, so this row sits right at the edge of the heavy load message. Both remarks
        // are joined with a comma.
        QTest::newRow("speed 100, darkness 111")
            << 1 << Parameters{{6, 100}, {2, 111}} << "Get settings from printer successfully."
            << Shown{} << "Printer state: light motor load, heavy TPH load.";
        // A failing query ends the Get where it stands. Baud rate and speed came before the
        // darkness and keep the values read (1 is 19200, and 90), while FeedLine comes after it
        // and stays at the default 0 instead of the factory 100. The state line ends in a comma
        // because its darkness part was never added.
        QTest::newRow("darkness 0 ends the Get")
            << 1 << Parameters{{6, 90}, {22, 1}, {2, 0}} << "Fail to get print darkness!"
            << Shown{{"edtPrintSpeed", "90"}, {"cboComBaudRate", "19200"}, {"FeedLine", "0"}}
            << "Printer state: light motor load,";
        QTest::newRow("baud 7 is 115200") << 1 << Parameters{{22, 7}} << "Get settings from printer successfully."
                                          << Shown{{"cboComBaudRate", "115200"}}
                                          << "Printer state: Normal.";
        // The baud rate is the first parameter asked for, so nothing else has been read when it
        // fails: the field keeps its default and the state line has no remark after the colon.
        QTest::newRow("baud 5 fails") << 1 << Parameters{{22, 5}} << "Fail to get COM's baud rate!"
                                      << Shown{{"cboComBaudRate", "38400"}} << "Printer state:";
        // A flow control value without a matching choice clears the selection and still counts as
        // success, unlike an unknown baud rate or LED mode.
        QTest::newRow("flow control 1: no selection")
            << 1 << Parameters{{65, 1}} << "Get settings from printer successfully."
            << Shown{{"cboComFlowControl", ""}} << "Printer state: Normal.";
        // The LED mode is read after speed and darkness, so the state line is already complete
        // although the Get fails.
        QTest::newRow("LED mode 2 fails") << 2 << Parameters{{183, 2}} << "Fail to get LED control mode!"
                                          << Shown{{"edtLightTime", "1"}} << "Printer state: Normal.";
    }
    void getAppliesReplies()
    {
        QFETCH(int, model);
        QFETCH(Parameters, parameters);
        QFETCH(QString, result);
        QFETCH(Shown, shown);
        QFETCH(QString, state);
        SimPrinter sim(model == 2 ? sim::Model::P422 : sim::Model::W904II);
        // The parameters must be in place before GetSettings() runs, since it reads them straight
        // from the printer.
        for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
            sim.printer().setParameter(it.key(), static_cast<std::uint16_t>(it.value()));
        const ModelTable &table = *ModelTableFor(model);
        // Starting from the defaults makes it visible which fields a broken-off Get did not reach.
        SettingsValues values = DefaultValues(table);
        EepromExchange exchange;
        const ExchangeOutcome out = GetSettings(table, exchange, values);
        QVERIFY(out.opened);
        QCOMPARE(out.resultLine.text, result);
        // The colour follows success: window text for a finished Get, red for one that failed. The
        // rows therefore need no column for it.
        QCOMPARE(out.resultLine.colour, out.succeeded ? LineColour::WindowText : LineColour::Red);
        QCOMPARE(out.stateLine.text, state);
        for (auto it = shown.cbegin(); it != shown.cend(); ++it)
            QCOMPARE(values.value(it.key()), it.value());
        QCOMPARE(ComInfor.Handle, -1); // closed after the exchange
    }

    // The Get gives up at the first query that gets no answer instead of trying the remaining
    // ones. At scale 0.2 the elapsed time has to be at least 1000 ms, so the limit was really
    // waited out, and below 2500 ms, which leaves room for a loaded machine.
    void silentPrinterCostsOneTimeLimit()
    {
        SimPrinter sim;
        sim.printer().setFaults({.silent = true});
        const ModelTable &table = *ModelTableFor(1);
        SettingsValues values = DefaultValues(table);
        EepromExchange exchange;
        QElapsedTimer timer;
        timer.start();
        const ExchangeOutcome out = GetSettings(table, exchange, values);
        QCOMPARE(out.resultLine.text, QStringLiteral("Fail to get COM's baud rate!"));
        QVERIFY(timer.elapsed() >= scaledMs(5000));
        QVERIFY(timer.elapsed() < 2 * scaledMs(5000) + 500);
    }

    // A parameter is a 16-bit word, so a reply that is one byte short must be refused and not
    // taken as a small number.
    void oneByteReplyFails()
    {
        SimPrinter sim;
        sim.printer().setFaults({.answerShortBy = 1});
        EepromExchange exchange;
        QVERIFY(exchange.OpenExchange());
        std::uint16_t value = 0;
        QVERIFY(!exchange.QueryParameter(2, &value));
        exchange.EndExchange();
        exchange.CloseExchange();
    }

    void noSwitchAtEightBits()
    {
        SimPrinter sim;
        const ModelTable &table = *ModelTableFor(1);
        SettingsValues values = DefaultValues(table);
        EepromExchange exchange;
        GetSettings(table, exchange, values);
        // Only the first seven bytes of the switch are looked for, so a match does not depend on
        // how the command ends.
        QVERIFY(!received(sim).contains(DataLengthSwitch(8).left(7)));
        // The W904II table has 19 parameters and a query takes three bytes, so 57 bytes in all
        // leave no room for any other command on the line.
        QCOMPARE(received(sim).size(), 19 * 3);
    }

    // Save: one block of records, later one line feed, and nothing after it.
    void saveWritesOneBlockThenLineFeed()
    {
        SimPrinter sim;
        // One piece of data as the printer received it, with its arrival time on the clock started
        // below. Piece borders depend on how the line delivers the bytes, so the checks work with
        // running totals.
        struct Chunk {
            qint64 at;
            QByteArray bytes;
        };
        // The observer runs on the printer's thread while the test reads the list, so both sides
        // take this lock.
        std::mutex mutex;
        std::vector<Chunk> chunks;
        QElapsedTimer clock;
        clock.start();
        sim.printer().setObserver([&](const sim::Event &e) {
            if (e.kind != sim::Event::Received)
                return;
            std::lock_guard lock(mutex);
            chunks.push_back({clock.elapsed(), QByteArray(reinterpret_cast<const char *>(e.bytes.data()),
                                                          static_cast<qsizetype>(e.bytes.size()))});
        });
        const ModelTable &table = *ModelTableFor(1);
        SettingsValues values = validValues(table);
        values["edtPrintDarkness"] = "150";
        // The field takes more than 16 bits hold, and the record carries the value modulo 65536:
        // 65555 - 65536 = 19, which is what parameter 43 must read at the end.
        values["FeedLine"] = "65555";
        EepromExchange exchange;
        const qint64 saveStart = clock.elapsed();
        const ExchangeOutcome out = SaveSettings(table, exchange, values);
        // 19 records of 9 bytes make 171, and the line feed makes 172. SaveSettings() can return
        // before the printer has taken the last bytes off the line, hence the wait.
        QVERIFY(sim.printer().waitForReceived(sim::Line::Serial, 172, 3000));
        // The observer hears of a chunk a moment after the log has it.
        const auto observed = [&] {
            std::lock_guard lock(mutex);
            qsizetype total = 0;
            for (const auto &c : chunks)
                total += c.bytes.size();
            return total;
        };
        QTRY_COMPARE(observed(), qsizetype(172));
        // The observer refers to the local clock, mutex and list. The printer object was declared
        // before them and is destroyed after them, so the observer is taken off before they go,
        // and the list can then be read without the lock.
        sim.printer().setObserver({});
        QCOMPARE(out.resultLine.text, QStringLiteral("Save settings to printer successfully."));
        QCOMPARE(out.information->en, QStringLiteral("After feeding paper,Please turn off the printer and turn it on!"));
        QCOMPARE(exchange.SendBuffer().size(), 171);

        const QByteArray all = received(sim);
        QCOMPARE(all.left(171), exchange.SendBuffer());
        QCOMPARE(all.mid(171, 1), QByteArray("\x0A"));
        QCOMPARE(all.size(), 172); // no read-back: the printer is feeding paper and waits to be restarted
        QCOMPARE(out.written.size(), size_t(19));
        // The line feed came one post-save wait after the block.
        qint64 blockEnd = -1, feedAt = -1;
        qsizetype count = 0;
        for (const auto &c : chunks) {
            count += c.bytes.size();
            // The total has to stop at exactly 171 for the end of the block to be noted. If the
            // line feed arrived in the same piece as the last record, the total would jump from
            // below 171 to 172, blockEnd would stay -1 and the check after the loop would fail.
            if (count == 171)
                blockEnd = c.at;
            if (count >= 172 && feedAt < 0)
                feedAt = c.at;
        }
        QVERIFY(blockEnd >= 0 && feedAt >= 0);
        // The printer hears of the block when its thread gets to it, on a
        // loaded machine some tens of milliseconds after the write (the line
        // feed then seems nearer the block than it was); the whole wait lies
        // between the save's start and the line feed.
        QVERIFY2(feedAt - saveStart >= scaledMs(5000), qPrintable(QString::number(feedAt - saveStart)));
        // Half the wait, 500 ms at this scale, is enough here to show that the line feed did not
        // follow directly. The full wait is measured from the start of the save above.
        QVERIFY2(feedAt - blockEnd >= scaledMs(5000) / 2, qPrintable(QString::number(feedAt - blockEnd)));

        QCOMPARE(sim.printer().parameter(2), std::uint16_t(150));
        QCOMPARE(sim.printer().parameter(43), std::uint16_t(19));
        // The save rates the values it has just written: a darkness of 150 is above the normal
        // range, as in the Get rows, and the remark is shown in olive and not in the red of a
        // failure.
        QCOMPARE(out.stateLine.text, QStringLiteral("Printer state: heavy TPH load."));
        QCOMPARE(out.stateLine.colour, LineColour::Olive);
    }

    // The P422 has two records more than the W904II, for the LED settings. Light time 7 and
    // extinct time 2 travel in one word, 2 * 256 + 7 = 519, with the extinct time in the high
    // byte.
    void saveOfP422HasTwentyOneRecords()
    {
        SimPrinter sim(sim::Model::P422);
        const ModelTable &table = *ModelTableFor(2);
        SettingsValues values = validValues(table);
        values["edtLightTime"] = "7";
        values["edtExtinctTime"] = "2";
        EepromExchange exchange;
        QVERIFY(SaveSettings(table, exchange, values).succeeded);
        QCOMPARE(exchange.SendBuffer().size(), 21 * 9);
        QCOMPARE(sim.printer().parameter(184), std::uint16_t(2 * 256 + 7));
    }

    // The defaults fail the input check, which runs before the port is opened. The outcome then
    // carries checkFailure, opened stays false, and the printer receives no byte.
    void saveStopsAtInputCheckWithoutOpening()
    {
        SimPrinter sim;
        const ModelTable &table = *ModelTableFor(1);
        EepromExchange exchange;
        const ExchangeOutcome out = SaveSettings(table, exchange, DefaultValues(table));
        QCOMPARE(out.checkFailure->en, QStringLiteral("The input of feed line in mark mode is invalid!"));
        QVERIFY(!out.opened);
        QVERIFY(received(sim).isEmpty());
    }

    // A cancel that comes before the exchange opens (a signal just after the
    // command made it) stays: nothing is opened, nothing reaches the printer.
    // One before the block of records keeps the block back.
    void cancelBeforeTheWriteStays()
    {
        SimPrinter sim;
        const ModelTable &table = *ModelTableFor(1);
        EepromExchange exchange;
        exchange.cancel();
        const ExchangeOutcome out = SaveSettings(table, exchange, validValues(table));
        QVERIFY(!out.opened);
        QVERIFY(!out.succeeded);
        // The cancel outlives the SaveSettings() call: the same exchange object still refuses to
        // open, so a cancelled exchange cannot be used again by simply opening it.
        QVERIFY(!exchange.OpenExchange());
        QVERIFY(!exchange.LinkOpen());
        // A cancel between the open and the block keeps the block back.
        EepromExchange opened;
        QVERIFY(opened.OpenExchange());
        // The steps of a save done by hand, to place the cancel between collecting the records and
        // sending them. Collecting does not write: the record for parameter 6 stays in the buffer.
        opened.BeginRecords();
        opened.AddRecord(6, 90);
        opened.cancel();
        QVERIFY(!opened.SendRecords());
        opened.EndExchange();
        opened.CloseExchange();
        // The wait is expected to run out. Had either exchange sent a single byte within the 300
        // ms, it would return true and the test would fail.
        QVERIFY(!sim.printer().waitForReceived(sim::Line::Serial, 1, 300));
    }

    // A save reports success without asking the printer again, even a printer
    // that then keeps silent; the read-back is there for those who ask for it.
    void verifyAfterSave_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("fragment");
        QTest::addColumn<int>("queries");
        // A full match reports no record, so number is -1 and the fragment is empty, and every
        // record was asked for once: 19 here, 21 for the P422.
        QTest::newRow("W904II verified") << 1 << "" << int(VerifyOutcome::Verified) << -1 << "" << 19;
        QTest::newRow("P422 verified") << 2 << "" << int(VerifyOutcome::Verified) << -1 << "" << 21;
        // Garbled replies: the first record already reads back as another value.
        QTest::newRow("mismatch") << 1 << "garble" << int(VerifyOutcome::Mismatch) << 22 << " COM's baud rate," << 1;
        // Silence is told apart from a wrong value by its own result. Both stop at the first
        // record, parameter 22, after one query.
        QTest::newRow("silent printer") << 1 << "silent" << int(VerifyOutcome::NoAnswer) << 22 << " COM's baud rate," << 1;
        // A record without a Save fragment is named by its Get fragment.
        QTest::newRow("FeedLine kept its old value")
            << 1 << "feedline" << int(VerifyOutcome::Mismatch) << 43 << " FeedLineInMark flag," << 16;
    }
    void verifyAfterSave()
    {
        QFETCH(int, model);
        QFETCH(QString, fault);
        QFETCH(int, result);
        QFETCH(int, number);
        QFETCH(QString, fragment);
        QFETCH(int, queries);
        SimPrinter sim(model == 1 ? sim::Model::W904II : sim::Model::P422);
        const ModelTable &table = *ModelTableFor(model);
        EepromExchange exchange;
        const ExchangeOutcome saved = SaveSettings(table, exchange, validValues(table));
        QCOMPARE(saved.resultLine.text, QStringLiteral("Save settings to printer successfully."));
        QCOMPARE(saved.resultLine.colour, LineColour::WindowText);
        QVERIFY(saved.succeeded);
        QVERIFY(saved.information);
        const qsizetype sent = exchange.SendBuffer().size() + 1; // the block and the line feed
        // The whole save must have arrived before the printer is changed. Otherwise the records
        // still on the line could overwrite parameter 43 after the test had set it to 7, and the
        // mismatch would vanish.
        QVERIFY(sim.printer().waitForReceived(sim::Line::Serial, size_t(sent), 3000));
        if (fault == QLatin1String("garble"))
            sim.printer().setFaults({.garble = true});
        else if (fault == QLatin1String("silent"))
            sim.printer().setFaults({.silent = true});
        else if (fault == QLatin1String("feedline"))
            sim.printer().setParameter(43, 7);

        // The read-back opens and closes the port itself and compares with the records the save
        // reported as written, not with the window's fields. For the feedline row it finds 7 where
        // 100 was written, at the 16th record.
        const VerifyOutcome out = VerifySettings(table, exchange, saved.written);
        QCOMPARE(int(out.result), result);
        QCOMPARE(out.number, number);
        QCOMPARE(out.fragment, fragment);
        // The log still holds the save, so its length is taken off first. The rest counts the
        // queries at three bytes each, which shows where the read-back stopped.
        QCOMPARE(received(sim).size() - sent, qsizetype(3 * queries));
        QCOMPARE(ComInfor.Handle, -1);
    }

    // This device can be opened but refuses the data. The save therefore reports opened together
    // with a failure text, gives no advice to restart the printer, and still releases the USB
    // handle.
    void failedBlockWriteOverUsb()
    {
        testsupport::RefusingUsbPrinter usb;
        QVERIFY(usb.isValid());
        PortKind = PortUsb;
        USBInfor.DeviceIndex = 0;
        const ModelTable &table = *ModelTableFor(1);
        EepromExchange exchange;
        const ExchangeOutcome out = SaveSettings(table, exchange, validValues(table));
        QVERIFY(out.opened);
        QCOMPARE(out.resultLine.text, QStringLiteral("Fail to save Set printer error!"));
        QVERIFY(!out.information);
        QCOMPARE(USBInfor.Handle, -1);
    }

    void getOverUsb()
    {
        SimPrinter sim(sim::Model::P422);
        // The USB side is started with one device, which the index 0 below selects. PortKind has
        // to be switched as well, or the Get would go to the COM port.
        sim.startUsb(1);
        PortKind = PortUsb;
        USBInfor.DeviceIndex = 0;
        sim.printer().setParameter(2, 99);
        const ModelTable &table = *ModelTableFor(2);
        SettingsValues values = DefaultValues(table);
        EepromExchange exchange;
        QVERIFY(GetSettings(table, exchange, values).succeeded);
        QCOMPARE(values.value("edtPrintDarkness"), QStringLiteral("99"));
    }

    void openFailure()
    {
        ComInfor.PortName = QStringLiteral("COM8");
        // The variable maps COM8 to a path that does not exist, so opening fails whatever ports
        // the machine has. It is removed at the end because the environment lasts for the whole
        // process.
        qputenv("VELTAR_PORT_COM8", "/nonexistent/tty");
        const ModelTable &table = *ModelTableFor(1);
        SettingsValues values = DefaultValues(table);
        EepromExchange exchange;
        QVERIFY(!GetSettings(table, exchange, values).opened);
        // The text is fetched without arguments, so the port name in it comes from the current
        // settings and not from the failed call.
        QCOMPARE(OpenFailedText().en, QStringLiteral("Can't open COM8 port!"));
        qunsetenv("VELTAR_PORT_COM8");
    }

    // The virtual printer at 7 data bits: a query without the switch reads a wrong value.
    void sevenBitLineMasksReplies()
    {
        SimPrinter sim;
        sim.printer().setSerialDataBits(7);
        sim.printer().setParameter(2, 150);
        EepromExchange exchange;
        QVERIFY(exchange.OpenExchange()); // ComInfor at 8 bits: no switch
        std::uint16_t value = 0;
        QVERIFY(exchange.QueryParameter(2, &value));
        // 150 is 128 + 22, and the seven-bit line drops the 128. The query itself succeeds, since
        // a masked reply has the right length and cannot be recognised as wrong.
        QCOMPARE(value, std::uint16_t(22));
        // The host's bytes lose their eighth bit too: a query of 184 asks for 56.
        exchange.QueryParameter(184, &value);
        QVERIFY(received(sim).endsWith(ParameterQuery(56)));
        exchange.CloseExchange();
    }

    // With 7 data bits configured every exchange runs between a switch to 8 and one back to 7.
    void sevenDataBitsWrapTheExchange_data()
    {
        QTest::addColumn<bool>("failQuery");
        QTest::newRow("successful Get") << false;
        QTest::newRow("failed query") << true;
    }
    void sevenDataBitsWrapTheExchange()
    {
        QFETCH(bool, failQuery);
        SimPrinter sim;
        sim.printer().setSerialDataBits(7);
        sim.printer().setParameter(2, 150);
        // Baud value 5 makes the very first query fail, the earliest point at which a Get can
        // break off after the switch to 8 bits.
        if (failQuery)
            sim.printer().setParameter(22, 5);
        ComInfor.DataBits = 7;
        const ModelTable &table = *ModelTableFor(1);
        SettingsValues values = DefaultValues(table);
        EepromExchange exchange;
        const ExchangeOutcome out = GetSettings(table, exchange, values);
        QVERIFY(out.opened);
        // The printer takes the switch back from its line a moment after the write.
        QTRY_VERIFY(received(sim).endsWith(DataLengthSwitch(7)));
        const QByteArray all = received(sim);
        QVERIFY2(all.startsWith(DataLengthSwitch(8)), all.toHex(' ').constData());
        QTRY_COMPARE(sim.printer().serialDataBits(), 7);
        if (failQuery) {
            QCOMPARE(out.resultLine.text, QStringLiteral("Fail to get COM's baud rate!"));
        } else {
            QVERIFY(out.succeeded);
            // The value arrives whole, where the same printer without the switch answers 22 in
            // sevenBitLineMasksReplies(). So the queries really ran at 8 bits.
            QCOMPARE(values.value("edtPrintDarkness"), QStringLiteral("150"));
        }
    }

private:
    // Made by init() and destroyed by cleanup(), so it lives exactly as long as one test function
    // or data row.
    std::unique_ptr<ConfigDir> m_config;
};

// No widgets are used here, so a QCoreApplication is enough and the tests run without a display.
QTEST_GUILESS_MAIN(TestEepromExchange)
#include "tst_eepromexchange.moc"
