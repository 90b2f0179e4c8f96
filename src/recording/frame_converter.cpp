#include "recording/frame_converter.h"

#include "inputs/frame_textures.h"
#include "ffmpeg/ffmpeg_libraries.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <fmt/format.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace korvo {
namespace {

constexpr int rowsPerSlice = 128;
constexpr int mostSlices = 8;
// Rows scaled before the matrix change takes them: few enough to stay in the cache.
constexpr int rowsPerStep = 32;

AVPixelFormat scalerFormatOf(PixelFormat format)
{
    switch (format) {
    case PixelFormat::bgra: return AV_PIX_FMT_BGRA;
    case PixelFormat::uyvy: return AV_PIX_FMT_UYVY422;
    case PixelFormat::yuy2: return AV_PIX_FMT_YUYV422;
    case PixelFormat::nv12: return AV_PIX_FMT_NV12;
    case PixelFormat::p010: return AV_PIX_FMT_P010LE;
    case PixelFormat::i420: return AV_PIX_FMT_YUV420P;
    }
    return AV_PIX_FMT_NONE;
}

void keepCallerMemory(void*, uint8_t*) {}

// Whether this libswscale's sws_receive_slice, on a scaler without threads of its own, moves the
// luma plane to a slice by the slice's chroma rows rather than its rows, as FFmpeg 5.1 does: with
// 4:2:0 output a slice starting at row 4 would land at row 2. Found once, on a small picture.
bool receiveSliceMovesLumaByChromaRows()
{
    static const bool moves = [] {
        constexpr int width = 16;
        constexpr int height = 8;
        const SwsContextPtr scaler(sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_YUV420P,
                                                  SWS_BICUBIC, nullptr, nullptr, nullptr));
        const AvFramePtr in(av_frame_alloc());
        const AvFramePtr out(av_frame_alloc());
        if (!scaler || !in || !out)
            return false;
        in->format = AV_PIX_FMT_BGRA;
        out->format = AV_PIX_FMT_YUV420P;
        in->width = out->width = width;
        in->height = out->height = height;
        if (av_frame_get_buffer(in.get(), 0) < 0 || av_frame_get_buffer(out.get(), 0) < 0)
            return false;
        std::fill_n(in->data[0], static_cast<size_t>(in->linesize[0]) * height, uint8_t{255});
        std::fill_n(out->data[0], static_cast<size_t>(out->linesize[0]) * height, uint8_t{0});
        // Rows 4 to 7 are asked for; a scaler that moves luma by chroma rows writes rows 2 to 5.
        bool written = sws_frame_start(scaler.get(), out.get(), in.get()) >= 0 &&
                       sws_send_slice(scaler.get(), 0, height) >= 0 && sws_receive_slice(scaler.get(), 4, 4) >= 0;
        sws_frame_end(scaler.get());
        return written && out->data[0][2 * out->linesize[0]] != 0;
    }();
    return moves;
}

// Moves each plane's pointers to the rectangle's corner, so that the scaler writes only there.
void narrowToRect(AVFrame& view, const PictureRect& rect)
{
    const auto format = static_cast<AVPixelFormat>(view.format);
    bool moved[AV_NUM_DATA_POINTERS] = {};
    for (int component = 0; component < 3; ++component) {
        const ComponentLayout layout = componentLayout(format, component);
        if (moved[layout.plane])
            continue;
        moved[layout.plane] = true;
        view.data[layout.plane] += static_cast<ptrdiff_t>(rect.top >> layout.shiftY) * view.linesize[layout.plane] +
                                   static_cast<ptrdiff_t>(rect.left >> layout.shiftX) * layout.step;
    }
    view.width = rect.width;
    view.height = rect.height;
}

} // namespace

int conversionSliceCount(int height, int hardwareThreads)
{
    return std::clamp(std::min(height / rowsPerSlice, std::max(hardwareThreads, 1) / 2), 1, mostSlices);
}

int FrameConverter::sliceCount() const
{
    return conversionSliceCount(pictures_.height(), static_cast<int>(std::thread::hardware_concurrency()));
}

FrameConverter::FrameConverter(int width, int height, AVPixelFormat format, size_t maxPooled)
    : pictures_(width, height, format, maxPooled)
{
}

AvFramePtr FrameConverter::fail(std::string reason)
{
    error_ = std::move(reason);
    return nullptr;
}

