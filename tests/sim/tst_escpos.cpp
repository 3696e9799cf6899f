// Print data drawn on paper: where the dots land for text, sizes, alignment,
// spacing, images, barcodes and QR codes, which commands are skipped, and the
// paper running out. Barcodes and QR codes are read back by zbarimg and text
// by tesseract in tst_printing_clients; here the geometry is checked dot for dot.

#include "sim/EscPosBarcode.h"
#include "sim/EscPosInterpreter.h"
#include "sim/PaperFont.h"

#include "support/TestSupport.h"

#include <QtTest>

using sim::EscPosInterpreter;
using sim::Receipt;
using testsupport::bytes;

namespace {

const QByteArray cut = bytes({0x1D, 0x56, 0x00});
const QByteArray init = bytes({0x1B, 0x40});

std::vector<Receipt> print(const QByteArray &data, sim::PaperGeometry g = {}, int chunk = 0)
{
    EscPosInterpreter p(sim::Line::Serial, g);
    std::vector<Receipt> out;
    const auto *b = reinterpret_cast<const std::uint8_t *>(data.constData());
    const auto n = static_cast<std::size_t>(data.size());
    if (chunk <= 0) {
        p.feed(b, n, out);
    } else {
        for (std::size_t i = 0; i < n; i += static_cast<std::size_t>(chunk))
            p.feed(b + i, std::min<std::size_t>(static_cast<std::size_t>(chunk), n - i), out);
    }
    return out;
}

Receipt one(const QByteArray &data, sim::PaperGeometry g = {})
{
    auto r = print(data + cut, g);
    if (r.size() != 1)
        qFatal("expected one receipt, got %d", int(r.size()));
    return r.front();
}

bool black(const QImage &img, int x, int y) { return img.pixelIndex(x, y) == 1; }

// The smallest rectangle holding every black dot (null when none).
QRect ink(const QImage &img, QRect within = {})
{
    if (within.isNull())
        within = img.rect();
    int x0 = INT_MAX, y0 = INT_MAX, x1 = -1, y1 = -1;
    for (int y = within.top(); y <= within.bottom(); ++y)
        for (int x = within.left(); x <= within.right(); ++x)
            if (black(img, x, y)) {
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
    return x1 < 0 ? QRect() : QRect(QPoint(x0, y0), QPoint(x1, y1));
}

// Rows holding ink, as runs [first, last].
QList<QPair<int, int>> inkRows(const QImage &img)
{
    QList<QPair<int, int>> runs;
    int start = -1;
    for (int y = 0; y <= img.height(); ++y) {
        bool any = false;
        for (int x = 0; y < img.height() && x < img.width() && !any; ++x)
            any = black(img, x, y);
        if (any && start < 0)
            start = y;
        if (!any && start >= 0) {
            runs.append({start, y - 1});
            start = -1;
        }
    }
    return runs;
}

bool listed(const Receipt &r, const std::string &needle)
{
    return std::any_of(r.skipped.begin(), r.skipped.end(),
                       [&](const std::string &s) { return s.find(needle) != std::string::npos; });
}

int countOf(const Receipt &r, const std::string &name)
{
    for (const auto &c : r.commands)
        if (c.name == name)
            return c.count;
    return 0;
}

constexpr int PrintLeft = 32; // (640 - 576) / 2 at 203 dpi

} // namespace

class tst_EscPos : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(sim::PaperFont::fontsFound(), "fonts-dejavu-core and fonts-wqy-microhei"); }
    void alignment_data();
    void alignment();
    void sizes_data();
    void sizes();
    void emphasisAndUnderline();
    void spacingAndFeeds_data();
    void spacingAndFeeds();
    void marginAndArea();
    void wrapsAtTheEndOfTheArea();
    void rasterImageDotForDot_data();
    void rasterImageDotForDot();
    void bitImageDotForDot();
    void codePages();
    void chinese();
    void barcodeGeometry_data();
    void barcodeGeometry();
    void barcodeRefused_data();
    void barcodeRefused();
    void code128Sets();
    void qrCode();
    void skippedNotDrawn_data();
    void skippedNotDrawn();
    void printerCommandsDrawNothing();
    void splitAnywhere();
    void oversizedCommandPassedOver();
    void resetDropsAWaitingCommand();
    void cutsEndReceipts();
    void jobEnd();
    void paperEndMidReceipt();
    void resolution300();
};

