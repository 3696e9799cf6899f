// The console's views of byte data as plain functions: hex parsing, hex and
// text views, the round trip between them in both code pages, the key filter
// and what Send and Save File take from the Input box.

#include "console/ConsoleViews.h"
#include "support/TestSupport.h"

#include <QtTest>

using namespace veltar;
using testsupport::bytes;

// Lets the test tables hold these two enums as column values.
Q_DECLARE_METATYPE(veltar::CodePage)
Q_DECLARE_METATYPE(veltar::InputBytes::Outcome)

class TestConsoleViews : public QObject {
    Q_OBJECT

private slots:
    // The slots are declared here and defined below; Qt Test finds them through the meta-object.
    // hexView, chineseText and bytesToSave have no table and run once.
    void parseHex_data();
    void parseHex();
    void hexView();
    void hexViewInLines_data();
    void hexViewInLines();
    void textView_data();
    void textView();
    void textViewBytes_data();
    void textViewBytes();
    void roundTrip_data();
    void roundTrip();
    void chineseText();
    void hexKeys_data();
    void hexKeys();
    void bytesToSend_data();
    void bytesToSend();
    void bytesToSave();
};

// Digits are paired in the order they appear, whatever stands between them.
void TestConsoleViews::parseHex_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("view") << "1B 40 0A " << bytes({0x1B, 0x40, 0x0A});
    QTest::newRow("lower case") << "1b ff" << bytes({0x1B, 0xFF});
    QTest::newRow("separator inside a pair") << "1 B" << bytes({0x1B});
    // 1 and B make a byte across the space; the 4 has no partner and adds nothing.
    QTest::newRow("lone last digit dropped") << "1 B 4" << bytes({0x1B});
    QTest::newRow("no separators") << "1D4944" << bytes({0x1D, 0x49, 0x44});
    QTest::newRow("line breaks") << "1D\r\n49\n44" << bytes({0x1D, 0x49, 0x44});
    QTest::newRow("only line breaks") << "\n\n" << QByteArray();
    // G is passed over without ending the pair, so 1 and B still make 1B.
    QTest::newRow("pasted letters skipped") << "1G B" << bytes({0x1B});
}

void TestConsoleViews::parseHex()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, expected);
    QCOMPARE(ParseHex(text), expected);
}

void TestConsoleViews::hexView()
{
    // By default a space follows the last byte too, so further bytes can be appended directly.
    QCOMPARE(HexView(bytes({0x1B, 0x40, 0x0A})), QStringLiteral("1B 40 0A "));
    QCOMPARE(HexView(bytes({0x1B, 0x40, 0x0A}), HexSpacing::BetweenBytes), QStringLiteral("1B 40 0A"));
    QCOMPARE(HexView(QByteArray(), HexSpacing::BetweenBytes), QString());
    QCOMPARE(HexView(bytes({0x00, 0xAB})), QStringLiteral("00 AB "));
}

// The test's line width is 4, and bytesOnLine is the number of bytes already standing on the last
// line.
void TestConsoleViews::hexViewInLines_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("bytesOnLine");
    QTest::addColumn<QString>("expected");
    QTest::newRow("short") << 2 << 0 << "00 01 ";
    // A full line gets no break of its own; the break comes with the next byte.
    QTest::newRow("one full line") << 4 << 0 << "00 01 02 03 ";
    QTest::newRow("wraps") << 5 << 0 << "00 01 02 03 \n04 ";
    // Two of the three new bytes fill the line up to 4 and the third starts a new one.
    QTest::newRow("goes on in its line") << 3 << 2 << "00 01 \n02 ";
    QTest::newRow("line already full") << 1 << 4 << "\n00 ";
    // The line is full, but without a new byte no break is written.
    QTest::newRow("nothing") << 0 << 4 << "";
}

