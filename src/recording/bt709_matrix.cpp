#include "recording/bt709_matrix.h"

#include "inputs/io/ycbcr.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace korvo {
namespace {

// Y' in 0..1, Pb and Pr in -0.5..0.5.
struct Ypbpr {
    double y;
    double pb;
    double pr;
};

Ypbpr throughRgb(const Ypbpr& in, const io::LumaWeights& from, const io::LumaWeights& to)
{
    const double r = in.y + 2 * (1 - from.kr) * in.pr;
    const double b = in.y + 2 * (1 - from.kb) * in.pb;
    const double g = (in.y - from.kr * r - from.kb * b) / (1 - from.kr - from.kb);
    const double y = to.kr * r + (1 - to.kr - to.kb) * g + to.kb * b;
    return {y, (b - y) / (2 * (1 - to.kb)), (r - y) / (2 * (1 - to.kr))};
}

// The map in sample units, with chroma taken about its midpoint: achromatic samples keep their
// Y', so Y' only gains a share of the chroma, and chroma depends on chroma alone.
struct SampleMap {
    static constexpr int shift = 16;
    int32_t yFromCb;
    int32_t yFromCr;
    int32_t cbFromCb;
    int32_t cbFromCr;
    int32_t crFromCb;
    int32_t crFromCr;
};

int32_t fixedPoint(double value) { return static_cast<int32_t>(std::lround(value * (1 << SampleMap::shift))); }

SampleMap sampleMapFrom(ColorMatrix matrix)
{
    const io::LumaWeights from = io::lumaWeights(matrix);
    const io::LumaWeights to = io::lumaWeights(ColorMatrix::bt709);
    const Ypbpr ofPb = throughRgb({0, 1, 0}, from, to);
    const Ypbpr ofPr = throughRgb({0, 0, 1}, from, to);
    // Limited range: Y' spans 219 steps, chroma 224.
    constexpr double lumaPerChroma = 219.0 / 224.0;
    return {fixedPoint(ofPb.y * lumaPerChroma), fixedPoint(ofPr.y * lumaPerChroma), fixedPoint(ofPb.pb),
            fixedPoint(ofPr.pb), fixedPoint(ofPb.pr), fixedPoint(ofPr.pr)};
}

struct SampleAccess {
    ComponentLayout layout;
    AVFrame* picture;

    uint8_t* at(int x, int y) const
    {
        return picture->data[layout.plane] + static_cast<ptrdiff_t>(y) * picture->linesize[layout.plane] +
               layout.offset + static_cast<ptrdiff_t>(x) * layout.step;
    }
    int read(int x, int y) const
    {
        const uint8_t* p = at(x, y);
        if (layout.bytes == 1)
            return *p;
        uint16_t value = 0;
        std::memcpy(&value, p, 2);
        return value;
    }
    void write(int x, int y, int value) const
    {
        const int top = (1 << layout.depth) - 1;
        const auto clamped = static_cast<uint16_t>(std::clamp(value, 0, top));
        uint8_t* p = at(x, y);
        if (layout.bytes == 1)
            *p = static_cast<uint8_t>(clamped);
        else
            std::memcpy(p, &clamped, 2);
    }
};

int32_t applied(int32_t a, int32_t b, int cb, int cr)
{
    const int64_t sum = int64_t{a} * cb + int64_t{b} * cr + (int64_t{1} << (SampleMap::shift - 1));
    return static_cast<int32_t>(sum >> SampleMap::shift);
}

} // namespace

void convertMatrixToBt709(AVFrame& picture, const PictureRect& rect, ColorMatrix from)
{
    if (from != ColorMatrix::bt601 && from != ColorMatrix::bt2020)
        return;
    const SampleMap map = sampleMapFrom(from);
    const auto format = static_cast<AVPixelFormat>(picture.format);
    const SampleAccess luma{componentLayout(format, 0), &picture};
    const SampleAccess cbAccess{componentLayout(format, 1), &picture};
    const SampleAccess crAccess{componentLayout(format, 2), &picture};
    const int shiftX = cbAccess.layout.shiftX;
    const int shiftY = cbAccess.layout.shiftY;
    const int middle = 128 << (cbAccess.layout.depth - 8);

    for (int cy = rect.top >> shiftY; cy < (rect.top + rect.height) >> shiftY; ++cy) {
        for (int cx = rect.left >> shiftX; cx < (rect.left + rect.width) >> shiftX; ++cx) {
            const int cb = cbAccess.read(cx, cy) - middle;
            const int cr = crAccess.read(cx, cy) - middle;
            const int32_t lumaShift = applied(map.yFromCb, map.yFromCr, cb, cr);
            for (int y = cy << shiftY; y < (cy + 1) << shiftY; ++y)
                for (int x = cx << shiftX; x < (cx + 1) << shiftX; ++x)
                    luma.write(x, y, luma.read(x, y) + lumaShift);
            cbAccess.write(cx, cy, middle + applied(map.cbFromCb, map.cbFromCr, cb, cr));
            crAccess.write(cx, cy, middle + applied(map.crFromCb, map.crFromCr, cb, cr));
        }
    }
}

} // namespace korvo