void tst_EscPos::alignment_data()
{
    QTest::addColumn<int>("align");
    QTest::addColumn<int>("left");
    // "ABCD" in font A is 48 dots wide; the print area 576.
    QTest::newRow("left") << 0 << PrintLeft;
    QTest::newRow("centre") << 1 << PrintLeft + (576 - 48) / 2;
    QTest::newRow("right") << 2 << PrintLeft + 576 - 48;
    QTest::newRow("ASCII '1' is centre too") << int('1') << PrintLeft + (576 - 48) / 2;
}

void tst_EscPos::alignment()
{
    QFETCH(int, align);
    QFETCH(int, left);
    const Receipt r = one(init + bytes({0x1B, 0x61, align}) + "ABCD\n");
    const QRect box = ink(r.image);
    // The first glyph's ink starts within its 12-dot cell; the last ends within its own.
    QVERIFY2(box.left() >= left && box.left() < left + 4, qPrintable(QString::number(box.left())));
    QVERIFY(box.right() < left + 48 && box.right() > left + 36);
    QCOMPARE(countOf(r, "ESC a"), 1);
    QCOMPARE(countOf(r, "text"), 4);
}

void tst_EscPos::sizes_data()
{
    QTest::addColumn<QByteArray>("select");
    QTest::addColumn<int>("cellWidth");
    QTest::addColumn<int>("cellHeight");
    QTest::newRow("font A") << QByteArray() << 12 << 24;
    QTest::newRow("font B by ESC M") << bytes({0x1B, 0x4D, 0x01}) << 9 << 17;
    QTest::newRow("font B by ESC !") << bytes({0x1B, 0x21, 0x01}) << 9 << 17;
    QTest::newRow("double width by ESC !") << bytes({0x1B, 0x21, 0x20}) << 24 << 24;
    QTest::newRow("double height by ESC !") << bytes({0x1B, 0x21, 0x10}) << 12 << 48;
    QTest::newRow("GS ! 2x3") << bytes({0x1D, 0x21, 0x12}) << 24 << 72;
    QTest::newRow("GS ! 8x8") << bytes({0x1D, 0x21, 0x77}) << 96 << 192;
}

void tst_EscPos::sizes()
{
    QFETCH(QByteArray, select);
    QFETCH(int, cellWidth);
    QFETCH(int, cellHeight);
    // A full block (PC437 DB) fills its whole cell: its ink is the cell.
    const Receipt r = one(init + select + bytes({0xDB, 0x0A}));
    const QRect box = ink(r.image);
    QCOMPARE(box.left(), PrintLeft);
    QVERIFY2(qAbs(box.width() - cellWidth) <= cellWidth / 6 + 1, qPrintable(QString::number(box.width())));
    QVERIFY2(qAbs(box.height() - cellHeight) <= cellHeight / 6 + 1, qPrintable(QString::number(box.height())));
}

void tst_EscPos::emphasisAndUnderline()
{
    const QImage plain = one(init + "I\n").image;
    const QImage bold = one(init + bytes({0x1B, 0x45, 0x01}) + "I\n").image;
    QCOMPARE(ink(bold).width(), ink(plain).width() + 1); // struck twice, one dot apart
    const QImage under = one(init + bytes({0x1B, 0x2D, 0x02}) + "  \n").image;
    const QRect line = ink(under);
    QCOMPARE(line.width(), 24); // two cells of spaces, underlined
    QCOMPARE(line.height(), 2);
    const QImage underBang = one(init + bytes({0x1B, 0x21, 0x80}) + " \n").image;
    QCOMPARE(ink(underBang).height(), 1);
    QCOMPARE(ink(underBang).width(), 12);
}

void tst_EscPos::spacingAndFeeds_data()
{
    QTest::addColumn<QByteArray>("between");
    QTest::addColumn<int>("pitch"); // rows from the first line's top to the second's
    const QByteArray blockLine = bytes({0xDB, 0x0A});
    QTest::newRow("default spacing") << blockLine << 30;
    QTest::newRow("ESC 3 50") << bytes({0x1B, 0x33, 50}) + blockLine << 50;
    QTest::newRow("ESC 3 below the text height") << bytes({0x1B, 0x33, 10}) + blockLine << 24;
    QTest::newRow("ESC 2 restores") << bytes({0x1B, 0x33, 80, 0x1B, 0x32}) + blockLine << 30;
    QTest::newRow("ESC J 100") << bytes({0xDB, 0x1B, 0x4A, 100}) << 100;
    QTest::newRow("ESC d 3") << bytes({0xDB, 0x1B, 0x64, 3}) << 90;
    QTest::newRow("LF LF") << bytes({0xDB, 0x0A, 0x0A}) << 60;
}