void TestConsoleViews::hexViewInLines()
{
    QFETCH(int, count);
    QFETCH(int, bytesOnLine);
    QFETCH(QString, expected);
    QByteArray data;
    for (int i = 0; i < count; ++i)
        data.append(char(i));
    const QString text = HexViewInLines(data, bytesOnLine, 4);
    QCOMPARE(text, expected);
    // The added breaks must not change the bytes when the text is parsed again.
    QCOMPARE(ParseHex(text), data);
}

// The expected text has to be unambiguous, because TextViewBytes turns it back into the same
// bytes.
void TestConsoleViews::textView_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<CodePage>("page");
    QTest::addColumn<QString>("expected");
    // Adds the row once for each code page, for data that both show alike.
    const auto both = [](const char *name, const QByteArray &data, const QString &text) {
        QTest::addRow("%s, English", name) << data << CodePage::Windows1252 << text;
        QTest::addRow("%s, Chinese", name) << data << CodePage::Gb18030 << text;
    };
    both("zero byte", bytes({0x1B, 0x00, 0x41}), QStringLiteral("\x1b") + "NULLA");
    both("CR LF is a line break", bytes({0x41, 0x0D, 0x0A, 0x42}), "A\nB");
    // A line break in the text stands for CR LF, so a lone LF is shown as U+F700 plus its byte
    // value, U+F70A.
    both("lone LF kept as its byte", bytes({0x41, 0x0A}), QStringLiteral("A") + QChar(0xF70A));
    // The word NULL stands for a zero byte, so real letters spelling it have their N (4E) escaped
    // as U+F74E.
    both("the bytes NULL are not a zero byte", QByteArray("NULL"), QChar(0xF74E) + QStringLiteral("ULL"));
    QTest::newRow("Windows-1252 euro") << bytes({0x80}) << CodePage::Windows1252 << QStringLiteral("€");
    QTest::newRow("Windows-1252 e acute") << bytes({0xE9}) << CodePage::Windows1252 << QStringLiteral("é");
    QTest::newRow("GB18030 characters") << QByteArray("\xD6\xD0\xCE\xC4") << CodePage::Gb18030
                                        << QStringLiteral("中文");
    // A space can't follow the lead byte D6, so D6 is escaped alone and the space stays readable.
    QTest::newRow("GB18030 lone lead byte") << bytes({0xD6, 0x20}) << CodePage::Gb18030
                                            << QChar(0xF7D6) + QStringLiteral(" ");
}

void TestConsoleViews::textView()
{
    QFETCH(QByteArray, data);
    QFETCH(CodePage, page);
    QFETCH(QString, expected);
    QCOMPARE(TextView(data, page), expected);
}

void TestConsoleViews::textViewBytes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<CodePage>("page");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("letters") << "ABC" << CodePage::Windows1252 << QByteArray("ABC");
    QTest::newRow("NULL is a zero byte") << "ANULLB" << CodePage::Windows1252 << bytes({0x41, 0x00, 0x42});
    // The word counts just in capitals; in lower case it is four letters.
    QTest::newRow("null in lower case") << "null" << CodePage::Windows1252 << QByteArray("null");
    // The first four letters are taken as the zero byte and the remaining L is sent as 4C.
    QTest::newRow("NULLL") << "NULLL" << CodePage::Windows1252 << bytes({0x00, 0x4C});
    QTest::newRow("line break") << "A\nB" << CodePage::Windows1252 << bytes({0x41, 0x0D, 0x0A, 0x42});
    QTest::newRow("digits as text") << "1B 40" << CodePage::Windows1252 << bytes({0x31, 0x42, 0x20, 0x34, 0x30});
    // A character that the code page lacks becomes a question mark.
    QTest::newRow("Chinese in English") << "中" << CodePage::Windows1252 << QByteArray("?");
    QTest::newRow("Chinese") << "中文" << CodePage::Gb18030 << QByteArray("\xD6\xD0\xCE\xC4");
    QTest::newRow("four-byte GB18030") << "😀" << CodePage::Gb18030 << QByteArray("\x94\x39\xFC\x36");
    // Half of a surrogate pair is no character, so even GB18030 has no code for it.
    QTest::newRow("lone surrogate") << QString(QChar(0xD800)) << CodePage::Gb18030 << QByteArray("?");
}

