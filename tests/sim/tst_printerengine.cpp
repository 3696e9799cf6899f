// The printer's protocol without any line: command bytes in, reply bytes and
// state out.

#include "link/Keys.h"
#include "sim/PrinterEngine.h"

#include "support/TestSupport.h"

#include <QtTest>

using sim::Line;
using sim::Model;
using sim::PrinterEngine;

namespace {

using testsupport::bytes;

// Copies the array's raw bytes with an explicit size, so zero bytes inside a key survive; the
// result does not depend on the array afterwards.
QByteArray key(const auto &array)
{
    return QByteArray(reinterpret_cast<const char *>(array.data()), static_cast<int>(array.size()));
}

// Builds one parameter write: two command bytes, the key, the value low byte first, and the
// parameter number last. With a four-byte key that makes 9 bytes; writeRecord(6, 80) ends in 50 00
// 06. The key can be replaced so that a test can send a record of the right shape that must be
// refused.
QByteArray writeRecord(int number, int value, const QByteArray &writeKey = key(veltar::EepromWriteKey))
{
    return bytes({0x1B, 0x73}) + writeKey + bytes({value & 0xFF, (value >> 8) & 0xFF, number});
}

// The key sits between the command byte and the requested number of bits. Passing another key of
// the same length tests the refusal without changing the framing.
QByteArray lengthSwitch(int bits, const QByteArray &lengthKey = key(veltar::DataLengthKey))
{
    return bytes({0x1C}) + lengthKey + bytes({bits});
}

// Feeds each chunk in its own call, as separate reads of a line deliver them.
QByteArray feedChunks(PrinterEngine &engine, const QList<QByteArray> &chunks, Line line = Line::Serial)
{
    // Replies are joined across calls, so a test compares the whole answer whichever chunk set it
    // off.
    QByteArray reply;
    for (const QByteArray &chunk : chunks) {
        const auto r = engine.feed(line, reinterpret_cast<const std::uint8_t *>(chunk.constData()),
                                   static_cast<std::size_t>(chunk.size()));
        reply.append(reinterpret_cast<const char *>(r.data()), static_cast<qsizetype>(r.size()));
    }
    return reply;
}

const QByteArray statusQuery = bytes({0x1D, 0x61, 0xFF});
// The sequence turns automatic status off, sets parameter 76 to 1 and sends 1B 40 before the two
// 1D 28 41 commands. The samples come back only once its very last byte has arrived, which the
// calibration test uses by holding that byte back.
const QByteArray calibration = bytes({0x1D, 0x61, 0x00}) + writeRecord(76, 1) + bytes({0x1B, 0x40}) +
                               bytes({0x1D, 0x28, 0x41, 0x02, 0x00, 0x02, 0x04}) +
                               bytes({0x1D, 0x28, 0x41, 0x02, 0x00, 0x02, 0x07});

} // namespace

// Each test function builds its own engine, and a data-driven one does so again for every row, so
// no counter, parameter or half-read command carries over and the order of the rows does not
// matter.
class tst_PrinterEngine : public QObject {
    Q_OBJECT

private slots:
    void replies_data();
    void replies();
    void counters_data();
    void counters();
    void recognisedCommands();
    void linesKeepTheirOwnPartialCommands();
    void factoryParameters_data();
    void factoryParameters();
    void parameterWrite_data();
    void parameterWrite();
    void dataLength_data();
    void dataLength();
    void clearErrorClearsOnlyJams();
    void calibrationSendsSamplesAndSetsThreshold();
    void calibrationWithOwnSamples();
};

