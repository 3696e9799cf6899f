/*
 * Turns a code point into a cell of black and white dots with FreeType, from font files located
 * through fontconfig. Calls go to one shared object, built on first use, which answers from its
 * cache or draws the glyph with one face and, failing that, the other. A single mutex covers the
 * cache and the drawing, because sizing and loading a glyph change the face itself.
 */
#include "sim/PaperFont.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

namespace sim {

namespace {

// Coverage from which a dot is black: the head burns a dot or not.
constexpr int InkThreshold = 110;
// More glyphs than a receipt run can use; the cache starts over beyond this.
constexpr std::size_t MaxCachedGlyphs = 20000;

// Gives the path of fontconfig's best match for the pattern, or an empty string when the pattern
// cannot be parsed or nothing matches.
std::string findFontFile(const char *pattern)
{
    std::string file;
    FcPattern *p = FcNameParse(reinterpret_cast<const FcChar8 *>(pattern));
    if (!p)
        return file;
    // Both substitutions have to run before FcFontMatch, which expects a pattern already completed
    // by the configuration and the defaults.
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult result = FcResultNoMatch;
    if (FcPattern *match = FcFontMatch(nullptr, p, &result)) {
        FcChar8 *path = nullptr;
        // The path belongs to the matched pattern, so it is copied into the string before that
        // pattern is destroyed.
        if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path)
            file = reinterpret_cast<const char *>(path);
        FcPatternDestroy(match);
    }
    FcPatternDestroy(p);
    return file;
}

class Fonts {
public:
    Fonts()
    {
        // Without the library both faces stay null, so found() is false and glyphs come out blank.
        if (FT_Init_FreeType(&m_library) != 0) {
            m_library = nullptr;
            return;
        }
        m_latin = open(findFontFile("DejaVu Sans Mono"));
        m_cjk = open(findFontFile("WenQuanYi Micro Hei"));
    }
    ~Fonts()
    {
        // Faces go before the library: FT_Done_FreeType also frees the faces still open, and
        // closing them afterwards would touch freed memory.
        for (FT_Face f : {m_latin, m_cjk})
            if (f)
                FT_Done_Face(f);
        if (m_library)
            FT_Done_FreeType(m_library);
    }

    bool found() const { return m_latin && m_cjk; }

    std::shared_ptr<const Glyph> glyph(char32_t cp, int width, int height, bool wide)
    {
        std::lock_guard lock(m_mutex);
        // The wide flag is part of the key because it changes both the face tried first and the
        // scale.
        const auto key = std::make_tuple(cp, width, height, wide);
        if (auto it = m_cache.find(key); it != m_cache.end())
            return it->second;
        // Clearing drops only the cache's own references; glyphs that callers still hold stay
        // valid.
        if (m_cache.size() >= MaxCachedGlyphs)
            m_cache.clear();
        auto g = std::make_shared<Glyph>();
        g->width = std::max(0, width);
        g->height = std::max(0, height);
        g->dots.assign(static_cast<std::size_t>(g->width) * static_cast<std::size_t>(g->height), 0);
        // The font meant for the cell first, the other one for what it lacks.
        FT_Face first = wide ? m_cjk : m_latin;
        FT_Face second = wide ? m_latin : m_cjk;
        // draw() sets dots only after its last failure return, so a failed first try leaves the
        // cell blank for the second. If both fail, the blank cell is cached too.
        if (!draw(first, cp, *g, wide))
            draw(second, cp, *g, wide);
        m_cache.emplace(key, g);
        return g;
    }

private:
    FT_Face open(const std::string &file)
    {
        FT_Face face = nullptr;
        if (file.empty() || FT_New_Face(m_library, file.c_str(), 0, &face) != 0)
            return nullptr;
        return face;
    }

    // Draws the code point centred in the cell, scaled to fit it.
    bool draw(FT_Face face, char32_t cp, Glyph &g, bool wide)
    {
        if (!face || g.width <= 0 || g.height <= 0)
            return false;
        const FT_UInt index = FT_Get_Char_Index(face, cp);
        // Index 0 is the font's missing-glyph box; refusing it lets the other face try.
        if (index == 0)
            return false;
        const long em = face->units_per_EM > 0 ? face->units_per_EM : 2048;
        const long advance = wide ? em : std::max<long>(face->max_advance_width, 1);
        const long lineUnits = std::max<long>(face->ascender - face->descender, 1);
        // The largest pixel size that fits both ways. With em 1000, advance 500, ascender 900 and
        // descender -300, a 12 x 24 cell allows 24 by width and 20 by height (24 * 1000 / 1200),
        // so 20 is taken. The baseline then lies at 18 and the 10-dot advance starts at column 1.
        const long px = std::max<long>(
            1, std::min(static_cast<long>(g.width) * em / advance, static_cast<long>(g.height) * em / lineUnits));
        if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(px)) != 0)
            return false;
        if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) != 0)
            return false;
        const FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap &bm = slot->bitmap;
        const long ascent = face->ascender * px / em;
        const long lineHeight = lineUnits * px / em;
        const long baseline = ascent + (g.height - lineHeight) / 2;
        const long advancePx = (advance * px + em - 1) / em;
        const long originX = (g.width - advancePx) / 2;
        for (unsigned row = 0; row < bm.rows; ++row) {
            // bitmap_top counts upwards from the baseline while rows count downwards, hence the
            // subtraction. Dots outside the cell are clipped, here and for columns below.
            const long y = baseline - slot->bitmap_top + static_cast<long>(row);
            if (y < 0 || y >= g.height)
                continue;
            const unsigned char *src = bm.buffer + static_cast<long>(row) * bm.pitch;
            for (unsigned col = 0; col < bm.width; ++col) {
                const long x = originX + slot->bitmap_left + static_cast<long>(col);
                if (x < 0 || x >= g.width)
                    continue;
                // Mono bitmaps pack eight dots a byte, highest bit first: column 10 is byte 1,
                // shifted right by 5. Otherwise a byte is one dot's coverage.
                const bool ink = bm.pixel_mode == FT_PIXEL_MODE_MONO ? (src[col / 8] >> (7 - col % 8)) & 1
                                                                     : src[col] >= InkThreshold;
                if (ink)
                    g.dots[static_cast<std::size_t>(y * g.width + x)] = 1;
            }
        }
        return true;
    }

    std::mutex m_mutex;
    FT_Library m_library = nullptr;
    FT_Face m_latin = nullptr;
    FT_Face m_cjk = nullptr;
    std::map<std::tuple<char32_t, int, int, bool>, std::shared_ptr<const Glyph>> m_cache;
};

Fonts &fonts()
{
    static Fonts instance;
    return instance;
}

} // namespace

std::shared_ptr<const Glyph> PaperFont::glyph(char32_t codePoint, int width, int height, bool wide)
{
    return fonts().glyph(codePoint, width, height, wide);
}

// Asking also loads the fonts if nothing has yet. No lock is taken, since the faces are set only
// in the constructor.
bool PaperFont::fontsFound() { return fonts().found(); }

} // namespace sim
