#include "test_pictures.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace korvo::test {
namespace {

struct Weights {
    double kr;
    double kb;
};

Weights weightsOf(ColorMatrix matrix)
{
    if (matrix == ColorMatrix::bt601)
        return {0.299, 0.114};
    if (matrix == ColorMatrix::bt2020)
        return {0.2627, 0.0593};
    return {0.2126, 0.0722};
}

struct Scale {
    double yOffset;
    double yRange;
    double cRange;
    double middle;
};

Scale scaleOf(bool fullRange, int bits)
{
    const double unit = std::ldexp(1.0, bits - 8);
    if (fullRange)
        return {0, std::ldexp(1.0, bits) - 1, std::ldexp(1.0, bits) - 1, 128 * unit};
    return {16 * unit, 219 * unit, 224 * unit, 128 * unit};
}

uint8_t byteOf(double unit) { return static_cast<uint8_t>(std::lround(std::clamp(unit, 0.0, 1.0) * 255)); }

void put16(uint8_t* at, int value)
{
    const auto sample = static_cast<uint16_t>(value);
    std::memcpy(at, &sample, 2);
}

int get16(const uint8_t* at)
{
    uint16_t sample = 0;
    std::memcpy(&sample, at, 2);
    return sample;
}

} // namespace

YcbcrCodes encodeYcbcr(const RgbColour& c, ColorMatrix matrix, bool fullRange, int bits)
{
    const Weights w = weightsOf(matrix);
    const double y = w.kr * c.r + (1 - w.kr - w.kb) * c.g + w.kb * c.b;
    const double pb = (c.b - y) / (2 * (1 - w.kb));
    const double pr = (c.r - y) / (2 * (1 - w.kr));
    const Scale s = scaleOf(fullRange, bits);
    return {static_cast<int>(std::lround(s.yOffset + s.yRange * y)),
            static_cast<int>(std::lround(s.middle + s.cRange * pb)),
            static_cast<int>(std::lround(s.middle + s.cRange * pr))};
}

RgbColour decodeYcbcr(const YcbcrCodes& codes, ColorMatrix matrix, bool fullRange, int bits)
{
    const Weights w = weightsOf(matrix);
    const Scale s = scaleOf(fullRange, bits);
    const double y = (codes.y - s.yOffset) / s.yRange;
    const double pb = (codes.cb - s.middle) / s.cRange;
    const double pr = (codes.cr - s.middle) / s.cRange;
    const double r = y + 2 * (1 - w.kr) * pr;
    const double b = y + 2 * (1 - w.kb) * pb;
    return {r, (y - w.kr * r - w.kb * b) / (1 - w.kr - w.kb), b};
}

std::shared_ptr<VideoFrame> makeFrame(PixelFormat format, int width, int height)
{
    auto frame = std::make_shared<VideoFrame>();
    frame->width = width;
    frame->height = height;
    frame->format = format;
    const int chromaHeight = (height + 1) / 2;
    int stride = 0;
    size_t bytes = 0;
    switch (format) {
    case PixelFormat::bgra: stride = width * 4; bytes = static_cast<size_t>(stride) * height; break;
    case PixelFormat::uyvy:
    case PixelFormat::yuy2: stride = (width + 1) / 2 * 4; bytes = static_cast<size_t>(stride) * height; break;
    case PixelFormat::nv12: stride = (width + 1) / 2 * 2; bytes = static_cast<size_t>(stride) * (height + chromaHeight); break;
    case PixelFormat::p010: stride = (width + 1) / 2 * 4; bytes = static_cast<size_t>(stride) * (height + chromaHeight); break;
    case PixelFormat::i420: break; // made with i420CopyOf
    }
    auto memory = std::make_shared<std::vector<uint8_t>>(bytes);
    frame->planes[0] = {memory->data(), stride};
    if (format == PixelFormat::nv12 || format == PixelFormat::p010)
        frame->planes[1] = {memory->data() + static_cast<size_t>(stride) * height, stride};
    frame->owner = memory;
    return frame;
}