void tst_EscPos::spacingAndFeeds()
{
    QFETCH(QByteArray, between);
    QFETCH(int, pitch);
    const Receipt r = one(init + between + bytes({0xDB, 0x0A}));
    const auto rows = inkRows(r.image);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[1].first - rows[0].first, pitch);
}

void tst_EscPos::marginAndArea()
{
    // Left margin 100, area 120 dots: centred text sits in the middle of that area.
    const Receipt r = one(init + bytes({0x1D, 0x4C, 100, 0, 0x1D, 0x57, 120, 0, 0x1B, 0x61, 1, 0xDB, 0x0A}));
    const QRect box = ink(r.image);
    QCOMPARE(box.left(), PrintLeft + 100 + (120 - 12) / 2);
}

void tst_EscPos::wrapsAtTheEndOfTheArea()
{
    // 48 font-A cells fill a line; the 49th goes to the next.
    const Receipt r = one(init + QByteArray(49, char(0xDB)) + "\n");
    const auto rows = inkRows(r.image);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(ink(r.image, QRect(0, rows[0].first, 640, 24)).width(), 576);
    QCOMPARE(ink(r.image, QRect(0, rows[1].first, 640, 24)).width(), 12);
}

void tst_EscPos::rasterImageDotForDot_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("sx");
    QTest::addColumn<int>("sy");
    QTest::newRow("normal") << 0 << 1 << 1;
    QTest::newRow("double width") << 1 << 2 << 1;
    QTest::newRow("double height") << 2 << 1 << 2;
    QTest::newRow("quadruple") << 3 << 2 << 2;
}

void tst_EscPos::rasterImageDotForDot()
{
    QFETCH(int, mode);
    QFETCH(int, sx);
    QFETCH(int, sy);
    // 16 x 4 dots: a diagonal pattern that tells rows and columns apart.
    const QByteArray data = bytes({0x80, 0x01, 0x40, 0x02, 0x20, 0x04, 0x10, 0x08});
    const Receipt r = one(init + bytes({0x1D, 0x76, 0x30, mode, 2, 0, 4, 0}) + data);
    const QRect box = ink(r.image);
    QCOMPARE(box.left(), PrintLeft);
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 16; ++col) {
            const bool on = data[row * 2 + col / 8] & (0x80 >> (col % 8));
            for (int dy = 0; dy < sy; ++dy)
                for (int dx = 0; dx < sx; ++dx)
                    QCOMPARE(black(r.image, PrintLeft + col * sx + dx, box.top() + row * sy + dy), on);
        }
    QCOMPARE(countOf(r, "GS v 0"), 1);
}

void tst_EscPos::bitImageDotForDot()
{
    // ESC * 33: 24-dot double density, three bytes a column, top bit first.
    const QByteArray cols = bytes({0x80, 0x00, 0x01, 0x00, 0xFF, 0x00, 0xFF, 0xFF, 0xFF});
    const Receipt r = one(init + bytes({0x1B, 0x2A, 33, 3, 0}) + cols + "\n");
    const QRect box = ink(r.image);
    QCOMPARE(box.left(), PrintLeft);
    QCOMPARE(box.width(), 3);
    QCOMPARE(box.height(), 24);
    QVERIFY(black(r.image, PrintLeft, box.top()) && black(r.image, PrintLeft, box.top() + 23));
    QVERIFY(!black(r.image, PrintLeft, box.top() + 1));
    QVERIFY(black(r.image, PrintLeft + 1, box.top() + 8) && !black(r.image, PrintLeft + 1, box.top() + 7));
    for (int y = 0; y < 24; ++y)
        QVERIFY(black(r.image, PrintLeft + 2, box.top() + y));
    // ESC * 0: 8-dot single density, each dot 2 wide and 3 high.
    const Receipt single = one(init + bytes({0x1B, 0x2A, 0, 1, 0, 0xFF}) + "\n");
    QCOMPARE(ink(single.image).size(), QSize(2, 24));
}

