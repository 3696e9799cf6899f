/*
 * Interprets the byte stream sent to a receipt printer and draws what it prints, handing over
 * finished receipts as one-bit images with counts of their commands and bytes. feed() gathers
 * bytes, commandLength() tells where a command ends, and execute() applies it once it is complete.
 * Characters and bit images wait in a line buffer until printLine() puts them on the paper bitmap,
 * which grows as rows are needed. finish() closes a receipt at a cut, at the end of the paper or
 * at the end of a job, and starts the next. Settings live on across receipts until a command or a
 * reset changes them.
 */
#include "sim/EscPosInterpreter.h"

#include "clock/Clock.h"
#include "sim/EscPosBarcode.h"
#include "sim/PaperFont.h"
#include "sim/PrinterEngine.h"

#include <qrencode.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iconv.h>
#include <map>
#include <optional>

namespace sim {

namespace {

constexpr std::uint8_t HT = 0x09, LF = 0x0A, FF = 0x0C, CR = 0x0D, DLE = 0x10, CAN = 0x18, ESC = 0x1B, FS = 0x1C,
                       GS = 0x1D;

// Blank paper above the first line of a receipt and below its last, in mm.
constexpr double TopMarginMm = 3.0;
constexpr double BottomMarginMm = 3.0;

// Converts a length given in dots at 203 dpi: 30 stays 30 there and becomes 44 at 300 dpi (30 *
// 300 / 203 = 44.3).
int dotsFor(int dots203, int dpi) { return static_cast<int>(std::lround(dots203 * dpi / 203.0)); }

// ---- character decoding ------------------------------------------------------

// Converts with iconv; U+FFFD when the bytes mean nothing there.
class Decoder {
public:
    // UTF-32LE fixes the byte order and writes no byte order mark, so decode() finds the character
    // in the first four bytes. If iconv lacks the encoding, the object still exists and decodes
    // everything to U+FFFD.
    explicit Decoder(const char *from) : m_cd(iconv_open("UTF-32LE", from)) {}
    ~Decoder()
    {
        if (m_cd != reinterpret_cast<iconv_t>(-1))
            iconv_close(m_cd);
    }
    // A copy would close the same iconv descriptor a second time.
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    char32_t decode(const std::uint8_t *bytes, std::size_t n)
    {
        if (m_cd == reinterpret_cast<iconv_t>(-1))
            return 0xFFFD;
        // Puts the converter back to its initial state, so that an earlier failed call has no
        // effect on this one.
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        char in[8];
        std::memcpy(in, bytes, std::min<std::size_t>(n, sizeof in));
        char out[16];
        char *inp = in;
        char *outp = out;
        std::size_t inLeft = std::min<std::size_t>(n, sizeof in);
        std::size_t outLeft = sizeof out;
        // More than 12 of the 16 bytes left means that no whole character was written, which
        // counts as a failure even when iconv reports none.
        if (iconv(m_cd, &inp, &inLeft, &outp, &outLeft) == static_cast<std::size_t>(-1) || outLeft > sizeof out - 4)
            return 0xFFFD;
        const auto *u = reinterpret_cast<const unsigned char *>(out);
        return static_cast<char32_t>(u[0] | u[1] << 8 | u[2] << 16 | static_cast<std::uint32_t>(u[3]) << 24);
    }

private:
    iconv_t m_cd;
};

// The upper halves of the code pages ESC t selects, decoded once.
struct CodePage {
    int number;
    const char *iconvName;
    const char *name;
};
constexpr CodePage codePages[] = {
    {0, "CP437", "PC437"}, {2, "CP850", "PC850"}, {16, "CP1252", "WPC1252"}, {19, "CP858", "PC858"}};

const std::array<char32_t, 128> &upperHalf(int codePageNumber)
{
    // Built at the first call and kept for the life of the program, so the returned reference
    // stays valid. A number without a table gets that of code page 0.
    static std::map<int, std::array<char32_t, 128>> tables = [] {
        std::map<int, std::array<char32_t, 128>> t;
        for (const auto &cp : codePages) {
            Decoder dec(cp.iconvName);
            auto &table = t[cp.number];
            for (int i = 0; i < 128; ++i) {
                const auto b = static_cast<std::uint8_t>(0x80 + i);
                table[static_cast<std::size_t>(i)] = dec.decode(&b, 1);
            }
        }
        return t;
    }();
    auto it = tables.find(codePageNumber);
    return it != tables.end() ? it->second : tables.at(0);
}

bool knownCodePage(int n)
{
    return std::any_of(std::begin(codePages), std::end(codePages), [n](const CodePage &c) { return c.number == n; });
}

// ---- a bitmap: dots of one item -----------------------------------------------

struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> dots; // 1: black

    Bitmap() = default;
    // `dots` is sized from `width` and `height`, so it has to stay declared after them. Negative
    // sizes become 0.
    Bitmap(int w, int h) : width(std::max(0, w)), height(std::max(0, h)), dots(static_cast<std::size_t>(width) * height, 0) {}
    // Does not check its arguments; fill() and blit() clip before they call it.
    std::uint8_t &at(int x, int y) { return dots[static_cast<std::size_t>(y) * width + x]; }
    std::uint8_t at(int x, int y) const { return dots[static_cast<std::size_t>(y) * width + x]; }
    // Clips to the bitmap, so callers may pass a rectangle that reaches over an edge, as
    // emphasized characters do at the right.
    void fill(int x0, int y0, int w, int h)
    {
        for (int y = std::max(0, y0); y < std::min(height, y0 + h); ++y)
            for (int x = std::max(0, x0); x < std::min(width, x0 + w); ++x)
                at(x, y) = 1;
    }
};

// One item of the line buffer: characters and bit images wait there until the line is printed.
struct LineItem {
    int x = 0; // from the start of the print area
    Bitmap bitmap;
};

} // namespace

const char *endName(Receipt::End end)
{
    switch (end) {
    case Receipt::End::Cut: return "cut";
    case Receipt::End::PartialCut: return "partial cut";
    case Receipt::End::PaperEnd: return "paper end";
    case Receipt::End::JobEnd: return "end of job, not cut";
    }
    return "?";
}

PaperGeometry paperGeometryFor(Model model, std::uint16_t resolutionParameter)
{
    // Both models take 80 mm paper and reach 72 mm of it.
    (void)model;
    PaperGeometry g;
    // The low byte alone decides: 0x0101 gives 300 dpi, 0x0100 gives 203. The print widths are
    // whole bytes of dots (576 = 72 * 8, 848 = 106 * 8) and so not exact conversions of 72 mm.
    g.dpi = (resolutionParameter & 0xFF) == 1 ? 300 : 203;
    g.paperWidthDots = g.dpi == 300 ? 945 : 640; // 80 mm
    g.printWidthDots = g.dpi == 300 ? 848 : 576; // 72 mm
    return g;
}