std::vector<YcbcrCodes> paintPatches(VideoFrame& frame, int columns, int rows, const std::vector<RgbColour>& colours)
{
    const int bits = frame.format == PixelFormat::p010 ? 10 : 8;
    std::vector<YcbcrCodes> codes;
    for (const RgbColour& colour : colours)
        codes.push_back(frame.format == PixelFormat::bgra
                            ? YcbcrCodes{byteOf(colour.r), byteOf(colour.g), byteOf(colour.b)}
                            : encodeYcbcr(colour, frame.matrix, frame.fullRange, bits));
    auto patchAt = [&](int x, int y) {
        const int column = std::min(x * columns / frame.width, columns - 1);
        const int row = std::min(y * rows / frame.height, rows - 1);
        return codes[static_cast<size_t>(row * columns + column)];
    };
    auto* plane0 = const_cast<uint8_t*>(frame.planes[0].data);
    auto* plane1 = const_cast<uint8_t*>(frame.planes[1].data);
    const int stride = frame.planes[0].stride;
    for (int y = 0; y < frame.height; ++y) {
        uint8_t* row = plane0 + static_cast<ptrdiff_t>(y) * stride;
        for (int x = 0; x < frame.width; ++x) {
            const YcbcrCodes c = patchAt(x, y);
            switch (frame.format) {
            case PixelFormat::bgra:
                row[x * 4] = static_cast<uint8_t>(c.cr);
                row[x * 4 + 1] = static_cast<uint8_t>(c.cb);
                row[x * 4 + 2] = static_cast<uint8_t>(c.y);
                row[x * 4 + 3] = 255;
                break;
            case PixelFormat::uyvy:
                row[x / 2 * 4 + (x % 2 ? 3 : 1)] = static_cast<uint8_t>(c.y);
                row[x / 2 * 4] = static_cast<uint8_t>(c.cb);
                row[x / 2 * 4 + 2] = static_cast<uint8_t>(c.cr);
                break;
            case PixelFormat::yuy2:
                row[x / 2 * 4 + (x % 2 ? 2 : 0)] = static_cast<uint8_t>(c.y);
                row[x / 2 * 4 + 1] = static_cast<uint8_t>(c.cb);
                row[x / 2 * 4 + 3] = static_cast<uint8_t>(c.cr);
                break;
            case PixelFormat::nv12:
                row[x] = static_cast<uint8_t>(c.y);
                break;
            case PixelFormat::p010:
                put16(row + x * 2, c.y << 6);
                break;
            case PixelFormat::i420: break;
            }
        }
    }
    if (frame.format == PixelFormat::nv12 || frame.format == PixelFormat::p010) {
        const int bytesPerSample = frame.format == PixelFormat::p010 ? 2 : 1;
        for (int cy = 0; cy < (frame.height + 1) / 2; ++cy) {
            uint8_t* row = plane1 + static_cast<ptrdiff_t>(cy) * frame.planes[1].stride;
            for (int cx = 0; cx < (frame.width + 1) / 2; ++cx) {
                const YcbcrCodes c = patchAt(cx * 2, cy * 2);
                if (bytesPerSample == 2) {
                    put16(row + cx * 4, c.cb << 6);
                    put16(row + cx * 4 + 2, c.cr << 6);
                } else {
                    row[cx * 2] = static_cast<uint8_t>(c.cb);
                    row[cx * 2 + 1] = static_cast<uint8_t>(c.cr);
                }
            }
        }
    }
    return codes;
}

YcbcrCodes sampleAt(const AVFrame& picture, int x, int y)
{
    auto byteAt = [&](int plane, int column, int row) {
        return picture.data[plane][static_cast<ptrdiff_t>(row) * picture.linesize[plane] + column];
    };
    auto wordAt = [&](int plane, int column, int row) {
        return get16(picture.data[plane] + static_cast<ptrdiff_t>(row) * picture.linesize[plane] + column * 2);
    };
    switch (picture.format) {
    case AV_PIX_FMT_YUV420P: return {byteAt(0, x, y), byteAt(1, x / 2, y / 2), byteAt(2, x / 2, y / 2)};
    case AV_PIX_FMT_NV12: return {byteAt(0, x, y), byteAt(1, x / 2 * 2, y / 2), byteAt(1, x / 2 * 2 + 1, y / 2)};
    case AV_PIX_FMT_YUV422P10LE: return {wordAt(0, x, y), wordAt(1, x / 2, y), wordAt(2, x / 2, y)};
    case AV_PIX_FMT_YUV444P10LE: return {wordAt(0, x, y), wordAt(1, x, y), wordAt(2, x, y)};
    default: return {-1, -1, -1};
    }
}

BarcodePainter::BarcodePainter(VideoFrame& frame)
    : frame_(frame)
{
    fill(0, 0, frame.width, frame.height, 110);
    if (frame.format == PixelFormat::nv12) {
        const FramePlane chroma = frame.chromaPlane();
        for (int cy = 0; cy < (frame.height + 1) / 2; ++cy)
            std::memset(const_cast<uint8_t*>(chroma.data) + static_cast<ptrdiff_t>(cy) * chroma.stride, 128,
                        static_cast<size_t>((frame.width + 1) / 2 * 2));
    }
}

// Limited-range luma level; bgra gets the same grey in full range.
void BarcodePainter::fill(int left, int top, int width, int height, uint8_t level)
{
    const auto full = static_cast<uint32_t>((level - 16) * 255 / 219);
    const uint32_t pixel = 0xFF000000u | full << 16 | full << 8 | full; // B, G, R, A in memory
    for (int y = top; y < top + height; ++y) {
        uint8_t* row = const_cast<uint8_t*>(frame_.planes[0].data) + static_cast<ptrdiff_t>(y) * frame_.planes[0].stride;
        if (frame_.format == PixelFormat::bgra)
            std::fill_n(reinterpret_cast<uint32_t*>(row) + left, width, pixel);
        else
            std::memset(row + left, level, static_cast<size_t>(width));
    }
}

void BarcodePainter::paint(int64_t number)
{
    const int barHeight = frame_.height / 8;
    for (int bit = 0; bit < barcodeBits; ++bit) {
        const int left = bit * frame_.width / barcodeBits;
        const int right = (bit + 1) * frame_.width / barcodeBits;
        fill(left, 0, right - left, barHeight, (number >> (barcodeBits - 1 - bit)) & 1 ? 235 : 16);
    }
    const int square = frame_.height / 6;
    const int top = frame_.height / 2;
    if (squareLeft_ >= 0)
        fill(squareLeft_, top, square, square, 110);
    squareLeft_ = static_cast<int>(number * 16 % std::max(1, frame_.width - square));
    fill(squareLeft_, top, square, square, 235);
}

int64_t readBarcode(const uint8_t* gray, int width, int height)
{
    const int row = height / 2;
    int64_t number = 0;
    for (int bit = 0; bit < barcodeBits; ++bit) {
        const int x = (2 * bit + 1) * width / (2 * barcodeBits);
        const int level = gray[static_cast<ptrdiff_t>(row) * width + x];
        if (level > 90 && level < 160)
            return -1;
        number = number * 2 + (level >= 160 ? 1 : 0);
    }
    return number;
}

} // namespace korvo::test
