// The decoding of the four status bytes: check boxes, labels, lamps, text
// lines, the sparing repaint and when the windows come back from the tray.

#include "status/StatusDecoding.h"

#include <QtTest>

using namespace veltar;

// Feeds groups of four status bytes to DecodeStatus and compares the returned display data with
// tables of expected results, without building a window. A DecodingMemory passed from call to call
// carries what was shown last, so a result depends on the calls before it as well as on its bytes.
// Tests of repainting therefore decode an earlier status first and then look at what the next call
// adds. Lamp repaints are either replayed onto a board, to see the final colours, or turned into
// text, to check exactly which were issued. The metatype declaration lets the status bytes be a
// column of the test tables.
Q_DECLARE_METATYPE(veltar::StatusBytes)

namespace {

// "Name=R", "Name=G", "Name=-" for every repaint, in order.
QStringList describe(const std::vector<LampPaint> &paints)
{
    // The list keeps order and repetitions, so comparing it also pins the sequence of repaints: a
    // move from idle to cutting must give "PrinterIdleImage=-" before "PrinterCuttingImage=G". A
    // board would hide that order.
    QStringList out;
    for (const LampPaint &paint : paints) {
        const char *c = paint.colour == LampColour::Red ? "R" : paint.colour == LampColour::Green ? "G" : "-";
        out << paint.image + QLatin1Char('=') + QLatin1String(c);
    }
    return out;
}

// Colour of every lamp after the paints were applied in order, as the window
// shows them: "R", "G", "-" (grey), or "?" when never painted.
using LampBoard = QMap<QString, QString>;

void apply(LampBoard &board, const std::vector<LampPaint> &paints)
{
    // A later paint of the same lamp overwrites the earlier one, and lamps not mentioned keep
    // their colour. This lets a sparing second repaint be laid over a full first one.
    for (const LampPaint &paint : paints)
        board[paint.image] = paint.colour == LampColour::Red ? "R" : paint.colour == LampColour::Green ? "G" : "-";
}

QString colourOf(const std::vector<LampPaint> &paints, const QString &image)
{
    // The board starts empty, so the answer comes from this one list of paints; a lamp left alone
    // by that call reads "?" even if an earlier call coloured it.
    LampBoard board;
    apply(board, paints);
    return board.value(image, QStringLiteral("?"));
}

// The window's nine fault lamps and eight working-state lamps.
const QStringList FaultLampNames = {
    "PapernearendImage", "PrinterHeadupImage", "PaperendImage", "TPHtoohotImage", "CuttererrorImage",
    "VoltageabnormityImage", "BundlerHeadupImage", "BundlerPaperJamImage", "BundlerFullImage"};
// These names must match the image names in the paints exactly. A name that is never painted has
// no entry on the board, and its comparison with a colour fails.
const QStringList StateLampNames = {
    "PrinterIdleImage", "PrinterCuttingImage", "PrinterPrintingImage", "BundlerPaperHoldingImage",
    "BundlerPaperPresentImage", "BundlerWaitStatusImage", "BundlerPaperRetractImage", "AutoFeedingImage"};

// Takes plain ints so that the tables can use hex literals. The casts are needed because braces
// reject narrowing from int; they keep the low eight bits, so arguments should stay within 0 to
// 0xFF.
StatusBytes bytes(int b1, int b2, int b3, int b4)
{
    return {std::uint8_t(b1), std::uint8_t(b2), std::uint8_t(b3), std::uint8_t(b4)};
}

} // namespace

// Qt Test finds the private slots by name: a slot ending in _data fills the table, then the slot
// without that ending runs once per row. Both names of a pair must stay in step. Each test body
// creates its own DecodingMemory, so no row inherits state from another. The reset test has no
// table and runs once.
class TestStatusDecoding : public QObject {
    Q_OBJECT

private slots:
    void firstDisplayOfARun_data();
    void firstDisplayOfARun();
    void checkBoxesFollowTheBits_data();
    void checkBoxesFollowTheBits();
    void hexLabels_data();
    void hexLabels();
    void textLines_data();
    void textLines();
    void cycles_data();
    void cycles();
    void resetStartsAFreshRun();
};

