/*
 * Turns the data of a barcode command into a row of bar and space modules plus the text to print
 * beside it. symbologyOf maps the command's number to a symbology, and encodeBarcode hands the
 * data to that symbology's encoder. The encoders check the data first, then look up patterns in
 * constant tables and append them from left to right. A refusal is an empty result, with the
 * reason in `why` when the caller passed a string for it. Nothing is kept between calls.
 */
#include "sim/EscPosBarcode.h"

#include <array>

namespace sim {

namespace {

// Elements as widths, bar first; appended as modules.
void appendWidths(std::vector<bool> &out, const char *widths)
{
    // Starts with a bar on each call, so a pattern that another one follows needs an even number
    // of elements to end in a space. "311" appends 11101: three bar modules, one space, one bar.
    bool bar = true;
    for (const char *p = widths; *p; ++p) {
        out.insert(out.end(), static_cast<std::size_t>(*p - '0'), bar);
        bar = !bar;
    }
}

// Bits as modules: '1' a bar module, '0' a space module.
void appendBits(std::vector<bool> &out, const char *bits)
{
    for (const char *p = bits; *p; ++p)
        out.push_back(*p == '1');
}

// ---- EAN / UPC ---------------------------------------------------------------

constexpr std::array<const char *, 10> eanL{"0001101", "0011001", "0010011", "0111101", "0100011",
                                            "0110001", "0101111", "0111011", "0110111", "0001011"};
// Each pattern is the R pattern of the same digit read backwards; the three tables are indexed by
// the digit's value.
constexpr std::array<const char *, 10> eanG{"0100111", "0110011", "0011011", "0100001", "0011101",
                                            "0111001", "0000101", "0010001", "0001001", "0010111"};
constexpr std::array<const char *, 10> eanR{"1110010", "1100110", "1101100", "1000010", "1011100",
                                            "1001110", "1010000", "1000100", "1001000", "1110100"};
// Which of the left half's six digits use the G set, by the first digit of an EAN-13.
constexpr std::array<const char *, 10> eanParity{"LLLLLL", "LLGLGG", "LLGGLG", "LLGGGL", "LGLLGG",
                                                 "LGGLLG", "LGGGLL", "LGLGLG", "LGLGGL", "LGGLGL"};

// False for empty data, so gtin() and itf() need no separate test for it; to itf() a length of 0
// would otherwise pass as even.
bool allDigits(const std::vector<std::uint8_t> &data)
{
    for (auto b : data)
        if (b < '0' || b > '9')
            return false;
    return !data.empty();
}

// The check digit of a GTIN whose other digits are given (weights 3,1,... from the right).
int gtinCheck(const std::string &digits)
{
    // For 7351353 the sum from the right is 9 + 5 + 9 + 1 + 15 + 3 + 21 = 63, and the check digit
    // is 10 - 3 = 7. The outer remainder turns 10 into 0 when the sum is a multiple of ten.
    int sum = 0;
    int weight = 3;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        sum += (*it - '0') * weight;
        weight = weight == 3 ? 1 : 3;
    }
    return (10 - sum % 10) % 10;
}

// digits: the full code with its check digit (8 or 13 digits).
std::vector<bool> eanModules(const std::string &digits)
{
    // Thirteen digits give 3 + 42 + 5 + 42 + 3 = 95 modules, eight give 3 + 28 + 5 + 28 + 3 = 67.
    // Any length other than 13 is drawn as eight digits, so callers pass the result of gtin().
    std::vector<bool> m;
    appendBits(m, "101");
    if (digits.size() == 13) {
        // The first digit gets no bars of its own; a reader recovers it from the L and G pattern
        // of the next six. A first digit of 0 selects L throughout, which is how a UPC-A can be
        // drawn as an EAN-13.
        const char *parity = eanParity[static_cast<std::size_t>(digits[0] - '0')];
        for (std::size_t i = 1; i <= 6; ++i) {
            const auto d = static_cast<std::size_t>(digits[i] - '0');
            appendBits(m, parity[i - 1] == 'G' ? eanG[d] : eanL[d]);
        }
        appendBits(m, "01010");
        for (std::size_t i = 7; i <= 12; ++i)
            appendBits(m, eanR[static_cast<std::size_t>(digits[i] - '0')]);
    } else {
        for (std::size_t i = 0; i < 4; ++i)
            appendBits(m, eanL[static_cast<std::size_t>(digits[i] - '0')]);
        appendBits(m, "01010");
        for (std::size_t i = 4; i < 8; ++i)
            appendBits(m, eanR[static_cast<std::size_t>(digits[i] - '0')]);
    }
    appendBits(m, "101");
    return m;
}

// A GTIN of `length` digits from `length - 1` (check digit added) or `length`
// (check digit verified) digits.
std::optional<std::string> gtin(const std::vector<std::uint8_t> &data, std::size_t length, std::string *why)
{
    // With length 8, both 7351353 and 73513537 come out as 73513537, while 73513530 is refused for
    // its check digit. Callers therefore always get the full code.
    if (!allDigits(data) || (data.size() != length && data.size() != length - 1)) {
        if (why)
            *why = "needs " + std::to_string(length - 1) + " or " + std::to_string(length) + " digits";
        return std::nullopt;
    }
    // The check digit is left out here even if the data brought one, so that it can be computed
    // and compared.
    std::string digits(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length - 1));
    const char check = static_cast<char>('0' + gtinCheck(digits));
    if (data.size() == length && static_cast<char>(data.back()) != check) {
        if (why)
            *why = "wrong check digit";
        return std::nullopt;
    }
    return digits + check;
}

