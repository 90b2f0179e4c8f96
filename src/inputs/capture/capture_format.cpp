#include "inputs/capture/capture_format.h"

#include "inputs/io/cpu_buffer_pool.h"

#include <algorithm>
#include <cstring>

namespace korvo {

namespace {

ColorMatrix matrixOfEncoding(uint32_t encoding, bool& known)
{
    known = true;
    switch (encoding) {
    case V4L2_YCBCR_ENC_601:
    case V4L2_YCBCR_ENC_XV601:
        return ColorMatrix::bt601;
    case V4L2_YCBCR_ENC_709:
    case V4L2_YCBCR_ENC_XV709:
        return ColorMatrix::bt709;
    case V4L2_YCBCR_ENC_BT2020:
    case V4L2_YCBCR_ENC_BT2020_CONST_LUM:
        return ColorMatrix::bt2020;
    default:
        known = false;
        return ColorMatrix::bt709;
    }
}

ColorMatrix matrixOfColourSpace(uint32_t colourSpace, int height)
{
    switch (colourSpace) {
    case V4L2_COLORSPACE_SMPTE170M:
    case V4L2_COLORSPACE_470_SYSTEM_M:
    case V4L2_COLORSPACE_470_SYSTEM_BG:
    case V4L2_COLORSPACE_SRGB:
    case V4L2_COLORSPACE_JPEG:
        return ColorMatrix::bt601;
    case V4L2_COLORSPACE_REC709:
        return ColorMatrix::bt709;
    case V4L2_COLORSPACE_BT2020:
        return ColorMatrix::bt2020;
    default:
        return height >= 720 ? ColorMatrix::bt709 : ColorMatrix::bt601;
    }
}

struct Layout {
    int rowBytes = 0;    // bytes of one visible row
    int chromaRows = 0;  // rows of the CbCr plane (nv12)
    size_t lumaSize = 0; // tight sizes of the published planes
    size_t chromaSize = 0;
};

Layout layoutOf(const CaptureFormat& format)
{
    Layout layout;
    if (format.format == PixelFormat::nv12) {
        layout.rowBytes = format.width;
        layout.chromaRows = format.height / 2;
        layout.chromaSize = static_cast<size_t>(format.width) * static_cast<size_t>(layout.chromaRows);
    } else {
        layout.rowBytes = format.width * 2;
    }
    layout.lumaSize = static_cast<size_t>(layout.rowBytes) * static_cast<size_t>(format.height);
    return layout;
}

// Whether every row read lies inside the buffer: luma rows 0..height-1, chroma rows from the coded
// height on.
bool fitsBuffer(const CaptureFormat& format, const Layout& layout, size_t bytes)
{
    const int64_t lastRow = layout.chromaRows > 0 ? format.codedHeight + layout.chromaRows - 1 : format.height - 1;
    return lastRow * format.pitch + layout.rowBytes <= static_cast<int64_t>(bytes);
}

// The Y'CbCr matrix and range of the device's colour description; unspecified fields follow the
// colour space, and a picture without any says BT.709 from 720 lines up, else BT.601.
void readColour(const v4l2_pix_format& pix, int height, ColorMatrix& matrix, bool& fullRange)
{
    bool known = false;
    matrix = matrixOfEncoding(pix.ycbcr_enc, known);
    if (!known)
        matrix = matrixOfColourSpace(pix.colorspace, height);
    if (pix.quantization == V4L2_QUANTIZATION_FULL_RANGE)
        fullRange = true;
    else if (pix.quantization == V4L2_QUANTIZATION_LIM_RANGE)
        fullRange = false;
    else
        fullRange = pix.colorspace == V4L2_COLORSPACE_JPEG; // JPEG pictures use the whole range
}

} // namespace

bool readCaptureFormat(const v4l2_pix_format& pix, const v4l2_rect* visible, CaptureFormat& format)
{
    format.mjpeg = false;
    switch (pix.pixelformat) {
    case V4L2_PIX_FMT_NV12:
        format.format = PixelFormat::nv12;
        break;
    case V4L2_PIX_FMT_YUYV:
        format.format = PixelFormat::yuy2;
        break;
    case V4L2_PIX_FMT_UYVY:
        format.format = PixelFormat::uyvy;
        break;
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG:
        format.format = PixelFormat::nv12;
        format.mjpeg = true;
        break;
    default:
        return false;
    }
    if (pix.width == 0 || pix.height == 0 || pix.width > 16384 || pix.height > 16384)
        return false;
    format.codedWidth = static_cast<int>(pix.width);
    format.codedHeight = static_cast<int>(pix.height);
    format.width = format.codedWidth;
    format.height = format.codedHeight;
    if (visible && visible->width > 0 && visible->height > 0) {
        format.width = std::min(format.width, static_cast<int>(std::min<uint32_t>(visible->width, 16384)));
        format.height = std::min(format.height, static_cast<int>(std::min<uint32_t>(visible->height, 16384)));
    }
    format.width &= ~1;
    format.height &= ~1;
    if (format.width == 0 || format.height == 0)
        return false;
    const int packedPitch = format.format == PixelFormat::nv12 ? format.codedWidth : format.codedWidth * 2;
    format.pitch = pix.bytesperline > 0 && pix.bytesperline <= 65536 ? static_cast<int>(pix.bytesperline) : packedPitch;
    readColour(pix, format.height, format.matrix, format.fullRange);
    return true;
}

void readFrameInterval(const v4l2_fract& timePerFrame, CaptureFormat& format)
{
    if (timePerFrame.numerator == 0 || timePerFrame.denominator == 0 || timePerFrame.denominator > INT32_MAX
        || timePerFrame.numerator > INT32_MAX)
        return;
    format.fpsNum = static_cast<int>(timePerFrame.denominator);
    format.fpsDen = static_cast<int>(timePerFrame.numerator);
}

std::shared_ptr<VideoFrame> copyCapturedPicture(const CaptureFormat& format, const uint8_t* data, size_t bytes,
                                                io::CpuBufferPool& pool, int64_t timestamp)
{
    if (format.width <= 0 || format.height <= 0 || format.pitch <= 0 || !data)
        return nullptr;
    const Layout layout = layoutOf(format);
    if (format.pitch < layout.rowBytes || !fitsBuffer(format, layout, bytes))
        return nullptr;

    std::shared_ptr<uint8_t> block = pool.acquire(layout.lumaSize + layout.chromaSize);
    if (!block)
        return nullptr;
    uint8_t* out = block.get();
    const auto rowAt = [&](int row) { return data + static_cast<std::ptrdiff_t>(row) * format.pitch; };
    for (int row = 0; row < format.height; ++row)
        std::memcpy(out + static_cast<size_t>(row) * static_cast<size_t>(layout.rowBytes), rowAt(row),
                    static_cast<size_t>(layout.rowBytes));
    for (int row = 0; row < layout.chromaRows; ++row)
        std::memcpy(out + layout.lumaSize + static_cast<size_t>(row) * static_cast<size_t>(format.width),
                    rowAt(format.codedHeight + row), static_cast<size_t>(format.width));

    auto frame = std::make_shared<VideoFrame>();
    frame->width = format.width;
    frame->height = format.height;
    frame->format = format.format;
    frame->matrix = format.matrix;
    frame->fullRange = format.fullRange;
    frame->timestamp = timestamp;
    frame->fpsNum = format.fpsNum;
    frame->fpsDen = sanitizedFpsDen(format.fpsDen);
    frame->planes[0] = {out, layout.rowBytes};
    if (layout.chromaRows > 0)
        frame->planes[1] = {out + layout.lumaSize, format.width};
    frame->owner = std::move(block);
    return frame;
}

} // namespace korvo