AvFramePtr FrameConverter::convert(const VideoFrame* frame)
{
    AvFramePtr picture = pictures_.acquire();
    if (!picture)
        return fail("out of memory for a picture");
    const PictureRect whole{0, 0, pictures_.width(), pictures_.height()};
    if (!frame) {
        fillBlack(*picture, whole);
        return picture;
    }
    SourcePlanes source;
    if (!sourcePlanes(*frame, source))
        return nullptr;
    const PictureRect rect = fitPicture(source.width, source.height, whole.width, whole.height);
    if (rect != whole)
        fillBlack(*picture, whole);
    if (rect.width < 1 || rect.height < 1)
        return picture; // too thin to show at this size
    const ScalerShape shape{scalerFormatOf(source.format), source.width, source.height, frame->fullRange,
                            rect.width, rect.height};
    // From RGB the scaler applies the BT.709 matrix itself.
    const MatrixToBt709 matrix(pictures_.format(),
                               source.format == PixelFormat::bgra ? ColorMatrix::bt709 : frame->matrix);
    if (isPlainCopy(shape)) {
        copy(source, *picture);
        if (matrix.changesSamples()) {
            const int align = 1 << componentLayout(pictures_.format(), 1).shiftY;
            inSlices(rect.height, align, [&](int, int first, int end) {
                matrix.convert(*picture, {rect.left, rect.top + first, rect.width, end - first});
            });
        }
    } else if (!ensureScalers(shape) || !scale(source, *picture, rect, matrix)) {
        return nullptr;
    }
    return picture;
}

bool FrameConverter::sourcePlanes(const VideoFrame& frame, SourcePlanes& source)
{
    source.format = frame.format;
    source.width = frame.width;
    source.height = frame.height;
    if (frame.planes[0].data) {
        source.planes[0] = frame.planes[0];
        if (frame.format == PixelFormat::nv12 || frame.format == PixelFormat::p010)
            source.planes[1] = frame.chromaPlane();
        if (frame.format == PixelFormat::i420) {
            source.planes[1] = frame.planes[1];
            source.planes[2] = frame.planes[2];
        }
    } else if (frame.texture) {
        const FrameTextures& textures = *frame.texture;
        source.format = textures.format();
        source.width = std::min(frame.width, textures.width());
        source.height = std::min(frame.height, textures.height());
        for (int plane = 0; plane < textures.planeCount(); ++plane) {
            const FrameTextures::PlaneShape shape = textures.planeShape(plane);
            const int stride = shape.width * shape.bytesPerTexel;
            readBack_[plane].resize(static_cast<size_t>(stride) * static_cast<size_t>(shape.height));
            if (!textures.download(plane, readBack_[plane].data())) {
                error_ = "reading the frame back from the graphics card failed";
                return false;
            }
            source.planes[plane] = {readBack_[plane].data(), stride};
        }
    } else {
        error_ = "the frame holds no picture";
        return false;
    }
    if (source.width < 1 || source.height < 1 || scalerFormatOf(source.format) == AV_PIX_FMT_NONE) {
        error_ = fmt::format("a {}x{} frame of format {} cannot be recorded", source.width, source.height,
                             static_cast<int>(source.format));
        return false;
    }
    return true;
}

bool FrameConverter::ensureScalers(const ScalerShape& shape)
{
    if (!scalers_.empty() && shape == scalerShape_)
        return true;
    scalers_.clear();
    // RGB counts as full range; Y'CbCr as the frame says.
    const int sourceFullRange = shape.sourceFormat == AV_PIX_FMT_BGRA || shape.fullRange ? 1 : 0;
    for (int slice = 0; slice < sliceCount(); ++slice) {
        SwsContextPtr scaler(sws_alloc_context());
        if (!scaler) {
            scalers_.clear();
            error_ = "out of memory for a scaler";
            return false;
        }
        SwsContext* s = scaler.get();
        av_opt_set_int(s, "srcw", shape.sourceWidth, 0);
        av_opt_set_int(s, "srch", shape.sourceHeight, 0);
        av_opt_set_int(s, "src_format", shape.sourceFormat, 0);
        av_opt_set_int(s, "dstw", shape.pictureWidth, 0);
        av_opt_set_int(s, "dsth", shape.pictureHeight, 0);
        av_opt_set_int(s, "dst_format", pictures_.format(), 0);
        // Chroma is taken from every pixel before it is subsampled.
        av_opt_set_int(s, "sws_flags", SWS_BICUBIC | SWS_FULL_CHR_H_INP, 0);
        // The slices run on this converter's threads, one scaler each.
        av_opt_set_int(s, "threads", 1, 0);
        av_opt_set_int(s, "src_range", sourceFullRange, 0);
        av_opt_set_int(s, "dst_range", 0, 0);
        const int result = sws_init_context(s, nullptr, nullptr);
        if (result < 0) {
            scalers_.clear();
            error_ = ffmpegFailure("sws_init_context", result);
            return false;
        }
        // Between two Y'CbCr formats the matrix is left alone here (MatrixToBt709 changes it);
        // from RGB the BT.709 matrix is applied.
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(s, bt709, sourceFullRange, bt709, 0, 0, 1 << 16, 1 << 16);
        scalers_.push_back(std::move(scaler));
    }
    scalerShape_ = shape;
    return true;
}

