#include "render/frame_brightness.h"

#include "render/yuv_coefficients.h"

#include <algorithm>

namespace korvo {
namespace {

constexpr int gridColumns = 64;
constexpr int gridRows = 36;

// Normalised code values of one pixel, as the decode passes read them.
struct YuvSample {
    double y = 0;
    double cb = 0;
    double cr = 0;
};

double byteAt(const uint8_t* row, int index)
{
    return row[index] / 255.0;
}

double wordAt(const uint8_t* row, int index, double codeScale)
{
    const uint16_t value = static_cast<uint16_t>(row[2 * index] | (row[2 * index + 1] << 8));
    return value / 65535.0 * codeScale;
}

// The decode rule of the YUV passes, on the CPU.
double decodedLuma(const PassCB& decode, const YuvSample& s)
{
    const double y = (s.y - decode.yuvRange[0]) * decode.yuvRange[1];
    const double cb = (s.cb - decode.yuvRange[2]) * decode.yuvRange[3];
    const double cr = (s.cr - decode.yuvRange[2]) * decode.yuvRange[3];
    const double r = std::clamp(y + decode.yuvCoef[0] * cr, 0.0, 1.0);
    const double g = std::clamp(y - decode.yuvCoef[1] * cb - decode.yuvCoef[2] * cr, 0.0, 1.0);
    const double b = std::clamp(y + decode.yuvCoef[3] * cb, 0.0, 1.0);
    return lumaOf(r, g, b);
}

double sampleLuma(const VideoFrame& frame, const PassCB& decode, int x, int y)
{
    const FramePlane& plane = frame.planes[0];
    const uint8_t* row = plane.data + static_cast<ptrdiff_t>(y) * plane.stride;
    const int pair = x / 2;
    const bool odd = x % 2 == 1;
    switch (frame.format) {
    case PixelFormat::bgra:
        return lumaOf(byteAt(row, 4 * x + 2), byteAt(row, 4 * x + 1), byteAt(row, 4 * x));
    case PixelFormat::uyvy:
        return decodedLuma(decode, {byteAt(row, 4 * pair + (odd ? 3 : 1)), byteAt(row, 4 * pair),
                                    byteAt(row, 4 * pair + 2)});
    case PixelFormat::yuy2:
        return decodedLuma(decode, {byteAt(row, 4 * pair + (odd ? 2 : 0)), byteAt(row, 4 * pair + 1),
                                    byteAt(row, 4 * pair + 3)});
    case PixelFormat::nv12:
    case PixelFormat::p010: {
        const FramePlane chroma = frame.chromaPlane();
        const uint8_t* chromaRow = chroma.data + static_cast<ptrdiff_t>(y / 2) * chroma.stride;
        if (frame.format == PixelFormat::nv12)
            return decodedLuma(decode, {byteAt(row, x), byteAt(chromaRow, 2 * pair), byteAt(chromaRow, 2 * pair + 1)});
        const double scale = decode.codeScale;
        return decodedLuma(decode, {wordAt(row, x, scale), wordAt(chromaRow, 2 * pair, scale),
                                    wordAt(chromaRow, 2 * pair + 1, scale)});
    }
    case PixelFormat::i420: {
        if (!frame.planes[1].data || !frame.planes[2].data)
            return 0;
        const auto at = [&](const FramePlane& chroma) {
            return byteAt(chroma.data + static_cast<ptrdiff_t>(y / 2) * chroma.stride, pair);
        };
        return decodedLuma(decode, {byteAt(row, x), at(frame.planes[1]), at(frame.planes[2])});
    }
    }
    return 0; // any other format counts as black
}

} // namespace

double lumaOf(double red, double green, double blue)
{
    return 0.2126 * red + 0.7152 * green + 0.0722 * blue;
}

std::optional<double> measureFrameBrightness(const VideoFrame& frame)
{
    if (!frame.planes[0].data || frame.planes[0].stride <= 0 || frame.width < 1 || frame.height < 1)
        return std::nullopt;
    PassCB decode{};
    setYuvDecode(decode, frame.matrix, frame.fullRange, frame.format == PixelFormat::p010 ? 10 : 8);
    double sum = 0;
    for (int r = 0; r < gridRows; ++r) {
        const int y = std::min(static_cast<int>((r + 0.5) * frame.height / gridRows), frame.height - 1);
        for (int c = 0; c < gridColumns; ++c) {
            const int x = std::min(static_cast<int>((c + 0.5) * frame.width / gridColumns), frame.width - 1);
            sum += sampleLuma(frame, decode, x, y);
        }
    }
    return sum / (gridColumns * gridRows);
}

} // namespace korvo
