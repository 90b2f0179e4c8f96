#include "recording/bt709_matrix.h"

#include "inputs/io/ycbcr.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace korvo {
namespace {

using SampleMap = MatrixToBt709::SampleMap;
constexpr int mapShift = 14;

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

int16_t fixedPoint(double value) { return static_cast<int16_t>(std::lround(value * (1 << mapShift))); }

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

// Samples of up to 10 bits, their changes and the coefficients all fit 16 bits, and only the
// products need 32: the loops below then vectorise eight samples at a time even with the oldest
// x86-64 instructions (which multiply and clamp 16-bit lanes, not 32-bit ones).
int16_t applied(int16_t a, int16_t b, int16_t cb, int16_t cr)
{
    return static_cast<int16_t>((int32_t{a} * cb + int32_t{b} * cr + (1 << (mapShift - 1))) >> mapShift);
}

int16_t clamped(int value, int16_t top) { return std::clamp(static_cast<int16_t>(value), int16_t{0}, top); }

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

// One chroma row mapped in place, each sample's luma change kept in shifts. The chroma samples'
// spacing (2 where Cb and Cr interleave) is a constant and the map is in locals, so that the
// compiler vectorises the loop; Cb and Cr never share a sample.
template <typename Sample, int chromaStep>
[[gnu::always_inline]] inline void mapChroma(Sample* __restrict cbRow, Sample* __restrict crRow, int16_t* __restrict shifts, int count,
               const SampleMap map, const int16_t middle, const int16_t top)
{
    for (int i = 0; i < count; ++i) {
        const auto cb = static_cast<int16_t>(cbRow[i * chromaStep] - middle);
        const auto cr = static_cast<int16_t>(crRow[i * chromaStep] - middle);
        shifts[i] = applied(map.yFromCb, map.yFromCr, cb, cr);
        cbRow[i * chromaStep] = static_cast<Sample>(clamped(middle + applied(map.cbFromCb, map.cbFromCr, cb, cr), top));
        crRow[i * chromaStep] = static_cast<Sample>(clamped(middle + applied(map.crFromCb, map.crFromCr, cb, cr), top));
    }
}

// One luma row under a chroma row: each chroma sample's change for the pixels it covers.
template <typename Sample, int shiftX>
[[gnu::always_inline]] inline void shiftLuma(Sample* __restrict row, const int16_t* __restrict shifts, int count, const int16_t top)
{
    for (int i = 0; i < count; ++i) {
        if constexpr (shiftX == 0) {
            row[i] = static_cast<Sample>(clamped(row[i] + shifts[i], top));
        } else {
            row[2 * i] = static_cast<Sample>(clamped(row[2 * i] + shifts[i], top));
            row[2 * i + 1] = static_cast<Sample>(clamped(row[2 * i + 1] + shifts[i], top));
        }
    }
}

// The rectangle's chroma rows and the luma rows they cover. Per chroma row the chroma is mapped
// first, keeping each sample's luma change, which every luma row under it then takes. Luma has a
// plane of its own in every encoder picture format, one sample after another. Inlined into the
// two entry points below, so that each compiles the row loops for its own instructions.
template <typename Sample, int shiftX, int chromaStep>
[[gnu::always_inline]] inline void convertRowsWith(AVFrame& picture, const PictureRect& rect, const SampleMap& map)
{
    const auto format = static_cast<AVPixelFormat>(picture.format);
    const ComponentLayout cbLayout = componentLayout(format, 1);
    const ComponentRows<Sample> luma(picture, componentLayout(format, 0));
    const ComponentRows<Sample> cbRows(picture, cbLayout);
    const ComponentRows<Sample> crRows(picture, componentLayout(format, 2));
    const int shiftY = cbLayout.shiftY;
    const auto top = static_cast<int16_t>((1 << cbLayout.depth) - 1);
    const auto middle = static_cast<int16_t>(128 << (cbLayout.depth - 8));
    const int chromaLeft = rect.left >> shiftX;
    const int chromaWidth = ((rect.left + rect.width) >> shiftX) - chromaLeft;
    std::vector<int16_t> shifts(static_cast<size_t>(chromaWidth));

    for (int cy = rect.top >> shiftY; cy < (rect.top + rect.height) >> shiftY; ++cy) {
        mapChroma<Sample, chromaStep>(cbRows.row(cy) + static_cast<ptrdiff_t>(chromaLeft) * chromaStep,
                                      crRows.row(cy) + static_cast<ptrdiff_t>(chromaLeft) * chromaStep,
                                      shifts.data(), chromaWidth, map, middle, top);
        for (int y = cy << shiftY; y < (cy + 1) << shiftY; ++y)
            shiftLuma<Sample, shiftX>(luma.row(y) + rect.left, shifts.data(), chromaWidth, top);
    }
}

template <typename Sample, int shiftX, int chromaStep>
void convertRows(AVFrame& picture, const PictureRect& rect, const SampleMap& map)
{
    convertRowsWith<Sample, shiftX, chromaStep>(picture, rect, map);
}

// The same loops sixteen samples at a time, on processors that have AVX2: a UHD picture's matrix
// change then costs about half.
template <typename Sample, int shiftX, int chromaStep>
[[gnu::target("avx2")]] void convertRowsAvx2(AVFrame& picture, const PictureRect& rect, const SampleMap& map)
{
    convertRowsWith<Sample, shiftX, chromaStep>(picture, rect, map);
}

template <typename Sample, int shiftX, int chromaStep>
MatrixToBt709::Rows rowsFor()
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 ? convertRowsAvx2<Sample, shiftX, chromaStep> : convertRows<Sample, shiftX, chromaStep>;
}

template <typename Sample>
MatrixToBt709::Rows rowsOf(const ComponentLayout& chroma)
{
    if (chroma.step / chroma.bytes == 2)
        return rowsFor<Sample, 1, 2>();
    return chroma.shiftX ? rowsFor<Sample, 1, 1>() : rowsFor<Sample, 0, 1>();
}

} // namespace

// The encoder picture formats: planar 4:2:0, 4:2:2 and 4:4:4, or NV12's interleaved chroma.
MatrixToBt709::MatrixToBt709(AVPixelFormat format, ColorMatrix from)
{
    if (from != ColorMatrix::bt601 && from != ColorMatrix::bt2020)
        return;
    map_ = sampleMapFrom(from);
    const ComponentLayout chroma = componentLayout(format, 1);
    rows_ = chroma.bytes == 1 ? rowsOf<uint8_t>(chroma) : rowsOf<uint16_t>(chroma);
}

void MatrixToBt709::convert(AVFrame& picture, const PictureRect& rect) const
{
    if (rows_)
        rows_(picture, rect, map_);
}

} // namespace korvo