// Rows with several chunks check that a command cut at a read boundary gives the same answer as a
// whole one; rows with several commands in one chunk check where the parser ends one and starts
// the next.
void tst_PrinterEngine::replies_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QByteArray>("reply");

    const QByteArray status = bytes({0, 0, 0, 0});
    const QByteArray ad = bytes({0x2E, 0x26, 0x7A, 0xB4, 0x1E, 0x18, 0x1C, 0x22, 0x41});
    QTest::newRow("status query") << 1 << QList<QByteArray>{statusQuery} << status;
    QTest::newRow("status query one byte per read")
        << 1 << QList<QByteArray>{bytes({0x1D}), bytes({0x61}), bytes({0xFF})} << status;
    QTest::newRow("automatic status with any non-zero n") << 1 << QList<QByteArray>{bytes({0x1D, 0x61, 0x01})} << status;
    QTest::newRow("automatic status off: no reply") << 1 << QList<QByteArray>{bytes({0x1D, 0x61, 0x00})} << QByteArray();
    QTest::newRow("AD query") << 1 << QList<QByteArray>{bytes({0x10, 0x04, 0x30})} << ad;
    QTest::newRow("AD query split") << 1 << QList<QByteArray>{bytes({0x10, 0x04}), bytes({0x30})} << ad;
    // The length 14 counts the 13 visible characters plus the terminating NUL, which is part of
    // the reply. The printer names below are 7 characters plus NUL in the same way.
    QTest::newRow("firmware version") << 1 << QList<QByteArray>{bytes({0x1D, 0x49, 0x44})}
                                      << QByteArray("KRX-410 V1.08", 14);
    QTest::newRow("printer name 410") << 1 << QList<QByteArray>{bytes({0x1D, 0x49, 0x99})} << QByteArray("KRX-410", 8);
    QTest::newRow("printer name 415") << 2 << QList<QByteArray>{bytes({0x1D, 0x49, 0x99})} << QByteArray("KRX-415", 8);
    QTest::newRow("parameter query, low byte first") << 1 << QList<QByteArray>{bytes({0x1B, 0x6A, 0x06})}
                                                     << bytes({150, 0});
    QTest::newRow("parameter query split after ESC")
        << 1 << QList<QByteArray>{bytes({0x1B}), bytes({0x6A, 0x02})} << bytes({110, 0});
    // A parameter the model does not have still gets a two-byte answer, FF FF, so the host is not
    // left waiting.
    QTest::newRow("unknown parameter") << 1 << QList<QByteArray>{bytes({0x1B, 0x6A, 0x07})} << bytes({0xFF, 0xFF});
    QTest::newRow("LED times absent on 410") << 1 << QList<QByteArray>{bytes({0x1B, 0x6A, 184})} << bytes({0xFF, 0xFF});
    QTest::newRow("LED times on 415") << 2 << QList<QByteArray>{bytes({0x1B, 0x6A, 184})} << bytes({0x01, 0x01});
    // The command proper is seven bytes; the eighth, a NUL, must not disturb the recognition of
    // the query behind it.
    QTest::newRow("self test with its trailing NUL, then a query")
        << 1 << QList<QByteArray>{bytes({0x1D, 0x28, 0x41, 0x02, 0x00, 0x02, 0x02, 0x00}) + statusQuery} << status;
    QTest::newRow("print data around a query")
        << 1 << QList<QByteArray>{QByteArray("Hello") + statusQuery + QByteArray("World\n")} << status;
    // After an unrecognised command the parser has to find its footing again, or the status query
    // that follows would be lost as data.
    QTest::newRow("unknown ESC command is data") << 1 << QList<QByteArray>{bytes({0x1B, 0x45, 0x01}) + statusQuery}
                                                 << status;
    QTest::newRow("two queries in one read") << 1 << QList<QByteArray>{statusQuery + bytes({0x1B, 0x6A, 0x02})}
                                             << status + bytes({110, 0});
    // The split after four bytes falls inside the key, so the first chunk holds the command and
    // only part of the key. Reading parameter 6 back shows that the joined record was accepted.
    QTest::newRow("parameter write split, then read back")
        << 1 << QList<QByteArray>{writeRecord(6, 80).left(4), writeRecord(6, 80).mid(4), bytes({0x1B, 0x6A, 6})}
        << bytes({80, 0});
    QTest::newRow("incomplete command waits") << 1 << QList<QByteArray>{bytes({0x1D, 0x61})} << QByteArray();
}

// Comparing as spaced hex makes a failure readable, since many of the replies are not printable
// text.
void tst_PrinterEngine::replies()
{
    QFETCH(int, model);
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QByteArray, reply);
    PrinterEngine engine(static_cast<Model>(model));
    QCOMPARE(feedChunks(engine, chunks).toHex(' '), reply.toHex(' '));
}

void tst_PrinterEngine::counters_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<int>("feeds");
    QTest::addColumn<int>("cuts");
    QTest::addColumn<int>("resets");

    QTest::newRow("line feed") << QList<QByteArray>{bytes({0x0A})} << 1 << 0 << 0;
    // A line feed directly behind the cut in the same read is absorbed by it. In the next row the
    // line feed arrives in a later read and counts as a feed, so the cut does not wait for more
    // bytes.
    QTest::newRow("menu cut: its line feed belongs to it") << QList<QByteArray>{bytes({0x1B, 0x69, 0x0A})} << 0 << 1 << 0;
    QTest::newRow("console cut, later a feed") << QList<QByteArray>{bytes({0x1B, 0x69}), bytes({0x0A})} << 1 << 1 << 0;
    QTest::newRow("reset") << QList<QByteArray>{bytes({0x10, 0x04, 0x0A})} << 0 << 0 << 1;
    QTest::newRow("reset split") << QList<QByteArray>{bytes({0x10}), bytes({0x04}), bytes({0x0A})} << 0 << 0 << 1;
    QTest::newRow("line feeds inside text") << QList<QByteArray>{QByteArray("a\nb\n")} << 2 << 0 << 0;
    // The 10 that starts no command is data, and the 0A after it must still be looked at by
    // itself, giving one feed.
    QTest::newRow("DLE not followed by EOT is data") << QList<QByteArray>{bytes({0x10, 0x0A})} << 1 << 0 << 0;
    // The value and the number put three 0A bytes in the record; none may be counted, because they
    // are operands.
    QTest::newRow("line feed inside a parameter write is no feed")
        << QList<QByteArray>{writeRecord(0x0A, 0x0A0A)} << 0 << 0 << 0;
}