// ---- CODE39 ------------------------------------------------------------------

constexpr const char *code39Chars = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. *$/+%";
// Nine elements each (bar, space, ..., bar); '1' is wide.
constexpr std::array<const char *, 44> code39Wide{
    "000110100", "100100001", "001100001", "101100000", "000110001", "100110000", "001110000", "000100101",
    "100100100", "001100100", "100001001", "001001001", "101001000", "000011001", "100011000", "001011000",
    "000001101", "100001100", "001001100", "000011100", "100000011", "001000011", "101000010", "000010011",
    "100010010", "001010010", "000000111", "100000110", "001000110", "000010110", "110000001", "011000001",
    "111000000", "010010001", "110010000", "011010000", "010000101", "110000100", "011000100", "010010100",
    "010101000", "010100010", "010001010", "000101010"};

// The tables of CODE39 hold three wide elements in nine, so a character takes 3 * 3 + 6 = 15
// modules. It begins and ends with a bar, which is why the caller puts a gap between two
// characters.
void appendWideNarrow(std::vector<bool> &out, const char *wide)
{
    bool bar = true;
    for (const char *p = wide; *p; ++p) {
        out.insert(out.end(), *p == '1' ? 3 : 1, bar);
        bar = !bar;
    }
}

// "A" and "*A*" give the same bars, and the text carries the asterisks in both cases. "**" is
// refused as empty, and a single "*" as an asterisk inside the data.
std::optional<BarcodeBars> code39(const std::vector<std::uint8_t> &data, std::string *why)
{
    std::string text(data.begin(), data.end());
    // The start and stop characters are added unless the data brings them.
    if (text.size() >= 2 && text.front() == '*' && text.back() == '*')
        text = text.substr(1, text.size() - 2);
    if (text.empty()) {
        if (why)
            *why = "no data";
        return std::nullopt;
    }
    BarcodeBars bars;
    const std::string full = "*" + text + "*";
    for (std::size_t i = 0; i < full.size(); ++i) {
        // The position found is also the index into code39Wide, so the two must keep the same
        // order. The fixed length of 44 leaves out the terminating zero, so a 0 byte in the data
        // is not taken for a character.
        const char *at = std::char_traits<char>::find(code39Chars, 44, full[i]);
        // An asterisk marks start and stop, so it may stand only at the two ends of `full`;
        // elsewhere a reader would stop at it.
        if (!at || (full[i] == '*' && i != 0 && i + 1 != full.size())) {
            if (why)
                *why = "character not in CODE39";
            return std::nullopt;
        }
        if (i)
            bars.modules.push_back(false); // gap between characters
        appendWideNarrow(bars.modules, code39Wide[static_cast<std::size_t>(at - code39Chars)]);
    }
    bars.text = full;
    return bars;
}

// ---- ITF ---------------------------------------------------------------------

constexpr std::array<const char *, 10> itfWide{"00110", "10001", "01001", "11000", "00101",
                                               "10100", "01100", "00011", "10010", "01010"};