// A run first shows all-zero status (every lamp painted), then its first
// reading: fault lamps red or green, state lamps by the working-state code.
void TestStatusDecoding::firstDisplayOfARun_data()
{
    // Column names and types must agree with the QFETCH lines of the test body. The red list
    // serves fault and state lamps alike, while the green list names state lamps only, because a
    // fault lamp that is not red is expected to be green.
    QTest::addColumn<StatusBytes>("status");
    QTest::addColumn<QStringList>("redLamps");
    QTest::addColumn<QStringList>("greenStateLamps");

    QTest::newRow("all zero") << bytes(0, 0, 0, 0) << QStringList{} << QStringList{"PrinterIdleImage"};
    // 0x35 is 0011 0101. Its low five bits give 0x15: bit 4 marks the error form and the remaining
    // 5 selects the waiting lamp, hence red. The idle lamp, green after the all-zero status, must
    // turn grey.
    QTest::newRow("byte3 35: code 15") << bytes(0, 0, 0x35, 0) << QStringList{"BundlerWaitStatusImage"}
                                       << QStringList{};
    QTest::newRow("byte3 08: no state") << bytes(0, 0, 0x08, 0) << QStringList{} << QStringList{};
    QTest::newRow("byte3 1F: no state") << bytes(0, 0, 0x1F, 0) << QStringList{} << QStringList{};
    // 0xE2 is 1110 0010; without its top three bits it leaves 0x02, the same code as plain
    // cutting.
    QTest::newRow("byte3 E2: high bits ignored") << bytes(0, 0, 0xE2, 0) << QStringList{}
                                                << QStringList{"PrinterCuttingImage"};
    QTest::newRow("byte3 01 printing") << bytes(0, 0, 0x01, 0) << QStringList{} << QStringList{"PrinterPrintingImage"};
    QTest::newRow("byte3 03 holding") << bytes(0, 0, 0x03, 0) << QStringList{}
                                      << QStringList{"BundlerPaperHoldingImage"};
    QTest::newRow("byte3 04 present") << bytes(0, 0, 0x04, 0) << QStringList{}
                                      << QStringList{"BundlerPaperPresentImage"};
    QTest::newRow("byte3 06 retract") << bytes(0, 0, 0x06, 0) << QStringList{}
                                      << QStringList{"BundlerPaperRetractImage"};
    QTest::newRow("byte3 17 auto feed error") << bytes(0, 0, 0x17, 0) << QStringList{"AutoFeedingImage"}
                                              << QStringList{};
    QTest::newRow("byte3 10 idle error") << bytes(0, 0, 0x10, 0) << QStringList{"PrinterIdleImage"}
                                         << QStringList{};
    // 0x9F is 1001 1111, so six bits are set and six fault lamps turn red. Byte 3 stays zero,
    // which keeps the idle lamp green.
    QTest::newRow("byte1 bits 0-4 and 7") << bytes(0x9F, 0, 0, 0)
                                          << QStringList{"PapernearendImage", "PrinterHeadupImage", "PaperendImage",
                                                         "TPHtoohotImage", "CuttererrorImage",
                                                         "VoltageabnormityImage"}
                                          << QStringList{"PrinterIdleImage"};
    QTest::newRow("byte1 bits 5, 6 drive nothing") << bytes(0x60, 0, 0, 0) << QStringList{}
                                                   << QStringList{"PrinterIdleImage"};
    QTest::newRow("presenter jam") << bytes(0, 0x04, 0, 0) << QStringList{"BundlerPaperJamImage"}
                                   << QStringList{"PrinterIdleImage"};
    QTest::newRow("bundler head up") << bytes(0, 0x80, 0, 0) << QStringList{"BundlerHeadupImage"}
                                     << QStringList{"PrinterIdleImage"};
    // 0x7B is 0111 1011, every bit except 7 and 2, the two that the rows above tie to lamps.
    QTest::newRow("byte2 other bits drive nothing") << bytes(0, 0x7B, 0, 0) << QStringList{}
                                                    << QStringList{"PrinterIdleImage"};
    QTest::newRow("bundler full") << bytes(0, 0, 0, 0x01) << QStringList{"BundlerFullImage"}
                                  << QStringList{"PrinterIdleImage"};
    QTest::newRow("byte4 other bits drive nothing") << bytes(0, 0, 0, 0xFE) << QStringList{}
                                                    << QStringList{"PrinterIdleImage"};
}

