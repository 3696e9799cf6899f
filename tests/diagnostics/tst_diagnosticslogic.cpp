// The diagnostics' plain logic: the printer information's replies, the
// calibration command and the mark analysis.

#include "diagnostics/MarkAnalysis.h"
#include "diagnostics/PrinterIdentity.h"
#include "support/TestSupport.h"

#include <QtTest>

using namespace veltar;
using testsupport::bytes;

// Checks the functions that turn printer bytes into text and build commands, with input made in
// memory, so no printer or window takes part. In the table-driven tests a _data slot fills rows,
// and the slot of the same name fetches one row, converts it to the type the function takes, calls
// it and compares the result. Where a function returns text in two languages, both are compared.
// The tests share no state, so they can run in any order or singly.
Q_DECLARE_METATYPE(veltar::InformationItem)

namespace {

// A calibration reply: the header byte, then `groups` millimetres of 8
// samples at `paper`, with `markValue` as one sample of each listed group.
std::vector<std::uint8_t> stream(int groups, std::uint8_t paper, const QList<int> &markGroups,
                                 std::uint8_t markValue)
{
    // One header byte plus 8 bytes per millimetre: 3 groups make 25 bytes. Filling everything with
    // paper first means that only the header and the marked samples need writing afterwards.
    std::vector<std::uint8_t> s(1 + static_cast<std::size_t>(groups) * 8, paper);
    s[0] = 0x02;
    // Each listed group must be below `groups`, or the write lands past the end of the vector. The
    // value goes into the fourth sample of the group, at 1 + g * 8 + 3 (index 84 for group 10), so
    // the group's last sample still reads as paper. A mark must therefore be recognised from any
    // sample of a group, not just the last.
    for (int g : markGroups)
        s[static_cast<std::size_t>(1 + g * 8 + 3)] = markValue;
    return s;
}

} // namespace

class TestDiagnosticsLogic : public QObject {
    Q_OBJECT

private slots:
    void informationQueries();
    void informationText_data();
    void informationText();
    void checkMarkCommand();
    void paperType_data();
    void paperType();
    void markAnalysis_data();
    void markAnalysis();
    void reportLineLayout();
    void closingLine_data();
    void closingLine();
};

void TestDiagnosticsLogic::informationQueries()
{
    // The commands are joined in list order, so this one comparison fixes the bytes, the number of
    // queries (7 of 3 bytes each) and their sequence. A query added or moved changes the expected
    // string.
    QByteArray sent;
    for (const InformationQuery &query : InformationQueries())
        sent += query.command;
    QCOMPARE(sent, bytes({0x1D, 0x49, 0x44, 0x1B, 0x6A, 0xD0, 0x1B, 0x6A, 0x06, 0x1B, 0x6A, 0x02, 0x1B, 0x6A, 0x60,
                          0x1B, 0x6A, 0x3C, 0x1D, 0x49, 0x99}));
}

void TestDiagnosticsLogic::informationText_data()
{
    // Qt Test can store this enum in a column only because it is declared as a metatype above.
    // That declaration has to stay outside any namespace.
    QTest::addColumn<InformationItem>("item");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("english"); // "-": the display keeps its text
    QTest::addColumn<QString>("chinese");

    using I = InformationItem;
    QTest::newRow("resolution 01") << I::Resolution << bytes({0x01, 0x00}) << "300 X 300 DPI" << "300 X 300 DPI";
    QTest::newRow("resolution 00") << I::Resolution << bytes({0x00, 0x00}) << "203 X 203 DPI" << "203 X 203 DPI";
    // 02 gives the same text as 00: of the values tried, only a low byte of 01 selects 300 DPI.
    QTest::newRow("resolution 02") << I::Resolution << bytes({0x02, 0x00}) << "203 X 203 DPI" << "203 X 203 DPI";
    QTest::newRow("resolution 01, high byte ignored") << I::Resolution << bytes({0x01, 0x01}) << "300 X 300 DPI"
                                                      << "300 X 300 DPI";
    QTest::newRow("speed 64 hex") << I::PrintSpeed << bytes({0x64, 0x00}) << "100 MM/S" << "100 MM/S";
    QTest::newRow("dark scale") << I::DarkScale << bytes({0x6E, 0x00}) << "110" << "110";
    QTest::newRow("wait time") << I::BundlerWaitTime << bytes({0x0A, 0x00}) << "10S" << "10S";
    QTest::newRow("mode 0") << I::BundlerMode << bytes({0x00, 0x00}) << "Retrection" << "回收模式";
    QTest::newRow("mode 1") << I::BundlerMode << bytes({0x01, 0x00}) << "Present" << "吐纸模式";
    QTest::newRow("mode 2") << I::BundlerMode << bytes({0x02, 0x00}) << "Keep Page" << "等待模式";
    // Mode 3 has no text although 4 does, so the known modes are not one unbroken range and a
    // simple upper limit would not do.
    QTest::newRow("mode 3 keeps the text") << I::BundlerMode << bytes({0x03, 0x00}) << "-" << "-";
    QTest::newRow("mode 4") << I::BundlerMode << bytes({0x04, 0x00}) << "Command Control" << "指令控制模式";
    // The explicit length of 18 (13 characters, the zero byte, 4 of junk) is needed: without it
    // QByteArray would stop at the zero and the junk would never reach the function.
    QTest::newRow("version up to the zero byte")
        << I::Version << QByteArray("KRX-410 V1.08\0junk", 18) << "KRX-410 V1.08" << "KRX-410 V1.08";
    QTest::newRow("name filling the whole read") << I::PrinterName << QByteArray(255, 'N') << QString(255, 'N')
                                                 << QString(255, 'N');
}

