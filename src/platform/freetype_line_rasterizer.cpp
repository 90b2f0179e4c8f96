// The line rasteriser on the font lookup (which file), HarfBuzz (which glyphs where) and
// FreeType (the glyphs' coverage).

#include "platform/line_rasterizer.h"

#include "platform/font_files.h"
#include "platform/utf8.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace korvo {

constexpr double fixedOne = 64.0; // FreeType's and HarfBuzz's 26.6 fixed point

struct LineRasterizer::Fonts {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    hb_font_t* font = nullptr;
    hb_buffer_t* buffer = nullptr;

    ~Fonts()
    {
        if (buffer)
            hb_buffer_destroy(buffer);
        if (font)
            hb_font_destroy(font); // releases its reference to the face
        if (face)
            FT_Done_Face(face);
        if (library)
            FT_Done_FreeType(library);
    }
};

std::unique_ptr<LineRasterizer> LineRasterizer::open(const FontChoice& choice)
{
    const std::optional<FontFile> file = findFontFile(choice);
    if (!file)
        return nullptr;
    auto fonts = std::make_unique<Fonts>();
    if (FT_Init_FreeType(&fonts->library) != 0)
        return nullptr;
    if (FT_New_Face(fonts->library, file->path.c_str(), file->index, &fonts->face) != 0 ||
        !FT_IS_SCALABLE(fonts->face))
        return nullptr;
    // The font takes a reference of its own to the face.
    fonts->font = hb_ft_font_create_referenced(fonts->face);
    fonts->buffer = hb_buffer_create();
    if (!fonts->font || !hb_buffer_allocation_successful(fonts->buffer))
        return nullptr;
    // Unhinted outlines: glyphs keep their shapes at fractional sizes and positions, and the
    // advances HarfBuzz reports are the ones drawn.
    hb_ft_font_set_load_flags(fonts->font, FT_LOAD_NO_HINTING);
    return std::unique_ptr<LineRasterizer>(new LineRasterizer(std::move(fonts), file->family));
}

LineRasterizer::LineRasterizer(std::unique_ptr<Fonts> fonts, std::string family)
    : fonts_(std::move(fonts))
    , family_(std::move(family))
{
}

LineRasterizer::~LineRasterizer() = default;

bool LineRasterizer::setSize(float size)
{
    if (size == size_)
        return true;
    // At 72 dots per inch a point is a pixel, so the em is `size` pixels.
    if (FT_Set_Char_Size(fonts_->face, 0, static_cast<FT_F26Dot6>(std::lround(size * fixedOne)), 72, 72) != 0)
        return false;
    hb_ft_font_changed(fonts_->font);
    size_ = size;
    return true;
}

TextLine LineRasterizer::layout(std::string_view text, float size, float letterSpacing)
{
    TextLine line;
    if (!setSize(size))
        return line;
    const FT_Face face = fonts_->face;
    const double unitsToPixels = size / face->units_per_EM;
    line.size = size;
    line.height = face->height * unitsToPixels;
    line.baseline = face->ascender * unitsToPixels;

    hb_buffer_t* buffer = fonts_->buffer;
    hb_buffer_reset(buffer);
    const std::string clean = sanitizeUtf8(text);
    hb_buffer_add_utf8(buffer, clean.data(), static_cast<int>(clean.size()), 0, static_cast<int>(clean.size()));
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(fonts_->font, buffer, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
    double pen = 0;
    for (unsigned i = 0; i < count; ++i) {
        line.glyphs.push_back({infos[i].codepoint, pen + positions[i].x_offset / fixedOne,
                               -positions[i].y_offset / fixedOne});
        pen += positions[i].x_advance / fixedOne;
        // The spacing follows each character: after the last glyph of every cluster.
        if (i + 1 == count || infos[i + 1].cluster != infos[i].cluster)
            pen += letterSpacing;
    }
    line.width = std::max(0.0, pen);
    return line;
}

void LineRasterizer::draw(const TextLine& line, double left, double top, uint8_t* coverage, int width, int height)
{
    if (line.glyphs.empty() || !setSize(line.size))
        return;
    const FT_Face face = fonts_->face;
    for (const TextLine::Glyph& glyph : line.glyphs) {
        const double x = left + glyph.x;
        const double y = top + line.baseline + glyph.y;
        const double wholeX = std::floor(x);
        const double wholeY = std::floor(y);
        // The fraction moves the outline before it is rendered; FreeType's y axis points up.
        FT_Vector shift{static_cast<FT_Pos>(std::lround((x - wholeX) * fixedOne)),
                        static_cast<FT_Pos>(-std::lround((y - wholeY) * fixedOne))};
        FT_Set_Transform(face, nullptr, &shift);
        const FT_Error error = FT_Load_Glyph(face, glyph.index, FT_LOAD_NO_HINTING | FT_LOAD_RENDER);
        FT_Set_Transform(face, nullptr, nullptr);
        if (error != 0 || face->glyph->bitmap.pixel_mode != FT_PIXEL_MODE_GRAY)
            continue;
        const FT_Bitmap& bitmap = face->glyph->bitmap;
        const int originX = static_cast<int>(wholeX) + face->glyph->bitmap_left;
        const int originY = static_cast<int>(wholeY) - face->glyph->bitmap_top;
        for (int row = 0; row < static_cast<int>(bitmap.rows); ++row) {
            const int targetY = originY + row;
            if (targetY < 0 || targetY >= height)
                continue;
            const uint8_t* source = bitmap.buffer + static_cast<ptrdiff_t>(row) * bitmap.pitch;
            uint8_t* target = coverage + static_cast<ptrdiff_t>(targetY) * width;
            for (int column = 0; column < static_cast<int>(bitmap.width); ++column) {
                const int targetX = originX + column;
                if (targetX < 0 || targetX >= width)
                    continue;
                // Overlapping glyphs combine as one coverage laid over the other.
                const unsigned over = source[column];
                const unsigned under = target[targetX];
                target[targetX] = static_cast<uint8_t>(over + (under * (255 - over) + 127) / 255);
            }
        }
    }
}

} // namespace korvo