// The fields have different lifetimes: reset() restores print settings, newPaper() clears the
// paper and its counts, and `pending` outlasts both, because a command may be split between two
// calls of feed().
struct EscPosInterpreter::Impl {
    Line line;
    PaperGeometry geometry;
    // Takes effect in startPaper(), since the bitmap of a receipt in progress keeps its width and
    // resolution.
    PaperGeometry nextGeometry;
    bool crFeeds = false;
    // Rows left on the roll beyond those already in `paper`; negative means endless.
    std::int64_t paperLeft = -1;
    // While set, bytes are still consumed and counted, but nothing is printed.
    bool paperOut = false;
    std::uint64_t ownNumber = 1;
    // Not owned: a counter passed to setNumberSource must outlive its use here.
    std::uint64_t *nextNumber = &ownNumber;

    std::vector<std::uint8_t> pending; // bytes of a command not yet complete
    std::size_t skipRemaining = 0;     // bytes of an oversized command still to pass over

    // Print settings (ESC @ restores them).
    bool fontB = false;
    bool emphasized = false;
    int underline = 0;
    int widthMul = 1;
    int heightMul = 1;
    bool reverse = false;
    int align = 0;
    int lineSpacing = 0; // dots
    int charSpacing = 0; // dots right of each character
    int leftMargin = 0;  // dots, from the print area's left edge
    int areaWidth = 0;   // dots
    int codePage = 0;
    bool chineseMode = false;
    bool chineseDoubleWidth = false;
    bool chineseDoubleHeight = false;
    bool chineseUnderline = false;
    std::vector<int> tabStops; // in character columns
    int barcodeHeight = 162;
    int barcodeModule = 3;
    int hriPosition = 0;
    bool hriFontB = false;
    int qrModule = 3;
    QRecLevel qrLevel = QR_ECLEVEL_L;
    std::vector<std::uint8_t> qrData;

    // The paper of the receipt in progress.
    Bitmap paper;
    int y = 0;          // next row to print on
    bool inked = false; // anything printed or fed since the last cut
    bool drawn = false; // any dot printed since the last cut
    std::vector<LineItem> lineItems;
    int lineX = 0; // where the next character goes, from the left margin
    std::size_t bytes = 0;      // of the receipt in progress, counted as they are consumed
    // With consumedTo this divides the bytes of one feed between receipts. If 100 bytes arrive and
    // a cut ends at byte 40, finish() gives 40 to the first receipt and moves `attributed` there,
    // and the end of feed() gives the other 60 to the next.
    std::size_t attributed = 0; // bytes of `pending` counted so far in this feed
    std::size_t consumedTo = 0; // end in `pending` of the command being executed
    std::vector<CommandCount> commands;
    std::vector<std::string> skipped;
    std::size_t skippedCount = 0;

    Decoder gb18030{"GB18030"};

    Impl(Line l, PaperGeometry g) : line(l), geometry(g), nextGeometry(g)
    {
        reset();
        newPaper();
    }

    // ---- settings --------------------------------------------------------------
    void reset()
    {
        fontB = emphasized = reverse = false;
        underline = 0;
        widthMul = heightMul = 1;
        align = 0;
        lineSpacing = dotsFor(30, geometry.dpi);
        charSpacing = 0;
        leftMargin = 0;
        areaWidth = geometry.printWidthDots;
        codePage = 0;
        chineseDoubleWidth = chineseDoubleHeight = chineseUnderline = false;
        tabStops.clear();
        // Stops at columns 8, 16 and so on up to 248.
        for (int c = 8; c < 256; c += 8)
            tabStops.push_back(c);
        barcodeHeight = dotsFor(162, geometry.dpi);
        barcodeModule = 3;
        hriPosition = 0;
        hriFontB = false;
        qrModule = 3;
        qrLevel = QR_ECLEVEL_L;
    }

    // Character cells in dots, fixed per resolution and not scaled: 576 / 12 makes 48 characters
    // of font A in a line at 203 dpi, 848 / 18 makes 47 at 300 dpi.
    int cellWidth(bool b) const { return geometry.dpi == 300 ? (b ? 13 : 18) : (b ? 9 : 12); }
    int cellHeight(bool b) const { return geometry.dpi == 300 ? (b ? 25 : 36) : (b ? 17 : 24); }

    // ---- the paper -------------------------------------------------------------
    // A fresh receipt: blank paper at the geometry now in force, nothing counted yet.
    void newPaper()
    {
        bytes = 0;
        commands.clear();
        skipped.clear();
        skippedCount = 0;
        startPaper();
    }

    // Blank paper with its top margin; the receipt's counts stay.
    void startPaper()
    {
        geometry = nextGeometry;
        // An area set for a wider geometry is cut down to the new print width.
        if (areaWidth > geometry.printWidthDots || areaWidth <= 0)
            areaWidth = geometry.printWidthDots;
        // Begins without rows; ensureRows() adds them as printing needs them, which is also when
        // they are taken off the roll.
        paper = Bitmap(geometry.paperWidthDots, 0);
        y = 0;
        inked = false;
        drawn = false;
        lineItems.clear();
        lineX = 0;
        advance(static_cast<int>(std::lround(TopMarginMm / 25.4 * geometry.dpi)));
        // advance() has just set this for the top margin, but the margin alone must not count as
        // something printed or fed.
        inked = false;
    }

    // The print area is centred on the paper: (640 - 576) / 2 = 32 dots at 203 dpi.
    int printLeft() const { return (geometry.paperWidthDots - geometry.printWidthDots) / 2; }
    int areaRight() const { return std::min(leftMargin + areaWidth, geometry.printWidthDots); }

    // Makes room for `rows` more rows of paper, as far as the roll reaches;
    // returns how many rows there are.
    int ensureRows(int rows)
    {
        // With 100 rows of paper, y at 90 and 24 rows asked for, 10 are there and 14 are added. If
        // the roll has just 5 more, the paper grows to 105 rows, paperLeft becomes 0 and the
        // answer is 15.
        int have = std::max(0, paper.height - y);
        if (have >= rows)
            return rows;
        int want = rows;
        // Limits the receipt even on an endless roll, so that endless feeding cannot grow the
        // bitmap without bound.
        if (y + want > MaxReceiptDots)
            want = std::max(0, MaxReceiptDots - y);
        if (paperLeft >= 0)
            want = static_cast<int>(std::min<std::int64_t>(want, paperLeft + have));
        if (want > have) {
            const int newHeight = y + want;
            // Rows are stored one after another, so the longer vector keeps the printed dots in
            // place and adds white rows at the end.
            paper.dots.resize(static_cast<std::size_t>(paper.width) * newHeight, 0);
            if (paperLeft >= 0)
                paperLeft -= newHeight - paper.height;
            paper.height = newHeight;
            have = want;
        }
        return have;
    }

