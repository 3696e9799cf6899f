/*
 * Turns raw bytes into editable text and back, as hexadecimal digits or as characters of a code
 * page. HexView and ParseHex are one pair, TextView and TextViewBytes the other; the second pair
 * gives the same bytes back only if both calls use the same page. BytesToSend and BytesToSave sit
 * on top and check hex text before they parse it, because ParseHex skips what it does not know.
 * Nothing is kept between calls: the GB18030 converter is built within a call, once a character
 * needs it.
 */
#include "console/ConsoleViews.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace veltar {

namespace {

// U+F700 + byte: a byte that the text view cannot show as a character.
constexpr char16_t RawByteBase = 0xF700;
// The range has 256 code points, so subtracting RawByteBase always gives a value from 0 to 255:
// U+F70D goes back to 0x0D.
constexpr char16_t RawByteLast = 0xF7FF;

// SpellsNull compares four bytes and TextViewBytes steps over four characters, so both depend on
// the length of this word.
const QLatin1StringView NullWord("NULL");

// Windows-1252 from 0x80 to 0x9F; the five unassigned bytes keep their C1
// code points, as Windows itself maps them, so every byte has a character.
constexpr char16_t Cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Outside 0x80 to 0x9F the byte is its own code point: 0x80 gives U+20AC through the table, 0xE9
// stays U+00E9.
char16_t Cp1252Char(std::uint8_t byte)
{
    if (byte >= 0x80 && byte <= 0x9F)
        return Cp1252High[byte - 0x80];
    return byte;
}

// The Windows-1252 byte of a character, or -1.
int Cp1252Byte(char16_t c)
{
    // U+0080 to U+009F are left to the table, which holds only some of them: U+0081 gives 0x81,
    // while U+0080 is not found and gives -1.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return c;
    for (int i = 0; i < 32; ++i) {
        if (Cp1252High[i] == c)
            return 0x80 + i;
    }
    return -1;
}

// Gives 0 to 15, or -1 for anything else; full-width digits from an input method are not digits
// here.
int HexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    return -1;
}

// Characters that a text box would not keep as they are (line and paragraph
// separators, object and frame markers, byte order mark, the replacement
// character) or that stand for raw bytes here.
bool UnsafeInTextBox(char32_t c)
{
    // A GB18030 character inside the raw-byte range would come back from TextViewBytes as a single
    // byte, so decode refuses it and TextView goes on byte by byte.
    return c == 0x2028 || c == 0x2029 || c == 0xFFFC || c == 0xFFFD || c == 0xFEFF || c == 0xFDD0 || c == 0xFDD1
           || (c >= RawByteBase && c <= RawByteLast);
}

// Length of the GB18030 multi-byte sequence that starts at bytes[i] by its
// form alone (2 or 4), or 0 when no sequence can start there.
int Gb18030SequenceLength(QByteArrayView bytes, qsizetype i)
{
    const auto at = [&](qsizetype k) { return static_cast<std::uint8_t>(bytes[k]); };
    const qsizetype left = bytes.size() - i;
    // Read before any length test, so i must lie inside bytes.
    const std::uint8_t lead = at(i);
    if (lead < 0x81 || lead > 0xFE || left < 2)
        return 0;
    const std::uint8_t second = at(i + 1);
    // The second byte decides the form, and the two ranges do not overlap: D6 D0 has length 2,
    // while 81 30 81 30 goes on to the four-byte test.
    if ((second >= 0x40 && second <= 0x7E) || (second >= 0x80 && second <= 0xFE))
        return 2;
    if (second >= 0x30 && second <= 0x39 && left >= 4) {
        const std::uint8_t third = at(i + 2);
        const std::uint8_t fourth = at(i + 3);
        if (third >= 0x81 && third <= 0xFE && fourth >= 0x30 && fourth <= 0x39)
            return 4;
    }
    return 0;
}

// One GB18030 character: decoded only when it is a single character that a
// text box keeps and that encodes back to exactly the same bytes.
class Gb18030Character {
public:
    // Appends to out only on success; after false the caller can still show the first byte as a
    // raw one.
    bool decode(QByteArrayView sequence, QString &out)
    {
        const QString text = m_decoder.decode(sequence);
        const bool failed = m_decoder.hasError();
        // The error is read first because the reset clears it; without the reset, one bad sequence
        // would make later good ones fail too.
        m_decoder.resetState();
        if (failed || text.isEmpty() || text.size() > 2)
            return false;
        const char32_t c = text.size() == 2 ? QChar::surrogateToUcs4(text[0], text[1]) : text[0].unicode();
        // Two units that are no surrogate pair are two characters; c has no meaning then and is
        // not used.
        if (text.size() == 2 && !(text[0].isHighSurrogate() && text[1].isLowSurrogate()))
            return false;
        // Several sequences may decode to one character. Only the one that the encoder writes is
        // shown, or the way back would change the bytes.
        if (UnsafeInTextBox(c) || encode(text) != sequence)
            return false;
        out += text;
        return true;
    }