void TestStatusDecoding::firstDisplayOfARun()
{
    QFETCH(StatusBytes, status);
    QFETCH(QStringList, redLamps);
    QFETCH(QStringList, greenStateLamps);

    DecodingMemory memory;
    LampBoard board;
    const StatusDisplay zero = DecodeStatus(bytes(0, 0, 0, 0), memory, QStringLiteral("English"), false);
    // 17 is the nine fault lamps plus the eight state lamps. With a fresh memory all of them must
    // be painted, even those that end up grey.
    QCOMPARE(int(zero.paints.size()), 17);
    apply(board, zero.paints);
    // The same memory is passed on, so this call returns only what differs from the all-zero
    // display. Its paints go onto the same board, since alone they would leave the unchanged lamps
    // without a colour.
    const StatusDisplay display = DecodeStatus(status, memory, QStringLiteral("English"), false);
    apply(board, display.paints);

    for (const QString &lamp : FaultLampNames)
        QCOMPARE(board.value(lamp), redLamps.contains(lamp) ? QString("R") : QString("G"));
    for (const QString &lamp : StateLampNames) {
        // Red is tested first, then green; a state lamp in neither list must have been painted
        // grey, not merely left out.
        const QString expected = redLamps.contains(lamp) ? "R" : greenStateLamps.contains(lamp) ? "G" : "-";
        QCOMPARE(board.value(lamp), expected);
    }
    // Neither call reports being in the tray, so even the rows with red lamps must not ask for the
    // windows.
    QVERIFY(!zero.restoreWindow);
    QVERIFY(!display.restoreWindow);
}

void TestStatusDecoding::checkBoxesFollowTheBits_data()
{
    QTest::addColumn<StatusBytes>("status");
    QTest::addColumn<QStringList>("checked");

    QTest::newRow("zero") << bytes(0, 0, 0, 0) << QStringList{};
    // In the names the first digit is the byte and the second counts from the most significant
    // bit. 0x35 has bits 5, 4, 2 and 0 set, which gives the second digits 2, 3, 5 and 7.
    QTest::newRow("byte3 35") << bytes(0, 0, 0x35, 0) << QStringList{"Byte32", "Byte33", "Byte35", "Byte37"};
    QTest::newRow("msb and lsb of byte1") << bytes(0x81, 0, 0, 0) << QStringList{"Byte10", "Byte17"};
    QTest::newRow("lsb of byte4") << bytes(0, 0, 0, 0x01) << QStringList{"Byte47"};
    QTest::newRow("byte2 A5") << bytes(0, 0xA5, 0, 0) << QStringList{"Byte20", "Byte22", "Byte25", "Byte27"};
}

void TestStatusDecoding::checkBoxesFollowTheBits()
{
    QFETCH(StatusBytes, status);
    QFETCH(QStringList, checked);

    DecodingMemory memory;
    const StatusDisplay display = DecodeStatus(status, memory, QStringLiteral("English"), false);
    int index = 0;
    for (int byteNumber = 1; byteNumber <= 4; ++byteNumber) {
        // The index runs on across the bytes, most significant bit first, so it equals (byteNumber
        // - 1) * 8 + 7 - bit. Bit 5 of byte 3 is entry 18, named Byte32. Boxes absent from the
        // expected list must be unchecked.
        for (int bit = 7; bit >= 0; --bit, ++index) {
            const QString name = CheckBoxName(byteNumber, bit);
            QVERIFY2(display.checks[index] == checked.contains(name), qPrintable(name));
        }
    }
}