void tst_PrinterEngine::counters()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(int, feeds);
    QFETCH(int, cuts);
    QFETCH(int, resets);
    PrinterEngine engine;
    feedChunks(engine, chunks);
    QCOMPARE(engine.feedCount(), feeds);
    QCOMPARE(engine.cutCount(), cuts);
    QCOMPARE(engine.resetCount(), resets);
}

// The optional last argument of feed collects what was recognised, in order. Six bytes go in and
// three entries come out: adjacent text bytes form one entry, and each entry keeps its raw bytes.
void tst_PrinterEngine::recognisedCommands()
{
    PrinterEngine engine;
    std::vector<sim::RecognisedCommand> commands;
    const QByteArray in = QByteArray("AB") + bytes({0x0A}) + statusQuery;
    engine.feed(Line::Usb, reinterpret_cast<const std::uint8_t *>(in.constData()), static_cast<std::size_t>(in.size()),
                &commands);
    // A failed QCOMPARE leaves the function, so the indexing below is reached only with three
    // entries present.
    QCOMPARE(commands.size(), std::size_t(3));
    QCOMPARE(QString::fromStdString(commands[0].name), QStringLiteral("print data (2 bytes)"));
    QCOMPARE(QString::fromStdString(commands[1].name), QStringLiteral("feed"));
    QCOMPARE(QString::fromStdString(commands[2].name), QStringLiteral("status query"));
    QCOMPARE(QString::fromStdString(sim::hexText(commands[2].bytes.data(), commands[2].bytes.size())),
             QStringLiteral("1D 61 FF"));
}

void tst_PrinterEngine::linesKeepTheirOwnPartialCommands()
{
    // Half a query on the serial line must not combine with USB bytes.
    PrinterEngine engine;
    QCOMPARE(feedChunks(engine, {bytes({0x1D, 0x61})}, Line::Serial), QByteArray());
    // Had the lines shared a buffer, this byte would have completed 1D 61 0A, which asks for
    // status because n is not zero. Instead it is a plain feed, and the serial half is finished
    // later by FF.
    QCOMPARE(feedChunks(engine, {bytes({0x0A})}, Line::Usb), QByteArray());
    QCOMPARE(engine.feedCount(), 1);
    QCOMPARE(feedChunks(engine, {bytes({0xFF})}, Line::Serial), bytes({0, 0, 0, 0}));
}

void tst_PrinterEngine::factoryParameters_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("value");

    // Every parameter the settings windows read, with a value their rules accept.
    const QList<QPair<int, int>> common{{22, 2},   {65, 0},  {23, 8},  {25, 1},   {27, 0},  {6, 150},
                                        {2, 110},  {18, 0},  {67, 0},  {84, 1},   {48, 1},  {89, 0},
                                        {20, 0},   {62, 1},  {96, 0},  {43, 100}, {60, 10}, {120, 200},
                                        {82, 60},  {102, 0}, {208, 0}, {57, 0x40}, {76, 0}};
    for (int model : {1, 2})
        for (const auto &[number, value] : common)
            QTest::addRow("%d: %d", model, number) << model << number << value;
    // Parameters 183 and 184 exist on model 2 only; on model 1 the expected 0xFFFF is the answer
    // for an unknown parameter.
    QTest::newRow("2: 183") << 2 << 183 << 1;
    QTest::newRow("2: 184") << 2 << 184 << 0x0101;
    QTest::newRow("1: 183 absent") << 1 << 183 << 0xFFFF;
}

void tst_PrinterEngine::factoryParameters()
{
    QFETCH(int, model);
    QFETCH(int, number);
    QFETCH(int, value);
    PrinterEngine engine(static_cast<Model>(model));
    QCOMPARE(feedChunks(engine, {bytes({0x1B, 0x6A, number})}), bytes({value & 0xFF, value >> 8}));
}

void tst_PrinterEngine::parameterWrite_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<int>("stored");

    // The two bytes of 0x1234 differ, so a swapped byte order would show. In the refused rows 110
    // is the factory value of parameter 2, left untouched.
    QTest::newRow("right key") << writeRecord(2, 0x1234) << 0x1234;
    QTest::newRow("wrong key ignored") << writeRecord(2, 0x1234, bytes({0x5A, 0xA5, 0x3C, 0x00})) << 110;
    QTest::newRow("all-zero key ignored") << writeRecord(2, 0x1234, bytes({0, 0, 0, 0})) << 110;
}

