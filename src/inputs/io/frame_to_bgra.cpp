#include "inputs/io/frame_to_bgra.h"

#include "app/log.h"
#include "inputs/io/picture_builder.h"
#include "inputs/io/ycbcr.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace korvo::io {
namespace {

const uint8_t* rowOf(const FramePlane& plane, int row)
{
    return plane.data + static_cast<std::ptrdiff_t>(row) * plane.stride;
}

void storeRgb(uint8_t* pixel, Rgb8 rgb)
{
    pixel[0] = rgb.b;
    pixel[1] = rgb.g;
    pixel[2] = rgb.r;
    pixel[3] = 255;
}

// Y'CbCr to RGB in fixed point, giving exactly what ycbcrToRgb gives. Each channel is 255 times
// its value in 1/65536 steps, summed from one luma and up to two chroma terms looked up per
// sample; a sum lies within 1.5 steps of the exact value, while ycbcrToRgb's double arithmetic
// lies within far less than one. So wherever the sum is more than kTieMargin steps from a half,
// both round alike; the rare pixel closer to a half is converted by ycbcrToRgb itself.
constexpr int kFractionBits = 16;
constexpr int32_t kOne = 1 << kFractionBits;
constexpr int32_t kHalf = kOne / 2;
constexpr int32_t kTieMargin = 4;

class FixedPointYcbcr {
public:
    FixedPointYcbcr(ColorMatrix matrix, bool fullRange, int bits)
        : matrix_(matrix), fullRange_(fullRange), bits_(bits)
    {
        const auto [kr, kb] = lumaWeights(matrix);
        const size_t count = size_t{1} << bits;
        const double max = std::ldexp(1.0, bits) - 1;
        const double half = std::ldexp(1.0, bits - 1);
        const double scale = std::ldexp(1.0, bits - 8);
        luma_.resize(count);
        redCr_.resize(count);
        greenCb_.resize(count);
        greenCr_.resize(count);
        blueCb_.resize(count);
        for (size_t i = 0; i < count; ++i) {
            const auto v = static_cast<double>(i);
            const double yn = fullRange ? v / max : (v - 16 * scale) / (219 * scale);
            const double cn = fullRange ? (v - half) / max : (v - 128 * scale) / (224 * scale);
            const double crTerm = 2 * (1 - kr) * cn;
            const double cbTerm = 2 * (1 - kb) * cn;
            luma_[i] = steps(yn);
            redCr_[i] = steps(crTerm);
            blueCb_[i] = steps(cbTerm);
            greenCb_[i] = steps(-kb * cbTerm / (1 - kr - kb));
            greenCr_[i] = steps(-kr * crTerm / (1 - kr - kb));
        }
    }

    // The chroma terms of one Cb, Cr pair, shared by the pixels that use it.
    struct Chroma {
        int32_t red;
        int32_t green;
        int32_t blue;
        int cb;
        int cr;
    };
    Chroma chroma(int cb, int cr) const
    {
        const auto b = static_cast<size_t>(cb);
        const auto r = static_cast<size_t>(cr);
        return {redCr_[r], greenCb_[b] + greenCr_[r], blueCb_[b], cb, cr};
    }

    void store(uint8_t* pixel, int y, const Chroma& c) const
    {
        const int32_t luma = luma_[static_cast<size_t>(y)];
        const int32_t r = luma + c.red;
        const int32_t g = luma + c.green;
        const int32_t b = luma + c.blue;
        if (nearHalf(r) | nearHalf(g) | nearHalf(b)) {
            storeRgb(pixel, ycbcrToRgb(matrix_, fullRange_, bits_, y, c.cb, c.cr));
            return;
        }
        pixel[0] = toByte(b);
        pixel[1] = toByte(g);
        pixel[2] = toByte(r);
        pixel[3] = 255;
    }

private:
    static int32_t steps(double normalised)
    {
        return static_cast<int32_t>(std::lround(normalised * 255.0 * kOne));
    }
    static bool nearHalf(int32_t value)
    {
        return static_cast<uint32_t>((value & (kOne - 1)) - (kHalf - kTieMargin)) <= 2 * kTieMargin;
    }
    static uint8_t toByte(int32_t value)
    {
        return static_cast<uint8_t>(std::clamp((value + kHalf) >> kFractionBits, 0, 255));
    }