void tst_EscPos::codePages()
{
    // The pound sign is 9C in PC437 and PC858 and A3 in WPC1252: one glyph.
    const QImage pc437 = one(init + bytes({0x1B, 0x74, 0, 0x9C, 0x0A})).image;
    const QImage wpc1252 = one(init + bytes({0x1B, 0x74, 16, 0xA3, 0x0A})).image;
    const QImage pc858 = one(init + bytes({0x1B, 0x74, 19, 0x9C, 0x0A})).image;
    QVERIFY(!ink(pc437).isNull());
    QCOMPARE(wpc1252, pc437);
    QCOMPARE(pc858, pc437);
    // PC858 has the euro sign at D5; an unknown page falls back to PC437 and says so.
    QVERIFY(one(init + bytes({0x1B, 0x74, 19, 0xD5, 0x0A})).image != one(init + bytes({0xD5, 0x0A})).image);
    const Receipt unknown = one(init + bytes({0x1B, 0x74, 99, 0x9C, 0x0A}));
    QCOMPARE(unknown.image, pc437);
    QVERIFY(listed(unknown, "code page 99"));
}

void tst_EscPos::chinese()
{
    // 中 is D6 D0 in GB18030; in Chinese mode it is one 24 x 24 character.
    const Receipt r = one(init + bytes({0x1C, 0x26, 0xD6, 0xD0, 0x1C, 0x2E, 0x0A}));
    const auto g = sim::PaperFont::glyph(U'\u4E2D', 24, 24, true);
    const QRect box = ink(r.image);
    QVERIFY(box.right() < PrintLeft + 24);
    int top = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x)
            if (g->dots[static_cast<std::size_t>(y * 24 + x)]) {
                top = y;
                y = 24;
                break;
            }
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x)
            QCOMPARE(black(r.image, PrintLeft + x, box.top() - top + y), bool(g->dots[static_cast<std::size_t>(y * 24 + x)]));
    // A four-byte GB18030 sequence is one character too (81 30 81 30 is U+0080).
    QCOMPARE(countOf(one(init + bytes({0x1C, 0x26, 0x81, 0x30, 0x81, 0x30, 0x0A})), "text (GB18030)"), 1);
    // Outside Chinese mode the same bytes are two PC437 characters.
    const Receipt single = one(init + bytes({0xD6, 0xD0, 0x0A}));
    QCOMPARE(countOf(single, "text"), 2);
    QCOMPARE(countOf(single, "text (GB18030)"), 0);
}

void tst_EscPos::barcodeGeometry_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<int>("modules");
    // module count = bars and spaces of the symbol, quiet zones excluded
    QTest::newRow("EAN-13, 12 digits") << bytes({0x1D, 0x6B, 2}) + "400638133393" + bytes({0}) << 95;
    QTest::newRow("EAN-13, 13 digits, form B") << bytes({0x1D, 0x6B, 67, 13}) + "4006381333931" << 95;
    QTest::newRow("UPC-A") << bytes({0x1D, 0x6B, 0}) + "03600029145" + bytes({0}) << 95;
    QTest::newRow("EAN-8") << bytes({0x1D, 0x6B, 3}) + "9638507" + bytes({0}) << 67;
    // CODE39: (n + 2) characters of 15 modules and a gap between each.
    QTest::newRow("CODE39") << bytes({0x1D, 0x6B, 4}) + "ABC-12" + bytes({0}) << 8 * 15 + 7;
    // ITF: start 4, 18 modules per digit pair, stop 5.
    QTest::newRow("ITF") << bytes({0x1D, 0x6B, 70, 10}) + "1234567890" << 4 + 5 * 18 + 5;
    // CODE128: start, data, check (11 each) and the 13-module stop.
    QTest::newRow("CODE128 B") << bytes({0x1D, 0x6B, 73, 6}) + "{BAb12" << 11 * 6 + 13;
}

void tst_EscPos::barcodeGeometry()
{
    QFETCH(QByteArray, command);
    QFETCH(int, modules);
    const Receipt r = one(init + bytes({0x1D, 0x68, 50, 0x1D, 0x77, 2, 0x1B, 0x61, 1}) + command);
    const QRect box = ink(r.image);
    QCOMPARE(box.width(), modules * 2); // every symbol begins and ends with a bar
    QCOMPARE(box.height(), 50);
    QCOMPARE(box.left(), PrintLeft + (576 - modules * 2) / 2);
    QVERIFY2(r.skipped.empty(), r.skipped.empty() ? "" : r.skipped.front().c_str());
}