    // Feeds the paper by `rows` dots; sets the paper end when the roll is out.
    void advance(int rows)
    {
        if (rows <= 0 || paperOut)
            return;
        const int got = ensureRows(rows);
        y += got;
        inked = true;
        // Fewer rows than asked for can also come from MaxReceiptDots; it is a paper end only when
        // the roll is empty as well.
        if (got < rows && paperLeft == 0)
            paperOut = true;
    }

    // Copies a bitmap to the paper at the print area's x, rows from y on,
    // growing the paper as needed (clipped where the roll ends).
    void blit(const Bitmap &b, int x, int top)
    {
        const int left = printLeft() + x;
        for (int r = 0; r < b.height; ++r) {
            const int py = top + r;
            // Callers get their rows from ensureRows() first; what it could not give is dropped
            // here. The position y is left for the caller to move.
            if (py >= paper.height)
                break;
            for (int c = 0; c < b.width; ++c) {
                const int px = left + c;
                if (px < 0 || px >= paper.width)
                    continue;
                if (b.at(c, r)) {
                    paper.at(px, py) = 1;
                    drawn = true;
                }
            }
        }
    }

    // Prints a block (image, barcode, QR code) on its own rows with the alignment.
    void printBlock(const Bitmap &b)
    {
        const int x = alignedX(b.width);
        const int rows = ensureRows(b.height);
        blit(b, x, y);
        y += rows;
        inked = true;
        if (rows < b.height && paperLeft == 0)
            paperOut = true;
    }

    int alignedX(int width) const
    {
        // With an area of 576 dots and a block of 200 the room is 376: centred starts at 188,
        // right-aligned at 376. A block too wide for the area starts at the left margin.
        const int room = areaRight() - leftMargin - width;
        if (room <= 0 || align == 0)
            return leftMargin;
        return leftMargin + (align == 1 ? room / 2 : room);
    }

    // Prints the line buffer and feeds by the line spacing (or the tallest item).
    void printLine(int feedRows)
    {
        // The whole buffer is aligned as one block, so its width is needed before the first item
        // is placed.
        int height = 0;
        int width = 0;
        for (const auto &item : lineItems) {
            height = std::max(height, item.bitmap.height);
            width = std::max(width, item.x + item.bitmap.width);
        }
        if (!lineItems.empty()) {
            const int x0 = alignedX(width);
            const int rows = ensureRows(height);
            for (const auto &item : lineItems)
                blit(item.bitmap, x0 + item.x, y + height - item.bitmap.height);
            if (rows < height && paperLeft == 0)
                paperOut = true;
        }
        lineItems.clear();
        lineX = 0;
        // The blits have not moved y, so the full height is fed here. With a spacing of 30, a line
        // of 24 rows feeds 30 and one of 48 feeds 48, so lines do not overlap.
        advance(std::max(feedRows, height));
    }

    // ---- text ------------------------------------------------------------------
    void addItem(Bitmap b)
    {
        const int room = areaRight() - leftMargin;
        // At 203 dpi the 49th character of font A would reach 588 of 576 dots, so the line is
        // printed first. An item that is too wide by itself is still taken when the line is empty,
        // as no new line could hold it.
        if (lineX > 0 && lineX + b.width > room)
            printLine(lineSpacing);
        lineItems.push_back({lineX, std::move(b)});
        lineX += lineItems.back().bitmap.width;
    }

    void addCharacter(char32_t cp, bool wide)
    {
        // Wide characters are square, 24 by 24 dots at 203 dpi, and keep that size when font B is
        // selected.
        const int baseW = wide ? cellHeight(false) : cellWidth(fontB);
        const int baseH = cellHeight(wide ? false : fontB);
        const int wMul = widthMul * (wide && chineseDoubleWidth ? 2 : 1);
        const int hMul = heightMul * (wide && chineseDoubleHeight ? 2 : 1);
        const auto g = PaperFont::glyph(cp, baseW, baseH, wide);
        const int spacing = charSpacing * wMul;
        // The spacing is part of the bitmap, so underline and reverse cover the gap between
        // characters too.
        Bitmap b(baseW * wMul + spacing, baseH * hMul);
        for (int r = 0; r < g->height; ++r)
            for (int c = 0; c < g->width; ++c)
                if (g->dots[static_cast<std::size_t>(r * g->width + c)]) {
                    b.fill(c * wMul, r * hMul, wMul, hMul);
                    if (emphasized)
                        b.fill(c * wMul + 1, r * hMul, wMul, hMul); // struck twice, one dot apart
                }
        const int line = wide && chineseUnderline ? 1 : underline;
        if (line > 0)
            b.fill(0, b.height - line, b.width, line);
        // Inverts after the underline has been drawn, so in reverse printing the underline comes
        // out white.
        if (reverse)
            for (auto &d : b.dots)
                d ^= 1;
        addItem(std::move(b));
    }

    void tab()
    {
        const int col = cellWidth(fontB) * widthMul + charSpacing;
        // Goes to the first stop to the right of lineX: stop 8 lies at 96 dots in font A at 203
        // dpi, so from 60 a gap of 36 is added, and from exactly 96 the next stop is taken. If
        // that stop lies outside the area, nothing moves.
        for (int stop : tabStops) {
            const int x = stop * col;
            if (x > lineX) {
                if (x >= areaRight() - leftMargin)
                    break;
                // A gap is an empty item one row high: it counts in the line's width for the
                // alignment but does not make the line taller.
                lineItems.push_back({lineX, Bitmap(x - lineX, 1)});
                lineX = x;
                return;
            }
        }
    }

