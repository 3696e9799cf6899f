#pragma once
// The printer's character glyphs as the head prints them: one bit per dot,
// sized to a character cell (Font A is 12 x 24 dots at 203 dpi). Drawn with
// FreeType from the fonts Debian ships (DejaVu Sans Mono for Latin text,
// WenQuanYi Micro Hei for Chinese), found through fontconfig, so that no GUI
// application object is needed. Thread-safe; glyphs are cached.

#include <cstdint>
#include <memory>
#include <vector>

namespace sim {

struct Glyph {
    int width = 0;  // the cell's width in dots
    int height = 0; // the cell's height in dots
    std::vector<std::uint8_t> dots; // width * height, row by row, 1: black
};

class PaperFont {
public:
    // The glyph of a Unicode code point in a cell of width x height dots;
    // wide: a full-width (Chinese) character. A character no font has, or a
    // missing font, gives a blank cell: the paper never shows garbage.
    static std::shared_ptr<const Glyph> glyph(char32_t codePoint, int width, int height, bool wide);
    // Whether both fonts were found (the paper view says so when not).
    static bool fontsFound();
};

} // namespace sim