void tst_EscPos::barcodeRefused_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QString>("why");
    QTest::newRow("EAN-13 letters") << bytes({0x1D, 0x6B, 2}) + "40063813339A" + bytes({0}) << "digits";
    QTest::newRow("EAN-13 wrong check digit") << bytes({0x1D, 0x6B, 67, 13}) + "4006381333932" << "check digit";
    QTest::newRow("ITF odd") << bytes({0x1D, 0x6B, 5}) + "123" + bytes({0}) << "even";
    QTest::newRow("CODE39 lower case") << bytes({0x1D, 0x6B, 4}) + "abc" + bytes({0}) << "CODE39";
    QTest::newRow("CODE128 without code set") << bytes({0x1D, 0x6B, 73, 3}) + "ABC" << "code set";
    QTest::newRow("CODE128 C above 99") << bytes({0x1D, 0x6B, 73, 3}) + bytes({'{', 'C', 120}) << "above 99";
    QTest::newRow("wider than the paper") << bytes({0x1D, 0x77, 6, 0x1D, 0x6B, 73, 22}) + "{B12345678901234567890" << "wider";
    QTest::newRow("unknown system") << bytes({0x1D, 0x6B, 90, 3}) + "123" << "not known";
}

void tst_EscPos::barcodeRefused()
{
    QFETCH(QByteArray, command);
    QFETCH(QString, why);
    const Receipt r = one(init + command + "X\n");
    QVERIFY(listed(r, why.toStdString()));
    // Nothing but the X after it is printed.
    QVERIFY(ink(r.image).width() <= 12);
}

void tst_EscPos::code128Sets()
{
    // Code set C packs two digits per byte; a shift takes one character from
    // the other set: the same text in fewer modules than set B.
    std::string why;
    const auto c = sim::encodeBarcode(sim::Symbology::Code128, {'{', 'C', 12, 34, 56, 78}, &why);
    QVERIFY2(c, why.c_str());
    QCOMPARE(c->text, std::string("12345678"));
    QCOMPARE(int(c->modules.size()), 11 * 6 + 13);
    const auto b = sim::encodeBarcode(sim::Symbology::Code128, {'{', 'B', '1', '2', '3', '4', '5', '6', '7', '8'});
    QCOMPARE(int(b->modules.size()), 11 * 10 + 13);
    const auto shift = sim::encodeBarcode(sim::Symbology::Code128, {'{', 'A', 'A', '{', 'S', 'a', 'B'});
    QVERIFY(shift);
    QCOMPARE(shift->text, std::string("AaB"));
    QCOMPARE(int(shift->modules.size()), 11 * 6 + 13);
    const auto braces = sim::encodeBarcode(sim::Symbology::Code128, {'{', 'B', '{', '{', 'x'});
    QCOMPARE(braces->text, std::string("{x"));
    // Every pattern is 11 modules (the stop 13) and begins with a bar.
    for (int v = 0; v < 3; ++v) {
        const auto one = sim::encodeBarcode(sim::Symbology::Code128, {'{', 'C', static_cast<std::uint8_t>(v * 33)});
        QVERIFY(one->modules.front() && one->modules.back());
    }
}

void tst_EscPos::qrCode()
{
    const QByteArray payload = "HELLO";
    const QByteArray qr = bytes({0x1D, 0x28, 0x6B, 4, 0, 0x31, 0x41, 0x32, 0}) +       // model 2
                          bytes({0x1D, 0x28, 0x6B, 3, 0, 0x31, 0x43, 4}) +             // 4 dots a module
                          bytes({0x1D, 0x28, 0x6B, 3, 0, 0x31, 0x45, 0x31}) +          // level M
                          bytes({0x1D, 0x28, 0x6B, char(payload.size() + 3), 0, 0x31, 0x50, 0x30}) + payload +
                          bytes({0x1D, 0x28, 0x6B, 3, 0, 0x31, 0x51, 0x30});           // print
    const Receipt r = one(init + qr);
    const QRect box = ink(r.image);
    QCOMPARE(box.size(), QSize(21 * 4, 21 * 4)); // version 1
    QCOMPARE(box.left(), PrintLeft);
    // Finder pattern: the top-left 7 x 7 modules' outer ring is black, the next ring white.
    for (int i = 0; i < 7; ++i) {
        QVERIFY(black(r.image, box.left() + i * 4, box.top()));
        QVERIFY(black(r.image, box.left(), box.top() + i * 4));
    }
    QVERIFY(!black(r.image, box.left() + 4, box.top() + 4));
    QVERIFY(black(r.image, box.left() + 8, box.top() + 8));
    QCOMPARE(countOf(r, "GS ( k QR print"), 1);
    // Print without stored data: listed, nothing drawn.
    const Receipt empty = one(init + bytes({0x1D, 0x28, 0x6B, 3, 0, 0x31, 0x51, 0x30}));
    QVERIFY(ink(empty.image).isNull());
    QVERIFY(listed(empty, "no data"));
}

