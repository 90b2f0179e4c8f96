#pragma once
// One line of text laid out in an installed font and drawn as anti-aliased coverage: the layer
// under the compositor's and the show's text (freetype_line_rasterizer.cpp opens the file
// font_files.h finds, shapes with HarfBuzz and draws the glyphs with FreeType).
//
// An object is used by one thread at a time; separate objects may be used on separate threads.

#include "platform/font_files.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvo {

// A shaped line ready to draw. Sizes in pixels.
struct TextLine {
    struct Glyph {
        unsigned index = 0; // in the font
        double x = 0;       // pen position of the glyph's origin, from the line's left edge
        double y = 0;       // offset from the baseline, downwards
    };
    std::vector<Glyph> glyphs;
    double width = 0;    // all advances and spacings, trailing white space included
    double height = 0;   // the font's line height at this size
    double baseline = 0; // from the top of the line
    float size = 0;
};

class LineRasterizer {
public:
    // The font findFontFile chooses for the request; null when none can be opened (or, with
    // exactFamily, when no installed font carries that family name).
    static std::unique_ptr<LineRasterizer> open(const FontChoice& choice);
    ~LineRasterizer();
    LineRasterizer(const LineRasterizer&) = delete;
    LineRasterizer& operator=(const LineRasterizer&) = delete;

    // Shapes UTF-8 text (invalid bytes become replacement characters) at an em size of `size`
    // pixels, with `letterSpacing` pixels added after every character.
    TextLine layout(std::string_view text, float size, float letterSpacing);

    // Draws the line with its top left at (left, top) into a width x height coverage picture
    // (one byte per pixel, rows top first), over what it holds; glyphs are placed to a 64th of a
    // pixel and cut at the picture's edges.
    void draw(const TextLine& line, double left, double top, uint8_t* coverage, int width, int height);

    const std::string& family() const { return family_; }

private:
    struct Fonts;
    explicit LineRasterizer(std::unique_ptr<Fonts> fonts, std::string family);
    bool setSize(float size);

    std::unique_ptr<Fonts> fonts_;
    std::string family_;
    float size_ = 0;
};

} // namespace korvo