// Labels are rewritten only when their byte changes; the memory starts at 0.
void TestStatusDecoding::hexLabels_data()
{
    QTest::addColumn<StatusBytes>("first");
    QTest::addColumn<StatusBytes>("second");
    QTest::addColumn<QStringList>("firstTexts");  // "" = not rewritten
    QTest::addColumn<QStringList>("secondTexts");

    QTest::newRow("zero is not rewritten at start") << bytes(0, 0, 0, 0) << bytes(0, 0, 0, 0)
                                                    << QStringList{"", "", "", ""} << QStringList{"", "", "", ""};
    QTest::newRow("byte3 35, then unchanged") << bytes(0, 0, 0x35, 0) << bytes(0, 0, 0x35, 0)
                                              << QStringList{"", "", "35H", ""} << QStringList{"", "", "", ""};
    // In the second reading only byte 2 changes, from 05 to 00. A zero is thus written as "00H"
    // when it replaces another value, though not at the start, where the memory already holds
    // zero.
    QTest::newRow("upper case, two digits") << bytes(0x1A, 0x05, 0xFF, 0xC0) << bytes(0x1A, 0, 0xFF, 0xC0)
                                            << QStringList{"1AH", "05H", "FFH", "C0H"}
                                            << QStringList{"", "00H", "", ""};
}

void TestStatusDecoding::hexLabels()
{
    QFETCH(StatusBytes, first);
    QFETCH(StatusBytes, second);
    QFETCH(QStringList, firstTexts);
    QFETCH(QStringList, secondTexts);

    // One memory serves both passes, so the second reading is compared with the bytes of the
    // first.
    DecodingMemory memory;
    for (const auto &[status, texts] : {std::pair{first, firstTexts}, std::pair{second, secondTexts}}) {
        const StatusDisplay display = DecodeStatus(status, memory, QStringLiteral("English"), false);
        // A label that is not rewritten holds no value and is turned into a null string, which
        // compares equal to a blank table entry.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(display.labels[i].value_or(QString()), texts[i]);
    }
}

void TestStatusDecoding::textLines_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<StatusBytes>("status");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("English, all clear")
        << "English" << bytes(0, 0, 0, 0)
        << QStringList{"Printer Head closed", "Paper ok", "No Paper low", "No paper jam"};
    QTest::newRow("English, all set")
        << "English" << bytes(0x17, 0x04, 0, 0)
        << QStringList{"Printer Head up", "Paper Error", "Paper low", "Printer paper jam", "Presenter paper jam"};
    QTest::newRow("English, presenter jam only")
        << "English" << bytes(0, 0x04, 0, 0)
        << QStringList{"Printer Head closed", "Paper ok", "No Paper low", "No paper jam", "Presenter paper jam"};
    // 0xE8 and 0xFB are the complements of the 0x17 and 0x04 used in the all-set row. Together the
    // two rows cover all bits of bytes 1 and 2 and separate those that affect the text from those
    // that don't.
    QTest::newRow("English, state code and other bits write nothing")
        << "English" << bytes(0xE8, 0xFB, 0x15, 0xFF)
        << QStringList{"Printer Head closed", "Paper ok", "No Paper low", "No paper jam"};
    QTest::newRow("Chinese, all clear") << "Chinese" << bytes(0, 0, 0, 0)
                                        << QStringList{"打印头关闭", "打印纸张正常", "不缺纸", "打印机无塞纸"};
    QTest::newRow("Chinese, all set") << "Chinese" << bytes(0x17, 0x04, 0, 0)
                                      << QStringList{"打印头抬起", "打印纸张错误", "纸将尽", "打印机塞纸",
                                                     "容纸器塞纸"};
    QTest::newRow("another language") << "-1" << bytes(0x17, 0x04, 0, 0) << QStringList{};
    // The language is matched with its exact case, and an unmatched one gives no lines at all
    // rather than falling back to English.
    QTest::newRow("lower-case english is another language") << "english" << bytes(0, 0, 0, 0) << QStringList{};
}