    // ---- images, barcodes, QR codes -------------------------------------------
    void rasterImage(const std::uint8_t *cmd, std::size_t)
    {
        // The mask makes the characters '0' to '3' equal to the numbers 0 to 3. Bit 0 doubles the
        // width and bit 1 the height.
        const int m = cmd[3] & 0x03;
        const int widthBytes = cmd[4] | cmd[5] << 8;
        const int height = cmd[6] | cmd[7] << 8;
        const int sx = (m & 1) ? 2 : 1;
        const int sy = (m & 2) ? 2 : 1;
        Bitmap b(widthBytes * 8 * sx, height * sy);
        const std::uint8_t *data = cmd + 8;
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < widthBytes * 8; ++c)
                if (data[static_cast<std::size_t>(r) * widthBytes + c / 8] & (0x80 >> (c % 8)))
                    b.fill(c * sx, r * sy, sx, sy);
        // Puts out waiting text first, fed by its own height alone, so the image follows directly
        // below it.
        printLine(0);
        printBlock(b);
    }

    void bitImage(const std::uint8_t *cmd)
    {
        const int m = cmd[2];
        const int n = cmd[3] | cmd[4] << 8;
        const bool tall = m == 32 || m == 33;
        const bool doubleDensity = m == 1 || m == 33;
        // The factors bring the four modes to one height of 24 rows: 8 dots times 3, or 24 times
        // 1. A hundred columns in mode 0 become 200 dots wide, in mode 1 they stay 100.
        const int sx = doubleDensity ? 1 : 2;
        const int sy = tall ? 1 : 3;
        const int dotsPerColumn = tall ? 24 : 8;
        Bitmap b(n * sx, dotsPerColumn * sy);
        const std::uint8_t *data = cmd + 5;
        const int bytesPerColumn = tall ? 3 : 1;
        for (int c = 0; c < n; ++c)
            for (int k = 0; k < dotsPerColumn; ++k)
                if (data[c * bytesPerColumn + k / 8] & (0x80 >> (k % 8)))
                    b.fill(c * sx, k * sy, sx, sy);
        // Goes into the line buffer like a character, so text and further bit images can stand
        // beside it on the same line.
        addItem(std::move(b));
    }

    // Draws at the plain cell size: the text settings for size, emphasis and underline do not
    // apply to the text of a barcode.
    Bitmap textBlock(const std::string &text, bool b)
    {
        const int w = cellWidth(b);
        const int h = cellHeight(b);
        Bitmap out(w * static_cast<int>(text.size()), h);
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto g = PaperFont::glyph(static_cast<unsigned char>(text[i]), w, h, false);
            for (int r = 0; r < h; ++r)
                for (int c = 0; c < w; ++c)
                    if (g->dots[static_cast<std::size_t>(r * w + c)])
                        out.at(static_cast<int>(i) * w + c, r) = 1;
        }
        return out;
    }

    void barcode(Symbology s, const std::vector<std::uint8_t> &data, const std::string &raw)
    {
        std::string why;
        auto bars = encodeBarcode(s, data, &why);
        // Both refusals come before printLine(), so a barcode that is not printed leaves the
        // waiting line as it was.
        if (!bars) {
            skip(raw, std::string("GS k (") + symbologyName(s) + "): " + why);
            return;
        }
        const int module = barcodeModule;
        // An EAN-13 of 95 modules at the default module of 3 is 285 dots wide.
        const int width = static_cast<int>(bars->modules.size()) * module;
        if (width > areaRight() - leftMargin) {
            skip(raw, std::string("GS k (") + symbologyName(s) + "): wider than the print area");
            return;
        }
        printLine(0);
        const Bitmap hri = hriPosition ? textBlock(bars->text, hriFontB) : Bitmap();
        const int gap = dotsFor(4, geometry.dpi);
        // Position 1 puts the text above the bars, 2 below and 3 on both sides; 0 prints none.
        if (hriPosition == 1 || hriPosition == 3)
            printCentredOver(hri, width, gap);
        Bitmap b(width, barcodeHeight);
        for (std::size_t i = 0; i < bars->modules.size(); ++i)
            if (bars->modules[i])
                b.fill(static_cast<int>(i) * module, 0, module, barcodeHeight);
        printBlock(b);
        if (hriPosition == 2 || hriPosition == 3) {
            advance(gap);
            printCentredOver(hri, width, 0);
        }
    }

    // The text of a barcode, centred over the barcode's width.
    void printCentredOver(const Bitmap &text, int width, int gapBelow)
    {
        // At least as wide as the barcode, so that alignedX() gives text and bars the same left
        // edge and the text stays centred over them under any alignment.
        Bitmap line(std::max(width, text.width), text.height);
        const int x = (line.width - text.width) / 2;
        for (int r = 0; r < text.height; ++r)
            for (int c = 0; c < text.width; ++c)
                if (text.at(c, r))
                    line.at(x + c, r) = 1;
        printBlock(line);
        advance(gapBelow);
    }

    void qrPrint(const std::string &raw)
    {
        if (qrData.empty()) {
            skip(raw, "GS ( k QR print: no data stored");
            return;
        }
        // Version 0 lets the library choose the smallest symbol that holds the data; the result
        // belongs to the caller and is freed on both ways out below.
        QRcode *code = QRcode_encodeData(static_cast<int>(qrData.size()), qrData.data(), 0, qrLevel);
        if (!code) {
            skip(raw, "GS ( k QR print: the data does not fit a QR code");
            return;
        }
        const int size = code->width * qrModule;
        if (size > areaRight() - leftMargin) {
            QRcode_free(code);
            skip(raw, "GS ( k QR print: wider than the print area");
            return;
        }
        Bitmap b(size, size);
        for (int r = 0; r < code->width; ++r)
            for (int c = 0; c < code->width; ++c)
                if (code->data[r * code->width + c] & 1)
                    b.fill(c * qrModule, r * qrModule, qrModule, qrModule);
        QRcode_free(code);
        printLine(0);
        printBlock(b);
    }

    // ---- bookkeeping -----------------------------------------------------------
    void seen(const std::string &name)
    {
        // Kept in the order of first appearance; the list holds distinct command names and stays
        // short, so a plain search will do.
        for (auto &c : commands)
            if (c.name == name) {
                ++c.count;
                return;
            }
        commands.push_back({name, 1});
    }

    void skip(const std::string &rawHex, const std::string &why)
    {
        // The count goes on after the list has reached its limit, so a receipt can report more
        // skipped commands than it lists.
        ++skippedCount;
        if (skipped.size() < MaxSkippedListed)
            skipped.push_back(rawHex.empty() ? why : rawHex + " " + why);
    }

    Receipt finish(Receipt::End end)
    {
        // A line still waiting belongs to this receipt. After a paper end there is nothing left to
        // print it on, so neither it nor the bottom margin is added.
        if (!lineItems.empty() && end != Receipt::End::PaperEnd)
            printLine(0);
        if (end != Receipt::End::PaperEnd)
            advance(static_cast<int>(std::lround(BottomMarginMm / 25.4 * geometry.dpi)));
        // Credits the bytes up to and including the command that ends the receipt, before
        // newPaper() sets the count to zero.
        if (consumedTo > attributed) {
            bytes += consumedTo - attributed;
            attributed = consumedTo;
        }
        Receipt r;
        r.number = (*nextNumber)++;
        r.line = line;
        r.dpi = geometry.dpi;
        r.finishedMs = veltar::wallClockMs();
        r.byteCount = bytes;
        r.commands = std::move(commands);
        r.skipped = std::move(skipped);
        r.skippedCount = skippedCount;
        r.end = end;
        // After a paper end y can lag behind the rows already printed, because printLine() sets
        // paperOut before its advance(), which then does nothing; the full paper height is used
        // instead. The minimum of 1 avoids an empty image.
        const int height = std::max(1, end == Receipt::End::PaperEnd ? paper.height : y);
        QImage image(paper.width, height, QImage::Format_Mono);
        // Index 0 is white and 1 is black, so filling with 0 gives blank paper and a set bit is a
        // printed dot.
        image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
        image.fill(0);
        const int dotsPerMetre = static_cast<int>(std::lround(geometry.dpi / 0.0254));
        image.setDotsPerMeterX(dotsPerMetre);
        image.setDotsPerMeterY(dotsPerMetre);
        for (int row = 0; row < std::min(height, paper.height); ++row) {
            uchar *line = image.scanLine(row);
            // Packs eight dots into a byte, leftmost in the highest bit: x = 10 is byte 1, mask
            // 0x20.
            for (int x = 0; x < paper.width; ++x)
                if (paper.at(x, row))
                    line[x >> 3] |= static_cast<uchar>(0x80 >> (x & 7));
        }
        r.image = std::move(image);
        const bool out = paperOut;
        newPaper();
        // The top margin of the new paper may itself use up the roll. The earlier value is put
        // back, so that such an end shows when the next receipt asks for rows.
        paperOut = out;
        return r;
    }

    // ---- parsing ---------------------------------------------------------------
    enum class Step { NeedMore, Done };

    // Length of the command at p (avail bytes there), 0 while more are needed.
    // Lengths are the documented ones; `known` false: no such command.
    std::size_t commandLength(const std::uint8_t *p, std::size_t avail, bool &known) const;

    void execute(const std::uint8_t *p, std::size_t length, std::vector<Receipt> &finished);
    void feed(const std::uint8_t *data, std::size_t count, std::vector<Receipt> &finished);
};

