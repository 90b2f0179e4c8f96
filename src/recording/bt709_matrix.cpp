#include "recording/bt709_matrix.h"

#include "inputs/io/ycbcr.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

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

// Sums stay within 32 bits for samples of up to 10 bits, which lets the loops below vectorise.
int32_t applied(int32_t a, int32_t b, int32_t cb, int32_t cr)
{
    return (a * cb + b * cr + (1 << (SampleMap::shift - 1))) >> SampleMap::shift;
}

// One component's rows in memory, as Sample units.
template <typename Sample>
struct ComponentRows {
    uint8_t* base;
    ptrdiff_t stride;

    ComponentRows(AVFrame& picture, const ComponentLayout& layout)
        : base(picture.data[layout.plane] + layout.offset)
        , stride(picture.linesize[layout.plane])
    {
    }
    Sample* row(int y) const { return reinterpret_cast<Sample*>(base + static_cast<ptrdiff_t>(y) * stride); }
};

// The chroma rows [firstRow, endRow) and the luma rows they cover. Per chroma row the chroma is
// mapped first, keeping each pixel's luma change, which every luma row under it then takes. The
// horizontal subsampling and the chroma samples' spacing (2 where Cb and Cr interleave) are
// constants here, so that the compiler vectorises the loops.
template <typename Sample, int shiftX, int chromaStep>
void convertRows(AVFrame& picture, const PictureRect& rect, const SampleMap& map, int firstRow, int endRow)
{
    const auto format = static_cast<AVPixelFormat>(picture.format);
    const ComponentLayout cbLayout = componentLayout(format, 1);
    const ComponentRows<Sample> luma(picture, componentLayout(format, 0));
    const ComponentRows<Sample> cbRows(picture, cbLayout);
    const ComponentRows<Sample> crRows(picture, componentLayout(format, 2));
    const int shiftY = cbLayout.shiftY;
    const int32_t top = (1 << cbLayout.depth) - 1;
    const int32_t middle = 128 << (cbLayout.depth - 8);
    const int chromaLeft = rect.left >> shiftX;
    const int chromaWidth = ((rect.left + rect.width) >> shiftX) - chromaLeft;
    const int width = chromaWidth << shiftX;
    std::vector<int32_t> lumaShift(static_cast<size_t>(width));
    int32_t* shifts = lumaShift.data();

    for (int cy = firstRow; cy < endRow; ++cy) {
        Sample* cbRow = cbRows.row(cy) + static_cast<ptrdiff_t>(chromaLeft) * chromaStep;
        Sample* crRow = crRows.row(cy) + static_cast<ptrdiff_t>(chromaLeft) * chromaStep;
        for (int i = 0; i < chromaWidth; ++i) {
            const int32_t cb = static_cast<int32_t>(cbRow[i * chromaStep]) - middle;
            const int32_t cr = static_cast<int32_t>(crRow[i * chromaStep]) - middle;
            const int32_t shift = applied(map.yFromCb, map.yFromCr, cb, cr);
            for (int k = 0; k < (1 << shiftX); ++k)
                shifts[(i << shiftX) + k] = shift;
            const int32_t newCb = middle + applied(map.cbFromCb, map.cbFromCr, cb, cr);
            const int32_t newCr = middle + applied(map.crFromCb, map.crFromCr, cb, cr);
            cbRow[i * chromaStep] = static_cast<Sample>(std::clamp(newCb, 0, top));
            crRow[i * chromaStep] = static_cast<Sample>(std::clamp(newCr, 0, top));
        }
        // Luma has a plane of its own in every encoder picture format, one sample after another.
        for (int y = cy << shiftY; y < (cy + 1) << shiftY; ++y) {
            Sample* row = luma.row(y) + rect.left;
            for (int x = 0; x < width; ++x)
                row[x] = static_cast<Sample>(std::clamp(static_cast<int32_t>(row[x]) + shifts[x], 0, top));
        }
    }
}

using Rows = void (*)(AVFrame&, const PictureRect&, const SampleMap&, int, int);

template <typename Sample>
Rows rowsOf(const ComponentLayout& chroma)
{
    if (chroma.step / chroma.bytes == 2)
        return convertRows<Sample, 1, 2>;
    return chroma.shiftX ? convertRows<Sample, 1, 1> : convertRows<Sample, 0, 1>;
}

// The encoder picture formats: planar 4:2:0, 4:2:2 and 4:4:4, or NV12's interleaved chroma.
Rows rowsFor(const ComponentLayout& chroma)
{
    return chroma.bytes == 1 ? rowsOf<uint8_t>(chroma) : rowsOf<uint16_t>(chroma);
}

} // namespace

void convertMatrixToBt709(AVFrame& picture, const PictureRect& rect, ColorMatrix from, int bands)
{
    if (from != ColorMatrix::bt601 && from != ColorMatrix::bt2020)
        return;
    const SampleMap map = sampleMapFrom(from);
    const auto format = static_cast<AVPixelFormat>(picture.format);
    const ComponentLayout cb = componentLayout(format, 1);
    const Rows rows = rowsFor(cb);
    const int firstRow = rect.top >> cb.shiftY;
    const int chromaRows = ((rect.top + rect.height) >> cb.shiftY) - firstRow;
    const int count = std::clamp(bands, 1, std::max(chromaRows, 1));
    // Bands of whole chroma rows, the first on the caller's thread; the helpers join on return.
    std::vector<std::jthread> helpers;
    for (int band = 1; band < count; ++band)
        helpers.emplace_back([&, band] {
            rows(picture, rect, map, firstRow + chromaRows * band / count, firstRow + chromaRows * (band + 1) / count);
        });
    rows(picture, rect, map, firstRow, firstRow + chromaRows / count);
}

} // namespace korvo