void TestDiagnosticsLogic::informationText()
{
    QFETCH(InformationItem, item);
    QFETCH(QByteArray, reply);
    QFETCH(QString, english);
    QFETCH(QString, chinese);

    // The buffer starts zeroed, so whatever a short reply leaves unfilled reads as zero. A row's
    // reply must not be longer than the buffer, as the copy does not check.
    InformationReply buffer{};
    std::copy(reply.begin(), reply.end(), buffer.begin());
    const std::optional<BiText> text = InformationText(item, buffer);
    // An empty optional becomes "-", the mark the table uses for a display left alone. It is
    // distinct from an empty text, which would clear the display.
    QCOMPARE(text ? text->en : QStringLiteral("-"), english);
    QCOMPARE(text ? text->cn : QStringLiteral("-"), chinese);
}

void TestDiagnosticsLogic::checkMarkCommand()
{
    const QByteArray command = CheckMarkCommand();
    // 28 is 3 leading bytes, 9 that set the parameter and 16 that follow. The offsets 3, 9 and 12
    // below depend on that split; bytes 5 to 8 are not compared.
    QCOMPARE(command.size(), 28);
    QCOMPARE(command.left(3), bytes({0x1D, 0x61, 0x00}));
    QCOMPARE(command.mid(3, 2), bytes({0x1B, 0x73}));
    QCOMPARE(command.mid(9, 3), bytes({0x01, 0x00, 0x4C})); // parameter 76 = 1
    QCOMPARE(command.mid(12), bytes({0x1B, 0x40, 0x1D, 0x28, 0x41, 0x02, 0x00, 0x02, 0x04, 0x1D, 0x28, 0x41, 0x02,
                                     0x00, 0x02, 0x07}));
}

void TestDiagnosticsLogic::paperType_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("type"); // -1: not understood
    QTest::newRow("00 00 receipt") << 0x0000 << int(PaperType::Receipt);
    QTest::newRow("01 00 marked") << 0x0001 << int(PaperType::Marked);
    QTest::newRow("02 00") << 0x0002 << -1;
    // The row names give the bytes as sent, low byte first, so 00 01 is 0x0100. Here the high byte
    // counts: were it dropped, this row would pass for receipt paper.
    QTest::newRow("00 01") << 0x0100 << -1;
    QTest::newRow("FF FF unknown parameter") << 0xFFFF << -1;
}

void TestDiagnosticsLogic::paperType()
{
    QFETCH(int, value);
    QFETCH(int, type);
    const std::optional<PaperType> read = PaperTypeFromValue(static_cast<std::uint16_t>(value));
    QCOMPARE(read ? int(*read) : -1, type);
}

void TestDiagnosticsLogic::markAnalysis_data()
{
    QTest::addColumn<QByteArray>("samples");
    QTest::addColumn<int>("threshold");
    QTest::addColumn<int>("lines");
    QTest::addColumn<QString>("lastLine");

    // QByteArray copies the bytes, which matters because the vector from stream() is a temporary
    // that is gone once the row has been added.
    auto raw = [](const std::vector<std::uint8_t> &s) {
        return QByteArray(reinterpret_cast<const char *>(s.data()), static_cast<qsizetype>(s.size()));
    };
    // Threshold 40 hex is 1.25 V; paper 20 hex is 0.63 V; 80 hex is 2.50 V.
    QTest::newRow("mark at groups 10 to 12: found after group 12")
        << raw(stream(250, 0x20, {10, 11, 12}, 0x80)) << 0x40 << 14
        << "Black mark found ! Lg=96,steps=12mm,U=2.50V";
    // Group 0 does not count towards the three groups that confirm a mark: 1, 2 and 3 do. If it
    // counted, the mark would be found at group 2. The report has four group lines and the closing
    // one, hence 5.
    QTest::newRow("mark from group 0: found at group 3")
        << raw(stream(250, 0x20, {0, 1, 2, 3, 4, 5}, 0x80)) << 0x40 << 5
        << "Black mark found ! Lg=24,steps=3mm,U=2.50V";
    QTest::newRow("sample equal to the threshold counts")
        << raw(stream(250, 0x20, {0, 1, 2, 3}, 0x40)) << 0x40 << 5 << "Black mark found ! Lg=24,steps=3mm,U=1.25V";
    // The run ends at group 12, one short of three, so the scan goes on to group 249 and no line
    // for a mark is added.
    QTest::newRow("two groups are not a mark") << raw(stream(250, 0x20, {10, 11}, 0x80)) << 0x40 << 250
                                               << "l= 249mm:U=0.63V->Max=0.63V,Min=0.63V,dif=0.00V";
    QTest::newRow("no mark: 250 lines") << raw(stream(250, 0x20, {}, 0)) << 0x40 << 250
                                        << "l= 249mm:U=0.63V->Max=0.63V,Min=0.63V,dif=0.00V";
    QTest::newRow("short reply: missing samples are 0 V") << raw(stream(3, 0x20, {}, 0)) << 0x40 << 250
                                                          << "l= 249mm:U=0.00V->Max=0.00V,Min=0.00V,dif=0.00V";
    QTest::newRow("no reply bytes at all") << QByteArray() << 0x40 << 250
                                           << "l= 249mm:U=0.00V->Max=0.00V,Min=0.00V,dif=0.00V";
    // The missing samples read 0 and 0 reaches a threshold of 0, so even an empty reply yields a
    // mark, again confirmed at group 3.
    QTest::newRow("threshold 0: every group reaches it") << QByteArray() << 0x00 << 5
                                                         << "Black mark found ! Lg=24,steps=3mm,U=0.00V";
    QTest::newRow("samples beyond the scan are not read")
        << raw(stream(300, 0x20, {250, 251, 252, 253}, 0x80)) << 0x40 << 250
        << "l= 249mm:U=0.63V->Max=0.63V,Min=0.63V,dif=0.00V";
}

