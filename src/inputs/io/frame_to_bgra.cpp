#include "inputs/io/frame_to_bgra.h"

#include "inputs/io/ycbcr.h"

#include <cstring>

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
void convertPacked422(const PictureView& view, BgraImage& out)
{
    const bool uyvy = view.format == PixelFormat::uyvy;
    for (int y = 0; y < view.height; ++y) {
        const uint8_t* src = rowOf(view.planes[0], y);
        uint8_t* dst = out.pixels.data() + static_cast<size_t>(y) * out.stride();
        for (int x = 0; x < view.width; x += 2) {
            const uint8_t* pair = src + static_cast<size_t>(x / 2) * 4;
            const int y0 = uyvy ? pair[1] : pair[0];
            const int u = uyvy ? pair[0] : pair[1];
            const int y1 = uyvy ? pair[3] : pair[2];
            const int v = uyvy ? pair[2] : pair[3];
            storeRgb(dst + static_cast<size_t>(x) * 4, ycbcrToRgb(view.matrix, view.fullRange, 8, y0, u, v));
            if (x + 1 < view.width)
                storeRgb(dst + static_cast<size_t>(x + 1) * 4, ycbcrToRgb(view.matrix, view.fullRange, 8, y1, u, v));
        }
    }
}

uint16_t sample10(const uint8_t* at)
{
    return static_cast<uint16_t>((at[0] | (at[1] << 8)) >> 6);
}

void convertSemiPlanar(const PictureView& view, BgraImage& out)
{
    const bool tenBit = view.format == PixelFormat::p010;
    for (int y = 0; y < view.height; ++y) {
        const uint8_t* luma = rowOf(view.planes[0], y);
        const uint8_t* chroma = rowOf(view.planes[1], y / 2);
        uint8_t* dst = out.pixels.data() + static_cast<size_t>(y) * out.stride();
        for (int x = 0; x < view.width; ++x) {
            const size_t pair = static_cast<size_t>(x / 2);
            Rgb8 rgb;
            if (tenBit) {
                const uint8_t* uv = chroma + pair * 4;
                rgb = ycbcrToRgb(view.matrix, view.fullRange, 10, sample10(luma + static_cast<size_t>(x) * 2),
                                 sample10(uv), sample10(uv + 2));
            } else {
                const uint8_t* uv = chroma + pair * 2;
                rgb = ycbcrToRgb(view.matrix, view.fullRange, 8, luma[x], uv[0], uv[1]);
            }
            storeRgb(dst + static_cast<size_t>(x) * 4, rgb);
        }
    }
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

    out.width = view.width;
    out.height = view.height;
    out.hasAlpha = false;
    out.pixels.assign(static_cast<size_t>(view.width) * static_cast<size_t>(view.height) * 4, 0);
    if (view.format == PixelFormat::bgra)
        convertBgra(view, out);
    else if (semiPlanar)
        convertSemiPlanar(view, out);
    else
        convertPacked422(view, out);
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