namespace {

std::string hexOf(const std::uint8_t *p, std::size_t n)
{
    constexpr std::size_t shown = 8;
    std::string s = hexText(p, std::min(n, shown));
    if (n > shown)
        s += " ...";
    return s;
}

// Low byte first: 40 02 is 0x0240 = 576.
std::size_t u16(const std::uint8_t *p) { return static_cast<std::size_t>(p[0] | p[1] << 8); }

// "ESC {", "GS 8", "FS 71": how the manuals name a command.
std::string mnemonic(const std::uint8_t *p)
{
    // Reads p[1], so two bytes have to be there. A second byte that is not a visible character is
    // written in hex.
    std::string s = p[0] == ESC ? "ESC " : p[0] == GS ? "GS " : p[0] == FS ? "FS " : "DLE ";
    if (p[1] > 0x20 && p[1] < 0x7F)
        s += static_cast<char>(p[1]);
    else
        s += hexText(p + 1, 1);
    return s;
}

} // namespace

std::size_t EscPosInterpreter::Impl::commandLength(const std::uint8_t *p, std::size_t avail, bool &known) const
{
    known = true;
    // Gives 0 until the whole command has arrived. Branches that return a length from the
    // command's header do not wait for the data, so feed() compares the result with what is there.
    auto fixed = [&](std::size_t n) { return avail >= n ? n : 0; };
    if (avail < 2)
        return 0;
    const std::uint8_t c = p[1];
    switch (p[0]) {
    case ESC:
        switch (c) {
        // The LF is taken in only if it is already there; waiting for it would hold back a cut
        // that ends the data.
        case 'i':
            // As the printer's own parser has it: a LF arriving with the cut belongs to it.
            return avail >= 3 && p[2] == LF ? 3 : 2;
        case '@': case '2': case 'm': case 'L': case 'S': case 'v': case '<': case 'c':
            if (c == 'c')
                return fixed(4); // ESC c 3 n, ESC c 4 n, ESC c 5 n
            return 2;
        case ' ': case '!': case '%': case '-': case '3': case '=': case '?': case 'E': case 'G': case 'J':
        case 'M': case 'R': case 'T': case 'U': case 'V': case 'a': case 'd': case 'e': case 'j': case 'r':
        case 't': case 'u': case '{': case 'K':
            return fixed(3);
        case '$': case '\\':
            return fixed(4);
        case 'p':
            return fixed(5);
        case 's':
            return fixed(9); // the printer's parameter write
        case 'W':
            return fixed(10);
        case '*': {
            if (avail < 5)
                return 0;
            const std::size_t n = u16(p + 3);
            // Mode 33 with 200 columns is 5 + 200 * 3 = 605 bytes; the modes of 8 dots carry one
            // byte per column.
            return fixed(5 + n * ((p[2] == 32 || p[2] == 33) ? 3 : 1));
        }
        case 'D': {
            // The list ends at its zero byte, or after 33 bytes if none comes.
            for (std::size_t i = 2; i < avail && i < 2 + 33; ++i)
                if (p[i] == 0)
                    return i + 1;
            return avail >= 2 + 33 ? 2 + 33 : 0;
        }
        case '&': {
            // ESC & y c1 c2 then, per character, x and y*x bytes.
            if (avail < 5)
                return 0;
            const std::size_t yb = p[2];
            const int first = p[3];
            const int last = p[4];
            std::size_t pos = 5;
            // The widths differ from character to character, so the length is found by stepping
            // from one width byte to the next; if the next one has not arrived, the answer is to
            // wait.
            for (int ch = first; ch <= last; ++ch) {
                if (pos >= avail)
                    return 0;
                pos += 1 + yb * p[pos];
            }
            return fixed(pos);
        }
        default:
            known = false;
            return 2;
        }
    case GS:
        switch (c) {
        case ':':
            return 2;
        case '!': case '/': case 'B': case 'H': case 'I': case 'T': case 'a': case 'b': case 'f': case 'h':
        case 'r': case 'w': case 'E':
            return fixed(3);
        case '$': case 'L': case 'P': case 'W': case '\\':
            return fixed(4);
        case '^':
            return fixed(5);
        case 'V':
            if (avail < 3)
                return 0;
            // These four values are the cuts without a feed; any other value is followed by one
            // more byte, the distance to feed.
            return fixed(p[2] == 0 || p[2] == 1 || p[2] == 48 || p[2] == 49 ? 3 : 4);
        case '(':
            if (avail < 5)
                return 0;
            return 5 + u16(p + 3);
        case '8':
            if (avail < 7)
                return 0;
            if (p[2] != 'L') {
                known = false;
                return 2;
            }
            return 7 + (static_cast<std::size_t>(p[3]) | static_cast<std::size_t>(p[4]) << 8 |
                        static_cast<std::size_t>(p[5]) << 16 | static_cast<std::size_t>(p[6]) << 24);
        case '*':
            if (avail < 4)
                return 0;
            return 4 + static_cast<std::size_t>(p[2]) * p[3] * 8;
        case 'v':
            if (avail < 8)
                return 0;
            if (p[2] != '0') {
                known = false;
                return 2;
            }
            return 8 + u16(p + 4) * u16(p + 6);
        case 'k': {
            if (avail < 3)
                return 0;
            // Up to 6 the data ends at a zero byte, which counts in the length: 1D 6B 04 41 42 00
            // is 6 bytes. From 7 on the fourth byte gives the number of data bytes.
            const int m = p[2];
            if (m <= 6) {
                for (std::size_t i = 3; i < avail && i < 3 + 256; ++i)
                    if (p[i] == 0)
                        return i + 1;
                return avail >= 3 + 256 ? 3 : 0;
            }
            if (avail < 4)
                return 0;
            return 4 + static_cast<std::size_t>(p[3]);
        }
        default:
            known = false;
            return 2;
        }
    case FS:
        switch (c) {
        case '&': case '.':
            return 2;
        case '!': case '-': case 'C': case 'W':
            return fixed(3);
        case 'S': case '?': case 'p':
            return fixed(4);
        case '2':
            return fixed(4 + 72);
        case 0x56: // the printer's data-length switch
            return fixed(8);
        case 'q': {
            // FS q n, then per image xL xH yL yH and its data (x * y * 8 bytes).
            if (avail < 3)
                return 0;
            std::size_t pos = 3;
            for (int i = 0; i < p[2]; ++i) {
                if (pos + 4 > avail)
                    return 0;
                pos += 4 + u16(p + pos) * u16(p + pos + 2) * 8;
            }
            return pos;
        }
        default:
            known = false;
            return 2;
        }
    case DLE:
        switch (c) {
        case 0x04: case 0x05:
            return fixed(3);
        case 0x14:
            return fixed(5);
        default:
            known = false;
            return 1;
        }
    }
    known = false;
    return 1;
}