void tst_EscPos::skippedNotDrawn_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QString>("entry");
    QTest::newRow("ESC { upside-down") << bytes({0x1B, 0x7B, 0x01}) << "ESC {";
    QTest::newRow("ESC p drawer pulse") << bytes({0x1B, 0x70, 0x00, 0x41, 0x41}) << "ESC p";
    QTest::newRow("GS ( L graphics") << bytes({0x1D, 0x28, 0x4C, 6, 0, 0x30, 0x41, 0x41, 0x41, 0x41, 0x41}) << "GS (";
    QTest::newRow("GS 8 L graphics") << bytes({0x1D, 0x38, 0x4C, 3, 0, 0, 0, 0x41, 0x41, 0x41}) << "GS * / 8 L";
    QTest::newRow("PDF417") << bytes({0x1D, 0x28, 0x6B, 3, 0, 0x30, 0x41, 0x41}) << "PDF417";
    QTest::newRow("ESC & user characters") << bytes({0x1B, 0x26, 3, 0x41, 0x41, 2, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41}) << "user-defined";
    QTest::newRow("FS q NV graphics") << bytes({0x1C, 0x71, 1, 1, 0, 1, 0, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41}) << "NV graphics";
    QTest::newRow("unknown ESC") << bytes({0x1B, 0x7F}) << "unknown command";
    QTest::newRow("unknown GS") << bytes({0x1D, 0x01}) << "unknown command";
    QTest::newRow("unknown FS") << bytes({0x1C, 0x7A}) << "unknown command";
}

void tst_EscPos::skippedNotDrawn()
{
    QFETCH(QByteArray, command);
    QFETCH(QString, entry);
    // The A parameters of the commands must not reach the paper; the Z after them does.
    const Receipt r = one(init + command + "Z\n");
    QVERIFY2(listed(r, entry.toStdString()), r.skipped.empty() ? "nothing listed" : r.skipped.front().c_str());
    QCOMPARE(r.skippedCount, std::size_t(1));
    const Receipt z = one(init + "Z\n");
    QCOMPARE(r.image, z.image);
}

void tst_EscPos::printerCommandsDrawNothing()
{
    // Status, identity and parameter queries, a parameter write, the data-length
    // switch and a self test are the printer's own: no dots, nothing listed.
    const QByteArray own = bytes({0x1D, 0x61, 0xFF, 0x1D, 0x49, 0x44, 0x1B, 0x6A, 0x06, 0x10, 0x04, 0x30,
                                  0x1B, 0x73, 0x5A, 0xA5, 0x3C, 0xC3, 0x96, 0x00, 0x06,
                                  0x1C, 0x56, 0x45, 0x4C, 0x54, 0x41, 0x52, 0x08,
                                  0x1D, 0x28, 0x41, 0x02, 0x00, 0x02, 0x02});
    const Receipt r = one(init + own);
    QVERIFY(ink(r.image).isNull());
    QVERIFY(r.skipped.empty());
}

