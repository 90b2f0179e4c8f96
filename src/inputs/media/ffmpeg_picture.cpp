#include "inputs/media/ffmpeg_picture.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cstring>

namespace korvo::media {
namespace {

constexpr int rowAlignment = 64; // the pool's alignment, which also suits libswscale's vector code

AVPixelFormat avFormatOf(PixelFormat format)
{
    switch (format) {
    case PixelFormat::nv12: return AV_PIX_FMT_NV12;
    case PixelFormat::p010: return AV_PIX_FMT_P010LE;
    case PixelFormat::uyvy: return AV_PIX_FMT_UYVY422;
    case PixelFormat::yuy2: return AV_PIX_FMT_YUYV422;
    case PixelFormat::bgra: return AV_PIX_FMT_BGRA;
    case PixelFormat::i420: return AV_PIX_FMT_YUV420P;
    }
    return AV_PIX_FMT_NONE;
}

// The JPEG variants differ from the plain formats only by their full range, which the frame
// carries as a flag; converting from the plain format keeps the values as they are.
AVPixelFormat withoutJpegRange(AVPixelFormat format)
{
    switch (format) {
    case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: return AV_PIX_FMT_YUV411P;
    default: return format;
    }
}

bool isJpegRange(AVPixelFormat format) { return withoutJpegRange(format) != format; }

int bytesPerRow(PixelFormat format, int width)
{
    switch (format) {
    case PixelFormat::bgra: return width * 4;
    case PixelFormat::uyvy:
    case PixelFormat::yuy2:
    case PixelFormat::p010: return width * 2;
    case PixelFormat::nv12:
    case PixelFormat::i420: return width;
    }
    return 0;
}

bool hasChromaPlane(PixelFormat format) { return format == PixelFormat::nv12 || format == PixelFormat::p010; }

ColorMatrix matrixOf(const AVFrame& picture, int height)
{
    switch (picture.colorspace) {
    case AVCOL_SPC_BT709: return ColorMatrix::bt709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
    case AVCOL_SPC_FCC: return ColorMatrix::bt601;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return ColorMatrix::bt2020;
    default: return height >= 720 ? ColorMatrix::bt709 : ColorMatrix::bt601;
    }
}

int swsColorspace(ColorMatrix matrix)
{
    switch (matrix) {
    case ColorMatrix::bt601: return SWS_CS_ITU601;
    case ColorMatrix::bt709: return SWS_CS_ITU709;
    case ColorMatrix::bt2020: return SWS_CS_BT2020;
    }
    return SWS_CS_DEFAULT;
}

int alignedStride(int rowBytes) { return (rowBytes + rowAlignment - 1) / rowAlignment * rowAlignment; }

void copyRows(uint8_t* target, int targetStride, const uint8_t* source, int sourceStride, int rowBytes, int rows)
{
    for (int row = 0; row < rows; ++row)
        std::memcpy(target + static_cast<ptrdiff_t>(row) * targetStride,
                    source + static_cast<ptrdiff_t>(row) * sourceStride, static_cast<size_t>(rowBytes));
}

// What a frame shown in its decoder's planes holds: a reference of its own to the decoded picture.
struct DecodedPlanes {
    AVFrame* decoded = nullptr;
    ~DecodedPlanes() { av_frame_free(&decoded); }
};

// A three-plane 8-bit 4:2:0 picture whose memory can be held by reference.
bool canShowInPlace(const AVFrame& picture)
{
    return withoutJpegRange(static_cast<AVPixelFormat>(picture.format)) == AV_PIX_FMT_YUV420P && picture.buf[0]
        && picture.linesize[0] > 0 && picture.linesize[1] > 0 && picture.linesize[2] > 0;
}

} // namespace

std::optional<PixelFormat> nearestPixelFormat(AVPixelFormat format)
{
    const AVPixFmtDescriptor* description = av_pix_fmt_desc_get(format);
    if (!description || (description->flags & AV_PIX_FMT_FLAG_HWACCEL))
        return std::nullopt;
    constexpr uint64_t rgbOrAlpha =
        AV_PIX_FMT_FLAG_ALPHA | AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BAYER;
    if (description->flags & rgbOrAlpha)
        return PixelFormat::bgra;
    if (description->comp[0].depth > 8)
        return PixelFormat::p010;
    if (description->nb_components >= 3 && description->log2_chroma_h == 0)
        return PixelFormat::uyvy;
    return PixelFormat::nv12;
}

bool isSubsampled(PixelFormat format) { return format != PixelFormat::bgra; }

PictureConverter::~PictureConverter()
{
    sws_freeContext(scaler_);
}

SwsContext* PictureConverter::scalerFor(const ScalerKey& key)
{
    if (scaler_ && key == scalerKey_)
        return scaler_;
    sws_freeContext(scaler_);
    scalerKey_ = key;
    scaler_ = sws_getContext(key.width, key.height, key.source, key.width, key.height, key.target, SWS_BILINEAR,
                             nullptr, nullptr, nullptr);
    if (!scaler_)
        return nullptr;
    // Y'CbCr keeps its range; only a conversion to RGB applies the matrix and expands the range.
    const int* coefficients = sws_getCoefficients(swsColorspace(key.matrix));
    const bool toRgb = key.target == AV_PIX_FMT_BGRA;
    const int sourceRange = toRgb ? key.fullRange : 0;
    const int targetRange = toRgb ? 1 : 0;
    sws_setColorspaceDetails(scaler_, coefficients, sourceRange, coefficients, targetRange, 0, 1 << 16, 1 << 16);
    return scaler_;
}

std::shared_ptr<VideoFrame> PictureConverter::convert(const AVFrame& picture, io::CpuBufferPool& pool)
{
    const auto sourceFormat = static_cast<AVPixelFormat>(picture.format);
    const std::optional<PixelFormat> format = nearestPixelFormat(sourceFormat);
    if (!format)
        return nullptr;
    int width = picture.width;
    int height = picture.height;
    if (isSubsampled(*format)) {
        width &= ~1;
        height &= ~1;
    }
    if (width < 1 || height < 1)
        return nullptr;

    const AVPixFmtDescriptor* description = av_pix_fmt_desc_get(sourceFormat);
    const bool sourceIsRgb = description->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BAYER);
    const ColorMatrix matrix = matrixOf(picture, height);
    const bool fullRange = !sourceIsRgb && (picture.color_range == AVCOL_RANGE_JPEG || isJpegRange(sourceFormat));