    QByteArray encode(QStringView text)
    {
        QByteArray bytes = m_encoder.encode(text);
        const bool failed = m_encoder.hasError();
        m_encoder.resetState();
        return failed ? QByteArray() : bytes;
    }

private:
    // Stateless makes an incomplete sequence an error of this call instead of keeping it for the
    // next one.
    QStringDecoder m_decoder{"GB18030", QStringDecoder::Flag::Stateless};
    QStringEncoder m_encoder{"GB18030", QStringEncoder::Flag::Stateless};
};

bool SpellsNull(QByteArrayView bytes, qsizetype i)
{
    return bytes.size() - i >= 4 && bytes.sliced(i, 4) == QByteArrayView("NULL");
}

} // namespace

CodePage CodePageForLanguage(const QString &language)
{
    return language == QLatin1String("Chinese") ? CodePage::Gb18030 : CodePage::Windows1252;
}

bool IsHexSeparator(QChar c) { return c == u' ' || c == u'\r' || c == u'\n'; }

bool IsHexViewText(QStringView text)
{
    for (QChar c : text) {
        if (!IsHexSeparator(c) && HexValue(c) < 0)
            return false;
    }
    return true;
}

QByteArray ParseHex(QStringView text)
{
    QByteArray bytes;
    bytes.reserve(text.size() / 3 + 1);
    // The first digit of a pair, or -1 between pairs. Separators do not reset it: "1 B4" gives the
    // byte 1B, and the 4 is left over.
    int high = -1;
    for (QChar c : text) {
        const int value = HexValue(c);
        if (value < 0)
            continue; // separators, and anything else pasted in
        if (high < 0) {
            high = value;
        } else {
            bytes.append(static_cast<char>(high << 4 | value));
            high = -1;
        }
    }
    return bytes; // a last digit without its partner is dropped
}

QString HexView(QByteArrayView bytes, HexSpacing spacing)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    // The characters start uninitialized, so the loop must write exactly three for each byte.
    QString text(bytes.size() * 3, Qt::Uninitialized);
    QChar *out = text.data();
    for (const char b : bytes) {
        // char may be signed; without the cast, a byte from 0x80 up would give a negative index
        // into Digits.
        const auto byte = static_cast<std::uint8_t>(b);
        *out++ = QLatin1Char(Digits[byte >> 4]);
        *out++ = QLatin1Char(Digits[byte & 0x0F]);
        *out++ = u' ';
    }
    if (spacing == HexSpacing::BetweenBytes && !text.isEmpty())
        text.chop(1);
    return text;
}

QString HexViewInLines(QByteArrayView bytes, int bytesOnLine, int perLine)
{
    QString text;
    text.reserve(bytes.size() * 3 + bytes.size() / std::max(1, perLine) + 1);
    qsizetype from = 0;
    while (from < bytes.size()) {
        // perLine must be at least 1 for the loop to advance. With 14 bytes on the line, perLine
        // 16 and 5 new bytes, two are added, then a break, then three. A line just filled gets its
        // break only when another byte follows.
        if (bytesOnLine >= perLine) {
            text += u'\n';
            bytesOnLine = 0;
        }
        const qsizetype take = std::min<qsizetype>(perLine - bytesOnLine, bytes.size() - from);
        text += HexView(bytes.sliced(from, take));
        bytesOnLine += int(take);
        from += take;
    }
    return text;
}