void tst_EscPos::splitAnywhere()
{
    // Bytes arrive in any pieces; the paper is the same.
    QByteArray job = init + bytes({0x1B, 0x61, 1, 0x1D, 0x21, 0x11}) + "Big" + bytes({0x1D, 0x21, 0, 0x0A});
    job += bytes({0x1D, 0x76, 0x30, 0, 1, 0, 2, 0, 0xAA, 0x55});
    job += bytes({0x1C, 0x26, 0xD6, 0xD0, 0x81, 0x30, 0x81, 0x30, 0x1C, 0x2E, 0x0A});
    job += bytes({0x1D, 0x6B, 73, 5}) + "{B123" + "\n" + cut;
    const auto whole = print(job);
    QCOMPARE(whole.size(), std::size_t(1));
    for (int chunk : {1, 2, 3, 7}) {
        // As the printer feeds it: the geometry is set again before every piece.
        EscPosInterpreter p;
        std::vector<Receipt> pieces;
        for (qsizetype i = 0; i < job.size(); i += chunk) {
            p.setGeometry(sim::PaperGeometry{});
            p.feed(reinterpret_cast<const std::uint8_t *>(job.constData() + i),
                   std::size_t(std::min<qsizetype>(chunk, job.size() - i)), pieces);
        }
        QCOMPARE(pieces.size(), std::size_t(1));
        QCOMPARE(pieces[0].image, whole[0].image);
        QCOMPARE(pieces[0].byteCount, std::size_t(job.size()));
        QCOMPARE(countOf(pieces[0], "ESC @"), 1);
    }
}

void tst_EscPos::oversizedCommandPassedOver()
{
    // A raster image announcing 255 x 65535 bytes is passed over as it arrives,
    // never held in memory; text after it prints.
    EscPosInterpreter p;
    std::vector<Receipt> out;
    const QByteArray header = init + bytes({0x1D, 0x76, 0x30, 0, 0xFF, 0, 0xFF, 0xFF});
    p.feed(reinterpret_cast<const std::uint8_t *>(header.constData()), std::size_t(header.size()), out);
    const std::vector<std::uint8_t> block(1 << 20, 0xFF);
    std::size_t left = 255u * 65535u;
    while (left) {
        const std::size_t n = std::min(left, block.size());
        p.feed(block.data(), n, out);
        left -= n;
    }
    const QByteArray tail = QByteArray("Z\n") + cut;
    p.feed(reinterpret_cast<const std::uint8_t *>(tail.constData()), std::size_t(tail.size()), out);
    QCOMPARE(out.size(), std::size_t(1));
    QVERIFY(listed(out[0], "passed over"));
    QCOMPARE(out[0].image, one(init + "Z\n").image);
}

void tst_EscPos::resetDropsAWaitingCommand()
{
    // An image announcing more data than ever comes would swallow every later
    // byte; the printer's reset ends the wait, and printing goes on.
    EscPosInterpreter p;
    std::vector<Receipt> out;
    const QByteArray stuck = init + bytes({0x1D, 0x76, 0x30, 0, 10, 0, 100, 0}) + "only a little";
    p.feed(reinterpret_cast<const std::uint8_t *>(stuck.constData()), std::size_t(stuck.size()), out);
    p.reset();
    const QByteArray after = QByteArray("Z\n") + cut;
    p.feed(reinterpret_cast<const std::uint8_t *>(after.constData()), std::size_t(after.size()), out);
    QCOMPARE(out.size(), std::size_t(1));
    QCOMPARE(out[0].image, one(init + "Z\n").image);
}

void tst_EscPos::cutsEndReceipts()
{
    const auto r = print(init + "one\n" + bytes({0x1B, 0x69, 0x0A}) + "one\n" + bytes({0x1D, 0x56, 0x42, 0x10}) +
                         "three\n" + bytes({0x1B, 0x6D}));
    QCOMPARE(r.size(), std::size_t(3));
    QCOMPARE(r[0].end, Receipt::End::Cut);
    QCOMPARE(r[1].end, Receipt::End::PartialCut);
    QCOMPARE(r[2].end, Receipt::End::PartialCut);
    // The LF sent with ESC i belongs to the cut: the second receipt starts as high as the first.
    QCOMPARE(inkRows(r[1].image).front().first, inkRows(r[0].image).front().first);
    // GS V 66 16 feeds 16 dots before cutting.
    QCOMPARE(r[1].image.height() - inkRows(r[1].image).back().second,
             r[0].image.height() - inkRows(r[0].image).back().second + 16);
    QVERIFY(r[0].number < r[1].number && r[1].number < r[2].number);
    // Every byte belongs to one receipt, the cut's own to the receipt it ends.
    QCOMPARE(r[0].byteCount, std::size_t(2 + 4 + 3));
    QCOMPARE(r[1].byteCount, std::size_t(4 + 4));
    QCOMPARE(r[2].byteCount, std::size_t(6 + 2));
}