    ColorMatrix matrix_;
    bool fullRange_;
    int bits_;
    std::vector<int32_t> luma_;
    std::vector<int32_t> redCr_;
    std::vector<int32_t> greenCb_;
    std::vector<int32_t> greenCr_;
    std::vector<int32_t> blueCb_;
};

void convertBgra(const PictureView& view, BgraImage& out)
{
    const size_t rowBytes = out.stride();
    for (int y = 0; y < view.height; ++y) {
        uint8_t* dst = out.pixels.data() + static_cast<size_t>(y) * rowBytes;
        std::memcpy(dst, rowOf(view.planes[0], y), rowBytes);
        for (size_t i = 0; i < rowBytes; i += 4) {
            uint8_t* pixel = dst + i;
            if (!view.hasAlpha) {
                pixel[3] = 255;
                continue;
            }
            const unsigned alpha = pixel[3];
            if (alpha == 255)
                continue;
            out.hasAlpha = true;
            if (!view.premultiplied) {
                for (int c = 0; c < 3; ++c)
                    pixel[c] = static_cast<uint8_t>((pixel[c] * alpha + 127) / 255);
            }
        }
    }
}

// uyvy: U Y0 V Y1; yuy2: Y0 U Y1 V.
void convertPacked422Rows(const PictureView& view, const FixedPointYcbcr& ycbcr, BgraImage& out, int first, int last)
{
    const bool uyvy = view.format == PixelFormat::uyvy;
    const int lumaAt = uyvy ? 1 : 0;
    const int cbAt = uyvy ? 0 : 1;
    for (int y = first; y < last; ++y) {
        const uint8_t* src = rowOf(view.planes[0], y);
        uint8_t* dst = out.pixels.data() + static_cast<size_t>(y) * out.stride();
        for (int x = 0; x < view.width; x += 2) {
            const uint8_t* pair = src + static_cast<size_t>(x / 2) * 4;
            const auto chroma = ycbcr.chroma(pair[cbAt], pair[cbAt + 2]);
            ycbcr.store(dst + static_cast<size_t>(x) * 4, pair[lumaAt], chroma);
            if (x + 1 < view.width)
                ycbcr.store(dst + static_cast<size_t>(x + 1) * 4, pair[lumaAt + 2], chroma);
        }
    }
}

int sample10(const uint8_t* at)
{
    return (at[0] | (at[1] << 8)) >> 6;
}

void convertSemiPlanarRows(const PictureView& view, const FixedPointYcbcr& ycbcr, BgraImage& out, int first, int last)
{
    const bool tenBit = view.format == PixelFormat::p010;
    for (int y = first; y < last; ++y) {
        const uint8_t* luma = rowOf(view.planes[0], y);
        const uint8_t* chromaRow = rowOf(view.planes[1], y / 2);
        uint8_t* dst = out.pixels.data() + static_cast<size_t>(y) * out.stride();
        for (int x = 0; x < view.width; x += 2) {
            const size_t pair = static_cast<size_t>(x / 2);
            const bool second = x + 1 < view.width;
            uint8_t* pixel = dst + static_cast<size_t>(x) * 4;
            if (tenBit) {
                const uint8_t* uv = chromaRow + pair * 4;
                const auto chroma = ycbcr.chroma(sample10(uv), sample10(uv + 2));
                const uint8_t* at = luma + static_cast<size_t>(x) * 2;
                ycbcr.store(pixel, sample10(at), chroma);
                if (second)
                    ycbcr.store(pixel + 4, sample10(at + 2), chroma);
            } else {
                const uint8_t* uv = chromaRow + pair * 2;
                const auto chroma = ycbcr.chroma(uv[0], uv[1]);
                ycbcr.store(pixel, luma[x], chroma);
                if (second)
                    ycbcr.store(pixel + 4, luma[x + 1], chroma);
            }
        }
    }
}

// Converts rows [first, last).
using RowRange = void (*)(const PictureView&, const FixedPointYcbcr&, BgraImage&, int first, int last);

// Pictures this large are split into bands of rows converted at once; below it a thread costs
// more than it saves.
constexpr int64_t kPixelsPerBand = 256 * 1024;
constexpr unsigned kMostBands = 4;

void convertInBands(const PictureView& view, const FixedPointYcbcr& ycbcr, BgraImage& out, RowRange rows)
{
    const int64_t pixels = int64_t{view.width} * view.height;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    auto bands = static_cast<int>(std::min<int64_t>({pixels / kPixelsPerBand, cores, kMostBands, view.height}));
    bands = std::max(bands, 1);
    // Even band edges keep each 4:2:0 chroma row within one band; nothing depends on it.
    const int bandRows = (view.height / bands + 1) & ~1;
    std::vector<std::thread> helpers;
    int first = 0;
    for (int band = 1; band < bands && first + bandRows < view.height; ++band) {
        try {
            helpers.emplace_back(rows, std::cref(view), std::cref(ycbcr), std::ref(out), first, first + bandRows);
        } catch (const std::system_error&) {
            break; // no thread to be had: this thread converts the rest
        }
        first += bandRows;
    }
    rows(view, ycbcr, out, first, view.height);
    for (std::thread& helper : helpers)
        helper.join();
}

} // namespace

bool convertToBgra(const PictureView& view, BgraImage& out)
{
    if (view.width < 1 || view.height < 1 || !view.planes[0].data)
        return false;
    const bool semiPlanar = view.format == PixelFormat::nv12 || view.format == PixelFormat::p010;
    if (semiPlanar && !view.planes[1].data)
        return false;
    const bool known = semiPlanar || view.format == PixelFormat::bgra || view.format == PixelFormat::uyvy ||
                       view.format == PixelFormat::yuy2;
    if (!known)
        return false;
    if (view.width > maxImageSide || view.height > maxImageSide) {
        log("still", "A picture of {}x{} is too large to convert", view.width, view.height);
        return false;
    }

    out.width = view.width;
    out.height = view.height;
    out.hasAlpha = false;
    try {
        out.pixels.assign(static_cast<size_t>(view.width) * static_cast<size_t>(view.height) * 4, 0);
    } catch (const std::bad_alloc&) {
        log("still", "No memory to convert a picture of {}x{}", view.width, view.height);
        out = BgraImage{};
        return false;
    }
    if (view.format == PixelFormat::bgra) {
        convertBgra(view, out);
        return true;
    }
    const FixedPointYcbcr ycbcr(view.matrix, view.fullRange, view.format == PixelFormat::p010 ? 10 : 8);
    if (semiPlanar)
        convertInBands(view, ycbcr, out, convertSemiPlanarRows);
    else
        convertInBands(view, ycbcr, out, convertPacked422Rows);
    return true;
}

bool cpuFrameToBgra(const VideoFrame& frame, BgraImage& out)
{
    PictureView view;
    view.width = frame.width;
    view.height = frame.height;
    view.format = frame.format;
    view.matrix = frame.matrix;
    view.fullRange = frame.fullRange;
    view.hasAlpha = frame.hasAlpha;
    view.premultiplied = frame.premultiplied;
    view.planes[0] = frame.planes[0];
    view.planes[1] = frame.chromaPlane();
    return convertToBgra(view, out);
}

} // namespace korvo::io