// Digits are coded in pairs, the first in the bars and the second in the spaces between them, so
// an odd count cannot be drawn and is refused, not padded.
std::optional<BarcodeBars> itf(const std::vector<std::uint8_t> &data, std::string *why)
{
    if (!allDigits(data) || data.size() % 2) {
        if (why)
            *why = "needs an even number of digits";
        return std::nullopt;
    }
    BarcodeBars bars;
    appendWidths(bars.modules, "1111"); // start: narrow bar, space, bar, space
    for (std::size_t i = 0; i < data.size(); i += 2) {
        const char *a = itfWide[data[i] - '0'];  // bars
        const char *b = itfWide[data[i + 1] - '0']; // spaces
        // For "12" the bars are wide at the first and fifth place (10001) and the spaces at the
        // second and fifth (01001). A pair takes 18 modules, nine for each digit.
        for (int k = 0; k < 5; ++k) {
            bars.modules.insert(bars.modules.end(), a[k] == '1' ? 3 : 1, true);
            bars.modules.insert(bars.modules.end(), b[k] == '1' ? 3 : 1, false);
        }
    }
    appendWidths(bars.modules, "311"); // stop: wide bar, narrow space, narrow bar
    bars.text.assign(data.begin(), data.end());
    return bars;
}

// ---- CODE128 -----------------------------------------------------------------

constexpr std::array<const char *, 107> code128Widths{
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212", "221213",
    "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211", "221132",
    "221231", "213212", "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211",
    "212123", "212321", "232121", "111323", "131123", "131321", "112313", "132113", "132311", "211313",
    "231113", "231311", "112133", "112331", "132131", "113123", "113321", "133121", "313121", "211331",
    "231131", "213113", "213311", "213131", "311123", "311321", "331121", "312113", "312311", "332111",
    "314111", "221411", "431111", "111224", "111422", "121124", "121421", "141122", "141221", "112214",
    "112412", "122114", "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111",
    "111242", "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311", "113141",
    "114131", "311141", "411131", "211412", "211214", "211232", "2331112"};

// Code sets B and C start with 104 and 105, reached from C128StartA by adding the letter's
// distance from A.
enum : int { C128ShiftValue = 98, C128ToC = 99, C128ToB = 100, C128ToA = 101, C128Fnc1 = 102, C128StartA = 103,
             C128Stop = 106 };

// The value of a data byte in code set A or B; -1 when the set has no such character.
int code128Value(char set, std::uint8_t b)
{
    // Set A puts 0x20 to 0x5F at values 0 to 63 and the control bytes after them at 64 to 95; set
    // B runs on from 0x20 to 0x7F. So 'A' is 33 in both, 'a' is 65 in B and missing in A, and 0x0D
    // is 77 in A. Set C is handled by the caller.
    if (set == 'A') {
        if (b < 0x20)
            return b + 64;
        return b < 0x60 ? b - 0x20 : -1;
    }
    return b >= 0x20 && b < 0x80 ? b - 0x20 : -1;
}

std::optional<BarcodeBars> code128(const std::vector<std::uint8_t> &data, std::string *why)
{
    auto fail = [why](const char *text) -> std::optional<BarcodeBars> {
        if (why)
            *why = text;
        return std::nullopt;
    };
    if (data.size() < 2 || data[0] != '{' || (data[1] != 'A' && data[1] != 'B' && data[1] != 'C'))
        return fail("must begin with a code set ({A, {B or {C)");
    // `values` collects symbol values in print order and becomes bars only at the end, because the
    // check symbol depends on the whole row.
    std::vector<int> values;
    std::string text;
    char set = static_cast<char>(data[1]);
    values.push_back(C128StartA + (set - 'A'));
    for (std::size_t i = 2; i < data.size(); ++i) {
        const std::uint8_t b = data[i];
        if (b == '{') {
            if (i + 1 >= data.size())
                return fail("'{' at the end of the data");
            const std::uint8_t c = data[++i];
            // The cases that end in `continue` go on to the next data byte. The doubled '{' leaves
            // the switch instead and is encoded below as an ordinary byte, which works in set B;
            // sets A and C have no such character and refuse it.
            switch (c) {
            case 'A': case 'B': case 'C':
                // Naming the set already in use adds no symbol.
                if (c != set)
                    values.push_back(c == 'A' ? C128ToA : c == 'B' ? C128ToB : C128ToC);
                set = static_cast<char>(c);
                continue;
            case 'S': {
                // The next byte alone is taken from the other of sets A and B.
                if (set == 'C' || i + 1 >= data.size())
                    return fail("shift outside code sets A and B");
                const int v = code128Value(set == 'A' ? 'B' : 'A', data[++i]);
                if (v < 0)
                    return fail("character not in the shifted code set");
                values.push_back(C128ShiftValue);
                values.push_back(v);
                if (data[i] >= 0x20)
                    text += static_cast<char>(data[i]);
                continue;
            }
            case '1':
                values.push_back(C128Fnc1);
                continue;
            case '2':
                if (set == 'C')
                    return fail("FNC2 in code set C");
                values.push_back(97);
                continue;
            case '3':
                if (set == 'C')
                    return fail("FNC3 in code set C");
                values.push_back(96);
                continue;
            case '4':
                if (set == 'C')
                    return fail("FNC4 in code set C");
                // FNC4 shares its value with the code that would select the set already in use:
                // 101 in set A, 100 in set B.
                values.push_back(set == 'A' ? 101 : 100);
                continue;
            case '{':
                break; // a '{' of the data itself
            default:
                return fail("unknown '{' sequence");
            }
        }
        if (set == 'C') {
            // In set C a byte is itself a number from 0 to 99 and stands for two digits: byte 42
            // gives value 42 and the text "42". The ASCII digits '0' to '9' would count as 48 to
            // 57.
            if (b > 99)
                return fail("code set C byte above 99");
            values.push_back(b);
            text += static_cast<char>('0' + b / 10);
            text += static_cast<char>('0' + b % 10);
        } else {
            const int v = code128Value(set, b);
            if (v < 0)
                return fail("character not in the code set");
            values.push_back(v);
            if (b >= 0x20)
                text += static_cast<char>(b);
        }
    }
    if (values.size() < 2)
        return fail("no data");
    // The start value counts once and each later value is multiplied by its place. For "{BA" that
    // is 104 + 1 * 33 = 137, and 137 % 103 = 34. With the stop symbol the row is 11 + 11 + 11 + 13
    // = 46 modules.
    long sum = values[0];
    for (std::size_t i = 1; i < values.size(); ++i)
        sum += static_cast<long>(i) * values[i];
    values.push_back(static_cast<int>(sum % 103));
    values.push_back(C128Stop);
    BarcodeBars bars;
    for (int v : values)
        appendWidths(bars.modules, code128Widths[static_cast<std::size_t>(v)]);
    bars.text = text;
    return bars;
}

} // namespace