void TestConsoleViews::textViewBytes()
{
    QFETCH(QString, text);
    QFETCH(CodePage, page);
    QFETCH(QByteArray, expected);
    QCOMPARE(TextViewBytes(text, page), expected);
}

void TestConsoleViews::roundTrip_data()
{
    QTest::addColumn<QByteArray>("data");
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    QByteArray pairs; // every byte after every other: broken and valid GB18030 sequences alike
    // The steps of 7 and 3 give 19 first bytes with 86 second bytes, 1634 pairs in one array,
    // which keeps the row short.
    for (int a = 0x80; a < 256; a += 7) {
        for (int b = 0; b < 256; b += 3)
            pairs.append(char(a)).append(char(b));
    }
    QTest::newRow("1B 00 41") << bytes({0x1B, 0x00, 0x41});
    QTest::newRow("all 256 bytes") << all;
    QByteArray backwards(all);
    // Reversing gives the high bytes other followers: 82 is now followed by 81 instead of 83.
    std::reverse(backwards.begin(), backwards.end());
    QTest::newRow("all 256 bytes backwards") << backwards;
    QTest::newRow("byte pairs") << pairs;
    // Letters of the word stand directly before and after zero bytes, where a wrong split would
    // move the zero. The length is given because of those zeros.
    QTest::newRow("NULL next to zero bytes") << QByteArray("NUL\0NULL\0ULL", 12);
    // The middle CR LF is a line break; the CR before it and the LF after it have to come back as
    // single bytes.
    QTest::newRow("CR CR LF LF") << bytes({0x0D, 0x0D, 0x0A, 0x0A});
    // The first four bytes form a complete sequence and the last three are the beginning of
    // another that is cut off.
    QTest::newRow("four-byte GB18030 and its parts") << QByteArray("\x81\x30\x81\x30\x81\x30\x81");
    QTest::newRow("escape code point in GB18030") << QByteArray("\x84\x31\xA4\x37\xFE\xFE");
}

void TestConsoleViews::roundTrip()
{
    QFETCH(QByteArray, data);
    // Both code pages have to return the same bytes, even where the data isn't valid text in one
    // of them.
    for (CodePage page : {CodePage::Windows1252, CodePage::Gb18030}) {
        const QString text = TextView(data, page);
        QCOMPARE(TextViewBytes(text, page), data);
        // The switch back to hex view gives the same bytes again.
        QCOMPARE(ParseHex(HexView(TextViewBytes(text, page))), data);
    }
}

void TestConsoleViews::chineseText()
{
    QCOMPARE(CodePageForLanguage(QStringLiteral("Chinese")), CodePage::Gb18030);
    QCOMPARE(CodePageForLanguage(QStringLiteral("English")), CodePage::Windows1252);
    // A language value that is neither name falls back to Windows-1252.
    QCOMPARE(CodePageForLanguage(QStringLiteral("-1")), CodePage::Windows1252);
    const QString typed = QStringLiteral("打印机状态 OK");
    // Goes the other way than roundTrip: typed characters to bytes and back.
    QCOMPARE(TextView(TextViewBytes(typed, CodePage::Gb18030), CodePage::Gb18030), typed);
}