void TestStatusDecoding::textLines()
{
    QFETCH(QString, language);
    QFETCH(StatusBytes, status);
    QFETCH(QStringList, lines);

    DecodingMemory memory;
    const StatusDisplay display = DecodeStatus(status, memory, language, false);
    QCOMPARE(display.lines, lines);
    // The lamps do not depend on the language.
    DecodingMemory englishMemory;
    // A second, fresh memory is needed here: the first call has already recorded its lamps, so
    // decoding again with that memory would return no paints to compare.
    QCOMPARE(describe(display.paints),
             describe(DecodeStatus(status, englishMemory, QStringLiteral("English"), false).paints));
}

// Several cycles of one run (which always shows all-zero status first): what
// is repainted and when the windows come back. A cycle is "b1 b2 b3 b4" with a
// trailing "T" while the program is in the tray.
void TestStatusDecoding::cycles_data()
{
    // Only the paints of the last cycle are listed, while the restore flags need one entry per
    // cycle because the test reads them by cycle index.
    QTest::addColumn<QStringList>("cycles");
    QTest::addColumn<QStringList>("paintsOfLast");
    QTest::addColumn<QList<bool>>("restores");

    QTest::newRow("nothing changes: nothing repainted")
        << QStringList{"00 00 00 00", "00 00 00 00"} << QStringList{} << QList<bool>{false, false};
    QTest::newRow("presenter jam set")
        << QStringList{"00 00 00 00", "00 04 00 00"} << QStringList{"BundlerPaperJamImage=R"}
        << QList<bool>{false, false};
    QTest::newRow("presenter jam cleared")
        << QStringList{"00 00 00 00", "00 04 00 00", "00 00 00 00"} << QStringList{"BundlerPaperJamImage=G"}
        << QList<bool>{false, false, false};
    // For a fault lamp the restore comes from turning red while in the tray. The third cycle finds
    // it red already, so it neither paints nor restores.
    QTest::newRow("fault in two cycles, in tray: painted and restored once")
        << QStringList{"00 00 00 00", "04 00 00 00 T", "04 00 00 00 T"} << QStringList{}
        << QList<bool>{false, true, false};
    QTest::newRow("fault already red when minimized: no restore")
        << QStringList{"00 00 00 00", "04 00 00 00", "04 00 00 00 T"} << QStringList{}
        << QList<bool>{false, false, false};
    QTest::newRow("fault turns red outside the tray: no restore")
        << QStringList{"00 00 00 00", "01 00 00 00"} << QStringList{"PapernearendImage=R"}
        << QList<bool>{false, false};
    QTest::newRow("fault back and red again in tray: restored again")
        << QStringList{"00 00 00 00", "02 00 00 00 T", "00 00 00 00 T", "02 00 00 00 T"}
        << QStringList{"PrinterHeadupImage=R"} << QList<bool>{false, true, false, true};
    QTest::newRow("hidden fault lamps restore too")
        << QStringList{"00 00 00 00", "80 00 00 00 T"} << QStringList{"VoltageabnormityImage=R"}
        << QList<bool>{false, true};
    // 0x12 is the error form of the cutting code 0x02. Unlike a fault lamp, a red state asks for
    // the windows in each tray cycle, even when its lamp needs no repaint.
    QTest::newRow("red state in tray: restored every cycle, painted once")
        << QStringList{"00 00 00 00", "00 00 12 00 T", "00 00 12 00 T", "00 00 12 00 T"} << QStringList{}
        << QList<bool>{false, true, true, true};
    QTest::newRow("state moves: old lamp grey, new lamp green")
        << QStringList{"00 00 00 00", "00 00 02 00"}
        << QStringList{"PrinterIdleImage=-", "PrinterCuttingImage=G"} << QList<bool>{false, false};
    // The lamp goes straight from green to red. No grey paint may come between, because both codes
    // select the same lamp.
    QTest::newRow("green state to red state of the same lamp")
        << QStringList{"00 00 05 00", "00 00 15 00 T"} << QStringList{"BundlerWaitStatusImage=R"}
        << QList<bool>{false, true};
    // Neither code selects a state lamp, so all eight are already grey after the first cycle and a
    // change of code alone causes no paint.
    QTest::newRow("unknown code to another unknown code: nothing repainted")
        << QStringList{"00 00 08 00", "00 00 1A 00"} << QStringList{} << QList<bool>{false, false};
    QTest::newRow("green state in tray: no restore")
        << QStringList{"00 00 00 00 T", "00 00 03 00 T"}
        << QStringList{"PrinterIdleImage=-", "BundlerPaperHoldingImage=G"} << QList<bool>{false, false};
}