// 65 to 71 repeat 0 to 6; the two ranges differ in how the command marks the end of its data. 72
// and 73 exist only in the second range.
std::optional<Symbology> symbologyOf(int m)
{
    switch (m) {
    case 0: case 65: return Symbology::UpcA;
    case 1: case 66: return Symbology::UpcE;
    case 2: case 67: return Symbology::Ean13;
    case 3: case 68: return Symbology::Ean8;
    case 4: case 69: return Symbology::Code39;
    case 5: case 70: return Symbology::Itf;
    case 6: case 71: return Symbology::Codabar;
    case 72: return Symbology::Code93;
    case 73: return Symbology::Code128;
    default: return std::nullopt;
    }
}

const char *symbologyName(Symbology s)
{
    switch (s) {
    case Symbology::UpcA: return "UPC-A";
    case Symbology::UpcE: return "UPC-E";
    case Symbology::Ean13: return "EAN-13";
    case Symbology::Ean8: return "EAN-8";
    case Symbology::Code39: return "CODE39";
    case Symbology::Itf: return "ITF";
    case Symbology::Codabar: return "CODABAR";
    case Symbology::Code93: return "CODE93";
    case Symbology::Code128: return "CODE128";
    }
    return "?";
}

std::optional<BarcodeBars> encodeBarcode(Symbology s, const std::vector<std::uint8_t> &data, std::string *why)
{
    switch (s) {
    case Symbology::UpcA: {
        // A UPC-A is the EAN-13 with a leading 0.
        auto digits = gtin(data, 12, why);
        if (!digits)
            return std::nullopt;
        // The bars are made from 13 digits, but the text keeps the 12 of the UPC-A.
        return BarcodeBars{eanModules("0" + *digits), *digits};
    }
    case Symbology::Ean13: {
        auto digits = gtin(data, 13, why);
        if (!digits)
            return std::nullopt;
        return BarcodeBars{eanModules(*digits), *digits};
    }
    case Symbology::Ean8: {
        auto digits = gtin(data, 8, why);
        if (!digits)
            return std::nullopt;
        return BarcodeBars{eanModules(*digits), *digits};
    }
    case Symbology::Code39:
        return code39(data, why);
    case Symbology::Itf:
        return itf(data, why);
    case Symbology::Code128:
        return code128(data, why);
    case Symbology::UpcE:
    case Symbology::Codabar:
    case Symbology::Code93:
        break;
    }
    // Reached by the symbologies that are recognised but have no encoder here; the caller gets
    // their name in the reason.
    if (why)
        *why = std::string(symbologyName(s)) + " is not drawn";
    return std::nullopt;
}

} // namespace sim