void TestConsoleViews::hexKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("accepted");
    for (char16_t key : {u'0', u'9', u'A', u'F', u'a', u'f', u' '})
        QTest::addRow("'%c'", char(key)) << int(key) << true;
    // Control characters arrive as key codes too: 8 is backspace, 13 is return, and 3, 22, 24 and
    // 26 are Ctrl with C, V, X and Z.
    for (int control : {8, 13, 3, 22, 24, 26})
        QTest::addRow("control %d", control) << control << true;
    // Includes the direct neighbours of the accepted ranges: / and : around the digits, @ and G
    // around A to F, and ` and g around a to f.
    for (char16_t key : {u'G', u'g', u'z', u'-', u'/', u':', u'@', u'`'})
        QTest::addRow("'%c'", char(key)) << int(key) << false;
    // Not every control character passes: 13 is accepted above, while 10 is refused.
    for (int control : {1, 9, 10, 25, 27, 127})
        QTest::addRow("control %d", control) << control << false;
    QTest::newRow("Chinese character") << int(u'中') << false;
    // U+FF11 is a digit in Unicode, but hex input takes just the ASCII digits.
    QTest::newRow("full-width digit") << 0xFF11 << false;
}

void TestConsoleViews::hexKeys()
{
    QFETCH(int, key);
    QFETCH(bool, accepted);
    QCOMPARE(HexKeyAccepted(char16_t(key)), accepted);
}

void TestConsoleViews::bytesToSend_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("hexView");
    QTest::addColumn<InputBytes::Outcome>("outcome");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("hex 1 B 4") << "1 B 4" << true << InputBytes::Bytes << bytes({0x1B});
    // In hex view a box with a single 0 counts as empty, with or without spaces around it.
    QTest::newRow("hex only 0") << "0" << true << InputBytes::Nothing << QByteArray();
    QTest::newRow("hex 0 with spaces") << " 0 " << true << InputBytes::Nothing << QByteArray();
    QTest::newRow("hex only spaces") << "   " << true << InputBytes::Nothing << QByteArray();
    QTest::newRow("hex empty") << "" << true << InputBytes::Nothing << QByteArray();
    // Line breaks aren't treated like spaces here: the outcome is Bytes, though the array is
    // empty, so a caller can't infer one from the other.
    QTest::newRow("hex only line breaks") << "\n\n" << true << InputBytes::Bytes << QByteArray();
    // ParseHex would skip the G; here it makes the whole input a format error and no bytes are
    // returned.
    QTest::newRow("hex pasted text") << "1B G" << true << InputBytes::FormatError << QByteArray();
    QTest::newRow("text ABC") << "ABC" << false << InputBytes::Bytes << QByteArray("ABC");
    // In text view 0 is an ordinary character and is sent as the byte 30.
    QTest::newRow("text 0") << "0" << false << InputBytes::Bytes << QByteArray("0");
    QTest::newRow("text empty") << "" << false << InputBytes::Nothing << QByteArray();
}

void TestConsoleViews::bytesToSend()
{
    QFETCH(QString, text);
    QFETCH(bool, hexView);
    QFETCH(InputBytes::Outcome, outcome);
    QFETCH(QByteArray, expected);
    const InputBytes input = BytesToSend(text, hexView, CodePage::Windows1252);
    QCOMPARE(input.outcome, outcome);
    // The bytes are checked for the other outcomes too, where they have to be empty.
    QCOMPARE(input.bytes, expected);
}

void TestConsoleViews::bytesToSave()
{
    // Unlike Send, an empty or "0" box is saved as what it is.
    QCOMPARE(BytesToSave(u"0", true, CodePage::Windows1252).outcome, InputBytes::Bytes);
    // The lone digit makes no byte, so the saved content is empty although the outcome is Bytes.
    QCOMPARE(BytesToSave(u"0", true, CodePage::Windows1252).bytes, QByteArray());
    // In text view the five characters are saved as they stand, not as the two bytes they would
    // spell in hex.
    QCOMPARE(BytesToSave(u"1B 40", false, CodePage::Windows1252).bytes, QByteArray("1B 40"));
    QCOMPARE(BytesToSave(u"1B 4x", true, CodePage::Windows1252).outcome, InputBytes::FormatError);
}

QTEST_GUILESS_MAIN(TestConsoleViews)
#include "tst_consoleviews.moc"
