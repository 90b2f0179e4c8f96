#include "inputs/io/frame_to_bgra.h"

#include "core/log.h"
#include "inputs/io/picture_builder.h"
#include "inputs/io/ycbcr_rows.h"

#include <algorithm>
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

// Rows [first, last) of a Y'CbCr picture.
void convertYcbcrRows(const PictureView& view, const FixedPointYcbcr& ycbcr, BgraImage& out, int first, int last)
{
    YcbcrRow row;
    switch (view.format) {
    case PixelFormat::uyvy: row.layout = YcbcrLayout::uyvy; break;
    case PixelFormat::yuy2: row.layout = YcbcrLayout::yuy2; break;
    case PixelFormat::p010: row.layout = YcbcrLayout::p010; break;
    default: row.layout = YcbcrLayout::nv12; break;
    }
    const bool semiPlanar = row.layout == YcbcrLayout::nv12 || row.layout == YcbcrLayout::p010;
    for (int y = first; y < last; ++y) {
        row.luma = rowOf(view.planes[0], y);
        row.chroma = semiPlanar ? rowOf(view.planes[1], y / 2) : nullptr;
        convertYcbcrRow(ycbcr, row, view.width, out.pixels.data() + static_cast<size_t>(y) * out.stride());
    }
}

// Pictures this large are split into bands of rows converted at once; below it a thread costs
// more than it saves.
constexpr int64_t kPixelsPerBand = 256 * 1024;
constexpr unsigned kMostBands = 4;

void convertInBands(const PictureView& view, const FixedPointYcbcr& ycbcr, BgraImage& out)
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
            helpers.emplace_back(convertYcbcrRows, std::cref(view), std::cref(ycbcr), std::ref(out), first, first + bandRows);
        } catch (const std::system_error&) {
            break; // no thread to be had: this thread converts the rest
        }
        first += bandRows;
    }
    convertYcbcrRows(view, ycbcr, out, first, view.height);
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
        // Every byte is written below; a picture of the same size keeps its memory.
        out.pixels.resize(static_cast<size_t>(view.width) * static_cast<size_t>(view.height) * 4);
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
    convertInBands(view, ycbcr, out);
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
    // I420's chroma is read as NV12's, interleaved once.
    std::vector<uint8_t> chroma;
    if (frame.format == PixelFormat::i420) {
        if (frame.width < 1 || frame.height < 1 || !frame.planes[1].data || !frame.planes[2].data)
            return false;
        const int stride = (frame.width + 1) / 2 * 2;
        const int rows = (frame.height + 1) / 2;
        try {
            chroma.resize(static_cast<size_t>(stride) * static_cast<size_t>(rows));
        } catch (const std::bad_alloc&) {
            log("still", "No memory to convert a picture of {}x{}", frame.width, frame.height);
            return false;
        }
        interleaveI420Chroma(frame, rows, chroma.data(), stride);
        view.format = PixelFormat::nv12;
        view.planes[1] = {chroma.data(), stride};
    }
    return convertToBgra(view, out);
}

} // namespace korvo::io