void TestDiagnosticsLogic::markAnalysis()
{
    QFETCH(QByteArray, samples);
    QFETCH(int, threshold);
    QFETCH(int, lines);
    QFETCH(QString, lastLine);

    // Converting each char to an unsigned byte keeps values from 0x80 up intact, even where char
    // is signed.
    const std::vector<std::uint8_t> s(samples.begin(), samples.end());
    const QList<BiText> report = AnalyseMarkSamples(s, static_cast<std::uint8_t>(threshold));
    // Compared before last() is called: a mismatch leaves the test here, so an empty report never
    // gets that far.
    QCOMPARE(report.size(), lines);
    QCOMPARE(report.last().en, lastLine);
    // Only the line for a mark contains words. The measurement lines are the same in both
    // languages, so they are compared unchanged.
    if (lastLine.startsWith(QLatin1String("Black")))
        QCOMPARE(report.last().cn, QString(lastLine).replace("Black mark found ! ", "找到黑标！ "));
    else
        QCOMPARE(report.last().cn, lastLine);
}

// One line per millimetre: the number's padding keeps the columns, and U is
// the group's last sample.
void TestDiagnosticsLogic::reportLineLayout()
{
    // 101 groups are just enough for group 100, whose last sample is index 808 of 809.
    std::vector<std::uint8_t> s(1 + 101 * 8, 0x20);
    for (int g : {0, 10, 100}) {
        const std::size_t first = static_cast<std::size_t>(1 + g * 8);
        s[first] = 0x10;     // Min 0.31 V
        s[first + 2] = 0x31; // Max 0.96 V
        s[first + 7] = 0x28; // U 0.78 V
    }
    const QList<BiText> report = AnalyseMarkSamples(s, 0xFF);
    QCOMPARE(report.at(0).en, QStringLiteral("l= 0mm:    U=0.78V->Max=0.96V,Min=0.31V,dif=0.64V"));
    QCOMPARE(report.at(10).en, QStringLiteral("l= 10mm:  U=0.78V->Max=0.96V,Min=0.31V,dif=0.64V"));
    QCOMPARE(report.at(100).en, QStringLiteral("l= 100mm:U=0.78V->Max=0.96V,Min=0.31V,dif=0.64V"));
}

void TestDiagnosticsLogic::closingLine_data()
{
    QTest::addColumn<int>("threshold");
    QTest::addColumn<QString>("english");
    QTest::newRow("05: 0.10 V, a space before the digit") << 0x05 << "Actual Sensor Level = 0.10V (Hex: 5)";
    QTest::newRow("40") << 0x40 << "Actual Sensor Level = 1.25V (Hex:40)";
    QTest::newRow("not read counts as 0") << 0x00 << "Actual Sensor Level = 0.00V (Hex: 0)";
    // Full scale stays below 5 V because the divisor is 256, not 255: 255 * 5 / 256 = 4.98.
    QTest::newRow("FF upper case") << 0xFF << "Actual Sensor Level = 4.98V (Hex:FF)";
}

void TestDiagnosticsLogic::closingLine()
{
    QFETCH(int, threshold);
    QFETCH(QString, english);
    const BiText line = MarkClosingLine(static_cast<std::uint8_t>(threshold));
    QCOMPARE(line.en, english);
    QCOMPARE(line.cn, QString(english).replace("Actual Sensor Level = ", "传感器阀值 = "));
    // Only the length is checked: a threshold of one hexadecimal digit, such as 5, must also come
    // out as two characters.
    QCOMPARE(ThresholdHexText(static_cast<std::uint8_t>(threshold)).size(), 2);
}

QTEST_MAIN(TestDiagnosticsLogic)
#include "tst_diagnosticslogic.moc"