// The scaler's own copy between equal formats loses NV12's chroma, and a copy is all it takes.
bool FrameConverter::isPlainCopy(const ScalerShape& shape) const
{
    return shape.sourceFormat == pictures_.format() && !shape.fullRange && shape.sourceWidth == pictures_.width() &&
           shape.sourceHeight == pictures_.height();
}

void FrameConverter::copy(const SourcePlanes& source, AVFrame& picture)
{
    const uint8_t* planes[4] = {source.planes[0].data, source.planes[1].data, source.planes[2].data, nullptr};
    const int strides[4] = {source.planes[0].stride, source.planes[1].stride, source.planes[2].stride, 0};
    av_image_copy(picture.data, picture.linesize, planes, strides, pictures_.format(), source.width, source.height);
}

bool FrameConverter::scale(const SourcePlanes& source, AVFrame& picture, const PictureRect& rect,
                           const MatrixToBt709& matrix)
{
    AvFramePtr in(av_frame_alloc());
    AvFramePtr out(av_frame_alloc());
    if (!in || !out || av_frame_ref(out.get(), &picture) < 0) {
        error_ = "out of memory for a frame view";
        return false;
    }
    in->format = scalerShape_.sourceFormat;
    in->width = source.width;
    in->height = source.height;
    for (int plane = 0; plane < 3; ++plane) {
        in->data[plane] = const_cast<uint8_t*>(source.planes[plane].data);
        in->linesize[plane] = source.planes[plane].stride;
    }
    // The scalers keep a reference to their source; this one leaves the memory to the frame's owner.
    in->buf[0] = av_buffer_create(in->data[0], 1, keepCallerMemory, nullptr, AV_BUFFER_FLAG_READONLY);
    if (!in->buf[0]) {
        error_ = "out of memory for a frame view";
        return false;
    }
    narrowToRect(*out, rect);
    const int align = static_cast<int>(sws_receive_slice_alignment(scalers_[0].get()));
    const int step = (rowsPerStep + align - 1) / align * align;
    const int chromaShiftY = componentLayout(pictures_.format(), 1).shiftY;
    const bool lumaMovedByChromaRows = chromaShiftY > 0 && receiveSliceMovesLumaByChromaRows();
    std::vector<int> results(scalers_.size(), 0);
    inSlices(rect.height, align, [&](int slice, int first, int end) {
        SwsContext* scaler = scalers_[static_cast<size_t>(slice)].get();
        int& result = results[static_cast<size_t>(slice)];
        const AvFramePtr view(av_frame_clone(out.get()));
        if (!view)
            result = AVERROR(ENOMEM);
        for (int row = first; row < end && result >= 0; row += step) {
            const int rows = std::min(step, end - row);
            // Where the scaler moves luma by chroma rows, its plane starts the rest of the way on.
            if (lumaMovedByChromaRows)
                view->data[0] = out->data[0] + static_cast<ptrdiff_t>(row - (row >> chromaShiftY)) * out->linesize[0];
            result = sws_frame_start(scaler, view.get(), in.get());
            if (result >= 0)
                result = sws_send_slice(scaler, 0, static_cast<unsigned>(source.height));
            if (result >= 0)
                result = sws_receive_slice(scaler, static_cast<unsigned>(row), static_cast<unsigned>(rows));
            sws_frame_end(scaler);
            // The rows are still in this core's cache.
            if (result >= 0)
                matrix.convert(picture, {rect.left, rect.top + row, rect.width, rows});
        }
    });
    for (const int result : results) {
        if (result < 0) {
            error_ = ffmpegFailure("sws_receive_slice", result);
            return false;
        }
    }
    return true;
}

void FrameConverter::inSlices(int rows, int align, const std::function<void(int, int, int)>& work) const
{
    const int count = std::clamp(rows / align, 1, sliceCount());
    const auto boundary = [&](int slice) { return slice == count ? rows : rows / align * slice / count * align; };
    std::vector<std::jthread> helpers;
    for (int slice = 1; slice < count; ++slice)
        helpers.emplace_back([&, slice] { work(slice, boundary(slice), boundary(slice + 1)); });
    work(0, 0, boundary(1));
}

} // namespace korvo