// Needs the complete command at p, since the cases read their arguments without checking the
// length again. Commands that print nothing here go through notDrawn, which both counts and lists
// them.
void EscPosInterpreter::Impl::execute(const std::uint8_t *p, std::size_t length, std::vector<Receipt> &finished)
{
    const std::uint8_t c = p[1];
    const std::string raw = hexOf(p, length);
    auto notDrawn = [&](const char *name, const char *what) {
        seen(name);
        skip(raw, std::string(name) + " (" + what + "): not drawn");
    };
    auto cut = [&](Receipt::End end, const char *name) {
        // Counted before finish(), which moves the list into the receipt, so that the cut appears
        // in the receipt it ends.
        seen(name);
        finished.push_back(finish(end));
    };
    switch (p[0]) {
    case ESC:
        switch (c) {
        case '@': seen("ESC @"); reset(); return;
        case '!':
            seen("ESC !");
            // One byte sets five properties at once, and a bit that is 0 switches its property
            // off: 30 hex gives double width and height and ends emphasis and underline.
            fontB = p[2] & 0x01;
            emphasized = p[2] & 0x08;
            heightMul = (p[2] & 0x10) ? 2 : 1;
            widthMul = (p[2] & 0x20) ? 2 : 1;
            underline = (p[2] & 0x80) ? 1 : 0;
            return;
        case 'E': case 'G': seen(c == 'E' ? "ESC E" : "ESC G"); emphasized = p[2] & 1; return;
        case '-': {
            seen("ESC -");
            // Takes the number and the digit character alike: 2 and '2' both give 2, and larger
            // values are limited to 2.
            const int n = p[2] >= '0' ? p[2] - '0' : p[2];
            underline = std::clamp(n, 0, 2);
            return;
        }
        case 'M': seen("ESC M"); fontB = (p[2] == 1 || p[2] == '1'); return;
        case 'a': {
            seen("ESC a");
            const int n = p[2] >= '0' ? p[2] - '0' : p[2];
            align = std::clamp(n, 0, 2);
            return;
        }
        case '2': seen("ESC 2"); lineSpacing = dotsFor(30, geometry.dpi); return;
        case '3': seen("ESC 3"); lineSpacing = p[2]; return;
        case ' ': seen("ESC SP"); charSpacing = p[2]; return;
        case 'J': seen("ESC J"); printLine(p[2]); return;
        case 'd':
            seen("ESC d");
            // The line takes the first spacing and the rest follows: with n = 3 and a spacing of
            // 30, a line of normal height feeds 30 + 60 = 90 rows. With n = 0 it is fed by its own
            // height.
            printLine(p[2] ? lineSpacing : 0);
            advance(lineSpacing * std::max(0, p[2] - 1));
            return;
        case '$': {
            seen("ESC $");
            const int x = static_cast<int>(u16(p + 2));
            if (x > lineX && x < areaRight() - leftMargin) {
                lineItems.push_back({lineX, Bitmap(x - lineX, 1)});
                lineX = x;
            }
            return;
        }
        case '\\': {
            seen("ESC \\");
            // The cast makes the 16 bits signed, so FFF6 is -10; only movement to the right that
            // stays inside the area is carried out.
            const int dx = static_cast<std::int16_t>(u16(p + 2));
            if (dx > 0 && lineX + dx < areaRight() - leftMargin) {
                lineItems.push_back({lineX, Bitmap(dx, 1)});
                lineX += dx;
            }
            return;
        }
        case 't':
            seen("ESC t");
            if (knownCodePage(p[2])) {
                codePage = p[2];
            } else {
                codePage = 0;
                skip(raw, "ESC t: code page " + std::to_string(p[2]) + " not known, PC437 used");
            }
            return;
        case 'D': {
            seen("ESC D");
            tabStops.clear();
            // Keeps rising values only, because tab() takes the first stop beyond the current
            // place: 8, 16, 12, 24 becomes 8, 16, 24.
            for (std::size_t i = 2; i < length && p[i]; ++i)
                if (tabStops.empty() || p[i] > tabStops.back())
                    tabStops.push_back(p[i]);
            return;
        }
        case '*':
            seen("ESC *");
            if (p[2] == 0 || p[2] == 1 || p[2] == 32 || p[2] == 33)
                bitImage(p);
            else
                skip(raw, "ESC *: bit image mode " + std::to_string(p[2]) + " not known");
            return;
        case 'i': cut(Receipt::End::Cut, "ESC i"); return;
        case 'm': cut(Receipt::End::PartialCut, "ESC m"); return;
        case 'j': case 's':
            return; // the printer's own commands (PrinterEngine)
        case '{': notDrawn("ESC {", "upside-down printing"); return;
        case 'V': notDrawn("ESC V", "90 degree rotation"); return;
        case 'R': notDrawn("ESC R", "international character set"); return;
        case 'p': notDrawn("ESC p", "cash drawer pulse"); return;
        case 'L': case 'S': case 'W': case 'T': notDrawn("ESC L/S/W/T", "page mode"); return;
        case '&': case '%': case '?': notDrawn("ESC & % ?", "user-defined characters"); return;
        case 'e': notDrawn("ESC e", "reverse feed"); return;
        default: notDrawn(mnemonic(p).c_str(), "no effect on the paper"); return;
        }
    case GS:
        switch (c) {
        case '!':
            seen("GS !");
            // The high digit sets the width and the low digit the height, each less one: 11 hex is
            // double both ways, 70 hex is eight times the width.
            widthMul = ((p[2] >> 4) & 0x07) + 1;
            heightMul = (p[2] & 0x07) + 1;
            return;
        case 'B': seen("GS B"); reverse = p[2] & 1; return;
        case 'L': {
            seen("GS L");
            const int n = static_cast<int>(u16(p + 2));
            // Stops one dot short of the print width, so that this command always leaves some area
            // to print in.
            leftMargin = std::min(n, geometry.printWidthDots - 1);
            areaWidth = std::min(areaWidth, geometry.printWidthDots - leftMargin);
            return;
        }
        case 'W': {
            seen("GS W");
            const int n = static_cast<int>(u16(p + 2));
            areaWidth = std::clamp(n, 1, geometry.printWidthDots - leftMargin);
            return;
        }
        case 'h': seen("GS h"); barcodeHeight = std::max<int>(1, p[2]); return;
        case 'w': seen("GS w"); barcodeModule = std::clamp<int>(p[2], 1, 6); return;
        case 'H': {
            seen("GS H");
            const int n = p[2] >= '0' ? p[2] - '0' : p[2];
            hriPosition = std::clamp(n, 0, 3);
            return;
        }
        case 'f': seen("GS f"); hriFontB = p[2] == 1 || p[2] == '1'; return;
        case 'v':
            seen("GS v 0");
            rasterImage(p, length);
            return;
        case 'k': {
            const auto s = symbologyOf(p[2]);
            seen(s ? std::string("GS k ") + symbologyName(*s) : std::string("GS k"));
            if (!s) {
                skip(raw, "GS k: barcode system " + std::to_string(p[2]) + " not known");
                return;
            }
            // Takes off the command's header, and in the first form also the zero byte at the end,
            // so the encoder sees the data alone.
            std::vector<std::uint8_t> data = p[2] <= 6 ? std::vector<std::uint8_t>(p + 3, p + length - 1)
                                                        : std::vector<std::uint8_t>(p + 4, p + length);
            barcode(*s, data, raw);
            return;
        }
        case '(': {
            if (p[2] == 'A')
                return; // the printer's own functions (PrinterEngine)
            const std::size_t n = u16(p + 3);
            // Checking n here is what allows p[5] and p[6] to be read below; functions with a
            // parameter test for n >= 3 before they read p[7].
            if (p[2] != 'k' || n < 2) {
                notDrawn("GS (", "function");
                return;
            }
            const std::uint8_t cn = p[5];
            const std::uint8_t fn = p[6];
            if (cn != 49) {
                notDrawn("GS ( k", cn == 48 ? "PDF417" : "two-dimensional code");
                return;
            }
            switch (fn) {
            case 65: seen("GS ( k QR model"); return; // model 1 and 2 print the same here
            case 67:
                seen("GS ( k QR size");
                if (n >= 3)
                    qrModule = std::clamp<int>(p[7], 1, 16);
                return;
            case 69:
                seen("GS ( k QR error correction");
                if (n >= 3) {
                    static constexpr QRecLevel levels[] = {QR_ECLEVEL_L, QR_ECLEVEL_M, QR_ECLEVEL_Q, QR_ECLEVEL_H};
                    qrLevel = levels[std::clamp(p[7] - 48, 0, 3)];
                }
                return;
            case 80:
                seen("GS ( k QR store");
                // The data begins after eight bytes of header and function: storing "HELLO" has n
                // = 8 and 13 bytes in all, of which the last 5 are kept. The limit gives an empty
                // range when the command is shorter.
                qrData.assign(p + std::min<std::size_t>(8, length), p + length);
                return;
            case 81: seen("GS ( k QR print"); qrPrint(raw); return;
            default: notDrawn("GS ( k", "QR code function"); return;
            }
        }
        case 'V': {
            seen("GS V");
            const int m = p[2];
            // Four bytes mean the form with a distance: the waiting line is printed and the paper
            // fed before the receipt is closed.
            if (length == 4) {
                printLine(0);
                advance(p[3]); // feed, then cut
            }
            const bool partial = m == 1 || m == 49 || m == 66 || m == 98 || m == 104;
            finished.push_back(finish(partial ? Receipt::End::PartialCut : Receipt::End::Cut));
            return;
        }
        case 'a': case 'I': case 'r':
            return; // status and identity requests
        case '*': case '/': case '8': notDrawn("GS * / 8 L", "downloaded graphics"); return;
        default: notDrawn(mnemonic(p).c_str(), "no effect on the paper"); return;
        }
    case FS:
        switch (c) {
        case '&': seen("FS &"); chineseMode = true; return;
        case '.': seen("FS ."); chineseMode = false; return;
        case '!':
            seen("FS !");
            chineseDoubleWidth = p[2] & 0x04;
            chineseDoubleHeight = p[2] & 0x08;
            chineseUnderline = p[2] & 0x80;
            return;
        case '-': seen("FS -"); chineseUnderline = p[2] == 1 || p[2] == '1' || p[2] == 2 || p[2] == '2'; return;
        case 'W': {
            seen("FS W");
            chineseDoubleWidth = chineseDoubleHeight = p[2] & 1;
            return;
        }
        case 0x56:
            return; // the printer's data-length switch
        case 'p': case 'q': notDrawn(c == 'p' ? "FS p" : "FS q", "NV graphics"); return;
        default: notDrawn(mnemonic(p).c_str(), "Chinese character settings"); return;
        }
    case DLE:
        return; // real-time requests: answered by the printer, nothing printed
    }
}