void tst_PrinterEngine::parameterWrite()
{
    QFETCH(QByteArray, record);
    QFETCH(int, stored);
    PrinterEngine engine;
    // A query right behind the record shows that the record took exactly 9 bytes.
    QCOMPARE(feedChunks(engine, {record + bytes({0x1B, 0x6A, 0x02})}), bytes({stored & 0xFF, stored >> 8}));
    QCOMPARE(int(engine.parameter(2)), stored);
}

// A new engine works with 8 bits, so the refused rows expect 8. The second row needs an accepted 7
// first and then shows the way back.
void tst_PrinterEngine::dataLength_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<int>("bits");

    QTest::newRow("7 bits") << lengthSwitch(7) << 7;
    QTest::newRow("7 then 8") << lengthSwitch(7) + lengthSwitch(8) << 8;
    QTest::newRow("wrong key") << lengthSwitch(7, bytes({0x56, 0x45, 0x4C, 0x54, 0x41, 0x00})) << 8;
    QTest::newRow("impossible length") << lengthSwitch(9) << 8;
}

void tst_PrinterEngine::dataLength()
{
    QFETCH(QByteArray, command);
    QFETCH(int, bits);
    PrinterEngine engine;
    // The status reply proves that the switch, accepted or not, did not swallow the query behind
    // it.
    QCOMPARE(feedChunks(engine, {command + statusQuery}), bytes({0, 0, 0, 0}));
    QCOMPARE(engine.serialDataBits(), bits);
}

void tst_PrinterEngine::clearErrorClearsOnlyJams()
{
    PrinterEngine engine;
    // Only the jam bits go: 0x15 loses 0x10 and becomes 0x05, 0x84 loses 0x04 and becomes 0x80.
    // Paper and head conditions stay, as do the last two bytes.
    engine.setStatus({0x15, 0x84, 0x11, 0x01}); // near end, paper end, jam; presenter jam and head up; ...
    QCOMPARE(feedChunks(engine, {bytes({0x10, 0x04, 0x0B}), statusQuery}), bytes({0x05, 0x80, 0x11, 0x01}));
}

void tst_PrinterEngine::calibrationSendsSamplesAndSetsThreshold()
{
    PrinterEngine engine;
    // Nothing comes back before the last command of the sequence.
    QCOMPARE(feedChunks(engine, {calibration.left(calibration.size() - 1)}), QByteArray());
    const QByteArray samples = feedChunks(engine, {calibration.right(1)});
    // One leading byte is followed by 250 groups of 8 samples, which is why the scan below starts
    // at index 1 and its last group ends at index 2000.
    QCOMPARE(samples.size(), 2001);
    QCOMPARE(int(engine.parameter(76)), 1);

    // Run the millimetre scan the check mark window runs: a group counts when
    // its largest sample reaches the threshold; three in a row after paper is a mark.
    const int threshold = engine.parameter(57) & 0xFF;
    int run = 0;
    int markAt = -1;
    for (int g = 0; 1 + 8 * g < 2001 && markAt < 0; ++g) {
        int max = 0;
        for (int i = 0; i < 8; ++i)
            max = std::max(max, int(quint8(samples[1 + 8 * g + i])));
        // Paper sets the run to 1, so three groups at or above the threshold take it through 2 and
        // 3 to 4, and markAt is the third of them. A maximum equal to the threshold counts as
        // mark.
        run = threshold * 5.0 / 256 > max * 5.0 / 256 ? 1 : run + 1;
        if (run > 3)
            markAt = g;
    }
    // This also stops the test when no mark was found, before markAt, still -1, is used as an
    // index.
    QVERIFY2(markAt >= 30 && markAt < 60, qPrintable(QString::number(markAt)));
    // Paper at the start reads well below the threshold, the mark well above.
    QVERIFY(quint8(samples[1]) + 0x20 < threshold);
    QVERIFY(quint8(samples[1 + 8 * markAt]) > threshold + 0x20);
}

void tst_PrinterEngine::calibrationWithOwnSamples()
{
    PrinterEngine engine;
    engine.setMarkSamples({0x02, 0x10, 0x10, 0x90, 0x10});
    QCOMPARE(feedChunks(engine, {calibration}), bytes({0x02, 0x10, 0x10, 0x90, 0x10}));
    // The result 0x50 lies midway between 0x10 and 0x90: (16 + 144) / 2 = 80. Including the
    // leading 0x02 would give 73, so that byte is not treated as a sample. The factory value is
    // 0x40, so a threshold left unchanged would fail.
    QCOMPARE(int(engine.parameter(57)), 0x50);
}

// No application object is created; the engine is driven by direct calls and these tests need no
// event loop.
QTEST_APPLESS_MAIN(tst_PrinterEngine)
#include "tst_printerengine.moc"
