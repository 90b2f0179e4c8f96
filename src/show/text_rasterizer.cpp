#include "show/text_rasterizer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace korvo {
namespace {

// The full-screen text starts far too large and is shrunk once to this share of the width.
constexpr double kWidthShare = 0.92;
constexpr double kFullScreenSize = 2.0;
constexpr double kPipSize = 0.12;
constexpr double kOutlineShare = 0.06;
constexpr double kThinnestOutline = 1.5;

// A coverage picture of one rectangle of the output.
struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> cover;

    uint8_t* row(int r) { return cover.data() + static_cast<size_t>(r) * static_cast<size_t>(width); }
};

// dst[i] = the largest of src at i, i - shift and i + shift, src read between samples where the
// shift is fractional; `step` walks a row (1) or a column (the row length).
void dilateLine(const uint8_t* src, uint8_t* dst, int count, ptrdiff_t step, int whole, int frac256)
{
    auto at = [&](int i) -> int { return i < 0 || i >= count ? 0 : src[static_cast<ptrdiff_t>(i) * step]; };
    auto between = [&](int near, int far) { return (at(near) * (256 - frac256) + at(far) * frac256 + 128) >> 8; };
    for (int i = 0; i < count; ++i) {
        const int value = std::max({at(i), between(i - whole, i - whole - 1), between(i + whole, i + whole + 1)});
        dst[static_cast<ptrdiff_t>(i) * step] = static_cast<uint8_t>(value);
    }
}

// The outline's coverage: the text's coverage moved by -o, 0 and +o in both directions, the
// largest of the nine. Separable, so a 2160p clock costs two passes instead of eight draws.
std::vector<uint8_t> outlineOf(Box& text, double o)
{
    const int whole = static_cast<int>(std::floor(o));
    const int frac256 = static_cast<int>(std::lround((o - whole) * 256));
    std::vector<uint8_t> across(text.cover.size());
    for (int r = 0; r < text.height; ++r)
        dilateLine(text.row(r), across.data() + static_cast<size_t>(r) * static_cast<size_t>(text.width), text.width, 1,
                   whole, frac256);
    std::vector<uint8_t> outline(text.cover.size());
    for (int c = 0; c < text.width; ++c)
        dilateLine(across.data() + c, outline.data() + c, text.height, text.width, whole, frac256);
    return outline;
}

uint8_t scaled(int cover, int code)
{
    return static_cast<uint8_t>((cover * code + 127) / 255);
}

int colourCode(float value)
{
    return static_cast<int>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
}

} // namespace

TextRasterizer::TextRasterizer() = default;
TextRasterizer::~TextRasterizer() = default;

LineRasterizer* TextRasterizer::font()
{
    if (!fontTried_) {
        fontTried_ = true;
        for (const char* family : preferredFamilies) {
            if ((font_ = LineRasterizer::open({family, 700, true})))
                break;
        }
        if (!font_)
            font_ = LineRasterizer::open({fallbackFamily, 700, false});
    }
    return font_.get();
}

std::string TextRasterizer::family() const
{
    return font_ ? font_->family() : std::string();
}

TextLine TextRasterizer::measure(const std::string& text, float size)
{
    LineRasterizer* rasterizer = font();
    if (!rasterizer)
        return {};
    return rasterizer->layout(text, size, 0);
}

bool TextRasterizer::render(const Request& request, io::BgraImage& picture, TextRect* rect)
{
    const int width = request.width;
    const int height = request.height;
    if (width < 1 || height < 1)
        return false;
    if (rect)
        *rect = {};
    LineRasterizer* rasterizer = font();
    if (!rasterizer)
        return false;

    io::BgraImage out;
    out.width = width;
    out.height = height;
    out.hasAlpha = !request.fullScreen;
    const size_t pixelCount = static_cast<size_t>(width) * static_cast<size_t>(height);
    out.pixels.assign(pixelCount * 4, 0);
    if (request.fullScreen) {
        for (size_t i = 0; i < pixelCount; ++i)
            out.pixels[i * 4 + 3] = 255;
    }

    if (!request.text.empty()) {
        float size = static_cast<float>(std::max(1.0, height * (request.fullScreen ? kFullScreenSize : kPipSize)));
        TextLine line = rasterizer->layout(request.text, size, 0);
        const double widest = kWidthShare * width;
        if (widest > 0 && line.width > widest) {
            size = static_cast<float>(std::max(1.0, size * widest / line.width));
            line = rasterizer->layout(request.text, size, 0);
        }
        if (!(line.width > 0) || !(line.height > 0))
            return false;

        const double tw = line.width;
        const double th = line.height;
        double cx = width / 2.0;
        double cy = height / 2.0;
        if (!request.fullScreen) {
            cx = std::clamp(request.x * width, tw / 2, std::max(tw / 2, width - tw / 2));
            cy = std::clamp(request.y * height, th / 2, std::max(th / 2, height - th / 2));
        }
        const double left = cx - tw / 2;
        const double top = cy - th / 2;
        if (rect)
            *rect = {left, top, tw, th};

        // Draw only around the text: its box, the outline and a little overhang of the glyphs.
        const double o = std::max(kThinnestOutline, kOutlineShare * size);
        const double margin = std::ceil(o) + 2 + std::ceil(0.1 * size);
        Box box;
        box.x = std::clamp(static_cast<int>(std::floor(left - margin)), 0, width);
        box.y = std::clamp(static_cast<int>(std::floor(top - margin)), 0, height);
        box.width = std::clamp(static_cast<int>(std::ceil(left + tw + margin)), 0, width) - box.x;
        box.height = std::clamp(static_cast<int>(std::ceil(top + th + margin)), 0, height) - box.y;
        if (box.width > 0 && box.height > 0) {
            box.cover.assign(static_cast<size_t>(box.width) * static_cast<size_t>(box.height), 0);
            rasterizer->draw(line, left - box.x, top - box.y, box.cover.data(), box.width, box.height);
            const std::vector<uint8_t> outline = outlineOf(box, o);
            const int red = colourCode(request.r), green = colourCode(request.g), blue = colourCode(request.b);
            for (int r = 0; r < box.height; ++r) {
                const uint8_t* text = box.row(r);
                const uint8_t* edge = outline.data() + static_cast<size_t>(r) * static_cast<size_t>(box.width);
                uint8_t* px = out.pixels.data() + (static_cast<size_t>(box.y + r) * static_cast<size_t>(width) + box.x) * 4;
                for (int c = 0; c < box.width; ++c, px += 4) {
                    const int t = text[c];
                    // The text over its black outline: black adds no colour, only cover.
                    px[0] = scaled(t, blue);
                    px[1] = scaled(t, green);
                    px[2] = scaled(t, red);
                    if (!request.fullScreen)
                        px[3] = static_cast<uint8_t>(t + scaled(edge[c], 255 - t));
                }
            }
        }
    }
    picture = std::move(out);
    return true;
}

} // namespace korvo