void EscPosInterpreter::Impl::feed(const std::uint8_t *data, std::size_t count, std::vector<Receipt> &finished)
{
    std::size_t i = 0;
    // An oversized command still passing.
    if (skipRemaining) {
        const std::size_t n = std::min(skipRemaining, count);
        skipRemaining -= n;
        // These bytes never enter `pending`, so they are counted directly.
        bytes += n;
        i = n;
    }
    attributed = 0;
    consumedTo = 0;
    pending.insert(pending.end(), data + i, data + count);
    std::size_t pos = 0;
    // Stays valid through the loop because `pending` is not changed until the erase at the end.
    const auto *p = pending.data();
    const std::size_t size = pending.size();
    while (pos < size) {
        if (skipRemaining) {
            const std::size_t n = std::min(skipRemaining, size - pos);
            skipRemaining -= n;
            pos += n;
            continue;
        }
        const std::uint8_t b = p[pos];
        const std::size_t avail = size - pos;
        if (b == ESC || b == GS || b == FS || b == DLE) {
            bool known = true;
            const std::size_t len = commandLength(p + pos, avail, known);
            if (len == 0)
                break; // not complete yet
            if (len > MaxCommandBytes) {
                // Announces more than the printer keeps: passed over as it arrives.
                skip(hexOf(p + pos, 8), "command carrying " + std::to_string(len) + " bytes: passed over");
                // pos does not move here: the length includes the header, so the branch at the top
                // of the loop passes over the whole command, and what has not arrived is left for
                // the next feed.
                skipRemaining = len;
                continue;
            }
            if (avail < len)
                break;
            if (!known) {
                if (b == DLE) {
                    pos += 1; // a DLE that begins nothing is a plain control byte
                    continue;
                }
                skip(hexOf(p + pos, len), mnemonic(p + pos) + ": unknown command");
                pos += len;
                continue;
            }
            // Set before execute(), so that a cut's own bytes count in the receipt it ends.
            consumedTo = pos + len;
            // Without paper a command is consumed but not carried out, except for ESC @, which
            // still restores the settings.
            if (!paperOut || (b == ESC && p[pos + 1] == '@'))
                execute(p + pos, len, finished);
            pos += len;
            continue;
        }
        if (b == LF) {
            if (!paperOut) {
                seen("LF");
                printLine(lineSpacing);
            }
            ++pos;
            continue;
        }
        if (b == CR) {
            if (crFeeds && !paperOut) {
                seen("CR");
                printLine(lineSpacing);
            }
            ++pos;
            continue;
        }
        if (b == HT) {
            if (!paperOut) {
                seen("HT");
                tab();
            }
            ++pos;
            continue;
        }
        if (b == FF) {
            if (!paperOut) {
                seen("FF");
                printLine(lineSpacing);
            }
            ++pos;
            continue;
        }
        if (b < 0x20 || b == 0x7F) {
            if (b == CAN)
                lineItems.clear(), lineX = 0;
            ++pos; // other control bytes print nothing
            continue;
        }
        // A character.
        if (chineseMode && b >= 0x81 && b <= 0xFE) {
            if (avail < 2)
                break;
            // In GB18030 a second byte from 30 to 39 hex marks a character of four bytes;
            // otherwise it has two. A character cut off by the end of the data waits in `pending`.
            std::size_t n = 2;
            if (p[pos + 1] >= 0x30 && p[pos + 1] <= 0x39) {
                if (avail < 4)
                    break;
                n = 4;
            }
            if (!paperOut) {
                seen("text (GB18030)");
                const char32_t cp = gb18030.decode(p + pos, n);
                addCharacter(cp == 0xFFFD ? U'?' : cp, true);
            }
            pos += n;
            continue;
        }
        if (!paperOut) {
            seen("text");
            const char32_t cp = b < 0x80 ? b : upperHalf(codePage)[b - 0x80];
            addCharacter(cp, false);
        }
        ++pos;
    }
    // A paper end stops the receipt where the paper ended.
    consumedTo = pos;
    // Tested after the loop, so bytes that came after the paper ran out in this feed count in this
    // receipt. Afterwards `inked` is false again, and further data without paper makes no second
    // receipt.
    if (paperOut && inked)
        finished.push_back(finish(Receipt::End::PaperEnd));
    if (pos > attributed)
        bytes += pos - attributed;
    // Keeps just the start of an incomplete command or character for the next call.
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(pos));
}

