#pragma once
// Turns pictures decoded by FFmpeg into VideoFrames. A decoder's own three-plane 8-bit 4:2:0
// picture (most video) is shown in place, as I420 holding a reference to it; any other picture
// lands in pooled memory: copied when already in a format VideoFrame holds, else converted once,
// with libswscale, to the nearest of them: 8-bit 4:2:0 and grey to NV12, deeper Y'CbCr to P010,
// 8-bit 4:2:2 and 4:4:4 to UYVY, RGB, palettes and anything with alpha to BGRA. One thread at a
// time.

#include "inputs/io/cpu_buffer_pool.h"
#include "inputs/video_frame.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <memory>
#include <optional>

struct SwsContext;

namespace korvo::media {

// The VideoFrame format a decoder format is shown in; none for formats nothing can convert.
std::optional<PixelFormat> nearestPixelFormat(AVPixelFormat format);

// Whether frames in that format have their size rounded down to even numbers.
bool isSubsampled(PixelFormat format);

class PictureConverter {
public:
    PictureConverter() = default;
    ~PictureConverter();
    PictureConverter(const PictureConverter&) = delete;
    PictureConverter& operator=(const PictureConverter&) = delete;

    // A frame with its pixels in the decoder's planes or a buffer from the pool, and its size,
    // format, matrix, range and alpha filled; null when the picture is empty, its format unknown
    // or memory short.
    std::shared_ptr<VideoFrame> convert(const AVFrame& picture, io::CpuBufferPool& pool);

private:
    struct ScalerKey {
        AVPixelFormat source = AV_PIX_FMT_NONE;
        AVPixelFormat target = AV_PIX_FMT_NONE;
        int width = 0;
        int height = 0;
        ColorMatrix matrix = ColorMatrix::bt709;
        bool fullRange = false;
        bool operator==(const ScalerKey&) const = default;
    };

    SwsContext* scalerFor(const ScalerKey& key);

    SwsContext* scaler_ = nullptr;
    ScalerKey scalerKey_;
};

} // namespace korvo::media