void tst_EscPos::jobEnd()
{
    // A job that ends without a cut: printed paper is torn off as a receipt;
    // paper only fed stays in the printer.
    EscPosInterpreter p;
    std::vector<Receipt> out;
    const QByteArray printed = init + QByteArray("text, no cut\n");
    p.feed(reinterpret_cast<const std::uint8_t *>(printed.constData()), std::size_t(printed.size()), out);
    p.endJob(out);
    QCOMPARE(out.size(), std::size_t(1));
    QCOMPARE(out[0].end, Receipt::End::JobEnd);
    QCOMPARE(out[0].byteCount, std::size_t(printed.size()));
    const QByteArray fedOnly = cut + "\n\r";
    p.feed(reinterpret_cast<const std::uint8_t *>(fedOnly.constData()), std::size_t(fedOnly.size()), out);
    p.endJob(out);
    QCOMPARE(out.size(), std::size_t(2)); // the cut's receipt only
    QVERIFY(p.hasUncutPaper());
}

void tst_EscPos::paperEndMidReceipt()
{
    EscPosInterpreter p;
    p.setPaperLeft(200); // dots
    std::vector<Receipt> out;
    QByteArray job = init;
    for (int i = 0; i < 20; ++i)
        job += bytes({0xDB, 0x0A});
    job += "after\n" + cut;
    p.feed(reinterpret_cast<const std::uint8_t *>(job.constData()), std::size_t(job.size()), out);
    QCOMPARE(out.size(), std::size_t(1));
    QCOMPARE(out[0].end, Receipt::End::PaperEnd);
    // The receipt ends where the roll ended: its 3 mm top margin (24 dots,
    // fed before the roll's length was set) and the 200 dots left.
    QCOMPARE(out[0].image.height(), 24 + 200);
    QVERIFY(p.paperOut());
    QCOMPARE(p.paperLeft(), 0);
    // The line cut by the paper's end is drawn up to it.
    QVERIFY(black(out[0].image, PrintLeft, 223) || black(out[0].image, PrintLeft, 222));
    // Loaded again: the next job prints on a fresh receipt.
    p.setPaperLeft(-1);
    p.setPaperOut(false);
    const QByteArray next = init + QByteArray("again\n") + cut;
    p.feed(reinterpret_cast<const std::uint8_t *>(next.constData()), std::size_t(next.size()), out);
    QCOMPARE(out.size(), std::size_t(2));
    QCOMPARE(out[1].end, Receipt::End::Cut);
    QCOMPARE(out[1].image, one(init + "again\n").image);
    QCOMPARE(out[1].byteCount, std::size_t(next.size())); // "after" and its cut were lost with the paper
}

void tst_EscPos::resolution300()
{
    const sim::PaperGeometry g = sim::paperGeometryFor(sim::Model::W904II, 1);
    QCOMPARE(g.dpi, 300);
    QCOMPARE(sim::paperGeometryFor(sim::Model::P422, 0).dpi, 203);
    const Receipt r = one(init + bytes({0xDB, 0x0A}), g);
    QCOMPARE(r.image.width(), 945);
    QCOMPARE(r.dpi, 300);
    QCOMPARE(ink(r.image).left(), (945 - 848) / 2);
    QVERIFY(qAbs(ink(r.image).height() - 36) <= 6);
    QCOMPARE(qRound(r.image.dotsPerMeterX() * 0.0254), 300);
    // Switched while a receipt is on the paper: that one stays at 203 dpi, the next is at 300.
    EscPosInterpreter p;
    std::vector<Receipt> out;
    const QByteArray a = init + QByteArray("first\n");
    p.feed(reinterpret_cast<const std::uint8_t *>(a.constData()), std::size_t(a.size()), out);
    p.setGeometry(g);
    const QByteArray b = cut + "second\n" + cut;
    p.feed(reinterpret_cast<const std::uint8_t *>(b.constData()), std::size_t(b.size()), out);
    QCOMPARE(out.size(), std::size_t(2));
    QCOMPARE(out[0].dpi, 203);
    QCOMPARE(out[1].dpi, 300);
    QCOMPARE(out[1].image.width(), 945);
}

QTEST_GUILESS_MAIN(tst_EscPos)
#include "tst_escpos.moc"