EscPosInterpreter::EscPosInterpreter(Line line, PaperGeometry geometry)
    : d(std::make_unique<Impl>(line, geometry))
{
}

EscPosInterpreter::~EscPosInterpreter() = default;

void EscPosInterpreter::setGeometry(PaperGeometry geometry)
{
    d->nextGeometry = geometry;
    // Blank paper can be replaced at once; with anything printed, fed or waiting, the new geometry
    // holds from the next receipt.
    if (geometry != d->geometry && !d->inked && d->lineItems.empty())
        d->startPaper();
}

void EscPosInterpreter::setCarriageReturnFeeds(bool on) { d->crFeeds = on; }

void EscPosInterpreter::setPaperLeft(std::int64_t dots) { d->paperLeft = dots; }

std::int64_t EscPosInterpreter::paperLeft() const { return d->paperLeft; }

bool EscPosInterpreter::paperOut() const { return d->paperOut; }

void EscPosInterpreter::setPaperOut(bool out)
{
    const bool reloaded = d->paperOut && !out;
    d->paperOut = out;
    // What arrived while the paper was out was never printed: the next receipt starts afresh.
    if (reloaded && !d->inked)
        d->newPaper();
}

void EscPosInterpreter::feed(const std::uint8_t *data, std::size_t count, std::vector<Receipt> &finished)
{
    d->feed(data, count, finished);
}

void EscPosInterpreter::endJob(std::vector<Receipt> &finished)
{
    d->pending.clear();
    d->skipRemaining = 0;
    // The last feed() has already counted its bytes; without this, finish() would add them to the
    // receipt a second time.
    d->attributed = d->consumedTo = 0;
    // Paper only fed, never printed on, stays in the printer for the next receipt.
    if (d->drawn || !d->lineItems.empty())
        finished.push_back(d->finish(Receipt::End::JobEnd));
}

void EscPosInterpreter::reset()
{
    d->pending.clear();
    d->skipRemaining = 0;
    d->attributed = d->consumedTo = 0;
    d->lineItems.clear();
    d->lineX = 0;
    // Impl::reset(), which also serves ESC @, does not change this mode, so it is ended here. The
    // paper printed so far stays.
    d->chineseMode = false;
    d->reset();
}

bool EscPosInterpreter::hasUncutPaper() const { return d->inked || !d->lineItems.empty(); }

// Includes the top margin, so fresh paper already measures about 3 mm.
double EscPosInterpreter::uncutLengthMm() const { return d->y * 25.4 / d->geometry.dpi; }

void EscPosInterpreter::setNumberSource(std::uint64_t *next) { d->nextNumber = next ? next : &d->ownNumber; }

} // namespace sim