    auto frame = std::make_shared<VideoFrame>();
    frame->width = width;
    frame->height = height;
    frame->format = *format;
    frame->matrix = matrix;
    frame->fullRange = fullRange;
    frame->hasAlpha = *format == PixelFormat::bgra && (description->flags & AV_PIX_FMT_FLAG_ALPHA);
    // Decoders give straight alpha; without alpha the flag is moot and the picture opaque.
    frame->premultiplied = !frame->hasAlpha;

    // Most video decodes to three-plane 4:2:0: such a picture is shown in the decoder's own planes,
    // which the frame keeps referenced, instead of in a copy.
    if (canShowInPlace(picture)) {
        auto held = std::make_shared<DecodedPlanes>();
        held->decoded = av_frame_clone(&picture);
        if (!held->decoded)
            return nullptr;
        frame->format = PixelFormat::i420;
        for (int plane = 0; plane < 3; ++plane)
            frame->planes[plane] = {picture.data[plane], picture.linesize[plane]};
        frame->owner = std::move(held);
        return frame;
    }

    const int rowBytes = bytesPerRow(*format, width);
    const int stride = alignedStride(rowBytes);
    const int chromaRows = hasChromaPlane(*format) ? height / 2 : 0;
    auto buffer = pool.acquire(static_cast<size_t>(stride) * (height + chromaRows));
    if (!buffer)
        return nullptr;
    uint8_t* lumaRows = buffer.get();
    uint8_t* chroma = lumaRows + static_cast<ptrdiff_t>(stride) * height;

    const AVPixelFormat targetFormat = avFormatOf(*format);
    if (sourceFormat == targetFormat) {
        copyRows(lumaRows, stride, picture.data[0], picture.linesize[0], rowBytes, height);
        if (chromaRows)
            copyRows(chroma, stride, picture.data[1], picture.linesize[1], rowBytes, chromaRows);
    } else {
        SwsContext* scaler =
            scalerFor({withoutJpegRange(sourceFormat), targetFormat, width, height, matrix, fullRange});
        if (!scaler)
            return nullptr;
        uint8_t* targets[4] = {lumaRows, chromaRows ? chroma : nullptr, nullptr, nullptr};
        const int targetStrides[4] = {stride, chromaRows ? stride : 0, 0, 0};
        if (sws_scale(scaler, picture.data, picture.linesize, 0, height, targets, targetStrides) != height)
            return nullptr;
    }

    frame->planes[0] = {lumaRows, stride};
    if (chromaRows)
        frame->planes[1] = {chroma, stride};
    frame->owner = std::move(buffer);
    return frame;
}

} // namespace korvo::media