void TestStatusDecoding::cycles()
{
    QFETCH(QStringList, cycles);
    QFETCH(QStringList, paintsOfLast);
    QFETCH(QList<bool>, restores);

    DecodingMemory memory;
    // Declared outside the loop so that the last cycle's paints are still there for the final
    // comparison.
    StatusDisplay display;
    for (int i = 0; i < cycles.size(); ++i) {
        const QStringList parts = cycles[i].split(QLatin1Char(' '));
        StatusBytes status{};
        // The parts are read as hex. A token that is not valid hex becomes 0 without an error, so
        // a typing slip in a row shows up only as a wrong expectation.
        for (int b = 0; b < 4; ++b)
            status[b] = std::uint8_t(parts[b].toUInt(nullptr, 16));
        // The tray mark is an optional fifth part: "04 00 00 00 T" splits into five, and a row
        // without the mark into four, hence the size check before the access.
        const bool inTray = parts.size() > 4 && parts[4] == QLatin1String("T");
        display = DecodeStatus(status, memory, QStringLiteral("English"), inTray);
        QVERIFY2(display.restoreWindow == restores[i], qPrintable(QStringLiteral("cycle %1").arg(i)));
    }
    QCOMPARE(describe(display.paints), paintsOfLast);
}

// After a reset the memory paints every lamp again, as at the start of a run.
void TestStatusDecoding::resetStartsAFreshRun()
{
    DecodingMemory memory;
    DecodeStatus(bytes(0, 0, 0, 0), memory, QStringLiteral("English"), false);
    DecodeStatus(bytes(0x04, 0, 0x35, 0), memory, QStringLiteral("English"), false);
    // Repeating the reading must paint nothing. This proves that the memory is settled, so the
    // full repaint below can only come from the reset.
    QVERIFY(DecodeStatus(bytes(0x04, 0, 0x35, 0), memory, QStringLiteral("English"), false).paints.empty());

    memory.reset();
    const StatusDisplay display = DecodeStatus(bytes(0, 0, 0, 0), memory, QStringLiteral("English"), false);
    QCOMPARE(int(display.paints.size()), 17);
    QCOMPARE(colourOf(display.paints, "PaperendImage"), QString("G"));
    QCOMPARE(colourOf(display.paints, "PrinterIdleImage"), QString("G"));
    // The reset must also return the remembered bytes to zero. Had 04 and 35 been kept, this
    // all-zero status would rewrite labels 1 and 3 as "00H".
    for (int i = 0; i < 4; ++i)
        QVERIFY(!display.labels[i]);
}

// Generates the main function that runs the test class. The include after it brings in the moc
// output, which is needed here because a class with Q_OBJECT is defined in a source file instead
// of a header.
QTEST_MAIN(TestStatusDecoding)
#include "tst_statusdecoding.moc"