QString TextView(QByteArrayView bytes, CodePage page)
{
    QString text;
    text.reserve(bytes.size());
    std::optional<Gb18030Character> gb;
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const auto byte = static_cast<std::uint8_t>(bytes[i]);
        if (byte == 0x00) {
            text += NullWord;
            ++i;
            continue;
        }
        // Tested before the lone 0D below, which would otherwise split the pair into two raw
        // characters.
        if (byte == 0x0D && i + 1 < n && bytes[i + 1] == '\n') {
            text += u'\n';
            i += 2;
            continue;
        }
        // Marking the N alone is enough: 4E 55 4C 4C becomes U+F74E and "ULL", which TextViewBytes
        // does not take for a zero byte.
        if (byte == 0x0D || byte == 0x0A || (byte == 'N' && SpellsNull(bytes, i))) {
            text += QChar(char16_t(RawByteBase + byte));
            ++i;
            continue;
        }
        if (byte < 0x80 || page == CodePage::Windows1252) {
            text += QChar(Cp1252Char(byte));
            ++i;
            continue;
        }
        // When this fails only one byte is used up, so the next is looked at afresh: FF 41 gives
        // U+F7FF and then "A".
        if (const int length = Gb18030SequenceLength(bytes, i)) {
            if (!gb)
                gb.emplace();
            if (gb->decode(bytes.sliced(i, length), text)) {
                i += length;
                continue;
            }
        }
        text += QChar(char16_t(RawByteBase + byte));
        ++i;
    }
    return text;
}

QByteArray TextViewBytes(QStringView text, CodePage page, QString *notInPage)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    std::optional<Gb18030Character> gb;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n;) {
        // Comes first, as its letters would otherwise pass as plain ASCII; the match is
        // case-sensitive, so "Null" stays four bytes.
        if (text.sliced(i).startsWith(NullWord)) {
            bytes.append('\0');
            i += 4;
            continue;
        }
        const char16_t c = text[i].unicode();
        if (c == u'\n' || c == 0x2029) { // a line break of the box
            bytes.append("\r\n", 2);
            ++i;
            continue;
        }
        if (c >= RawByteBase && c <= RawByteLast) {
            bytes.append(static_cast<char>(c - RawByteBase));
            ++i;
            continue;
        }
        if (c < 0x80) {
            bytes.append(static_cast<char>(c));
            ++i;
            continue;
        }
        if (page == CodePage::Windows1252) {
            const int byte = Cp1252Byte(c);
            bytes.append(static_cast<char>(byte < 0 ? '?' : byte));
            // Each occurrence is added, so a character typed twice is reported twice.
            if (byte < 0 && notInPage)
                notInPage->append(text[i]);
            ++i;
            continue;
        }
        // GB18030: one character, a surrogate pair counted as one.
        qsizetype length = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < n && text[i + 1].isLowSurrogate())
            length = 2;
        if (!gb)
            gb.emplace();
        // Half a surrogate pair is no character; it takes the same path as a failed encoding and
        // becomes "?".
        const QByteArray encoded = QChar::isSurrogate(c) && length == 1 ? QByteArray() : gb->encode(text.sliced(i, length));
        bytes.append(encoded.isEmpty() ? QByteArray("?") : encoded);
        if (encoded.isEmpty() && notInPage)
            notInPage->append(text.sliced(i, length));
        i += length;
    }
    return bytes;
}

bool HexKeyAccepted(char16_t key)
{
    switch (key) {
    case 8:  // Backspace
    case 13: // Enter
    case 3:  // Ctrl+C
    case 22: // Ctrl+V
    case 24: // Ctrl+X
    case 26: // Ctrl+Z
    case u' ':
        return true;
    default:
        // Other Ctrl combinations end here as codes below 27: Ctrl+A is 1, no digit, and is
        // refused.
        return HexValue(QChar(key)) >= 0;
    }
}

InputBytes BytesToSend(QStringView text, bool hexView, CodePage page)
{
    if (hexView) {
        if (!IsHexViewText(text))
            return {InputBytes::FormatError, {}};
        // Only spaces are removed: "0 " sends nothing, "00" sends one zero byte, and a lone line
        // break gives Bytes with none in it.
        QString compact = text.toString();
        compact.remove(u' ');
        if (compact.isEmpty() || compact == u"0")
            return {InputBytes::Nothing, {}};
        return {InputBytes::Bytes, ParseHex(text)};
    }
    if (text.isEmpty())
        return {InputBytes::Nothing, {}};
    return {InputBytes::Bytes, TextViewBytes(text, page)};
}

InputBytes BytesToSave(QStringView text, bool hexView, CodePage page)
{
    // An empty box also gives Bytes, so saving it writes an empty file.
    if (!hexView)
        return {InputBytes::Bytes, TextViewBytes(text, page)};
    if (!IsHexViewText(text))
        return {InputBytes::FormatError, {}};
    return {InputBytes::Bytes, ParseHex(text)};
}

} // namespace veltar
