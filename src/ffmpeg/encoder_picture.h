#pragma once
// The pictures handed to video encoders: planar or semi-planar Y'CbCr in one pooled memory block,
// tagged BT.709 limited range, and the few things done to them as whole planes.

#include "ffmpeg/ffmpeg_handles.h"

#include "inputs/io/cpu_buffer_pool.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <cstddef>

namespace korvo {

struct PictureRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const PictureRect&, const PictureRect&) = default;
};

// Where a source of sourceWidth x sourceHeight lies in an output of outputWidth x outputHeight
// when scaled to fit without distortion: centred, bars above and below or left and right, the
// picture's size and offset rounded down to even numbers.
PictureRect fitPicture(int sourceWidth, int sourceHeight, int outputWidth, int outputHeight);

// How one of the three components (0 Y', 1 Cb, 2 Cr) of a picture format lies in memory.
struct ComponentLayout {
    int plane = 0;
    int step = 1;         // bytes from one sample to the next in a row
    int offset = 0;       // bytes before the first sample of a row
    int bytes = 1;        // per sample: 1, or 2 (little-endian) above 8 bits
    int depth = 8;        // significant bits
    int shiftX = 0;       // log2 of the horizontal subsampling
    int shiftY = 0;       // log2 of the vertical subsampling
};
ComponentLayout componentLayout(AVPixelFormat format, int component);

// Fills the rectangle (even offsets and sizes) with limited-range black.
void fillBlack(AVFrame& picture, const PictureRect& rect);

// Pictures of one size and format whose memory comes from a pool, so that a steady stream of
// pictures allocates nothing. Any thread may let a picture go; acquire is for one thread at a time.
class EncoderPicturePool {
public:
    EncoderPicturePool(int width, int height, AVPixelFormat format, size_t maxPooled);

    // An uninitialised picture; null when memory is exhausted.
    AvFramePtr acquire();

    int width() const { return width_; }
    int height() const { return height_; }
    AVPixelFormat format() const { return format_; }

private:
    int width_;
    int height_;
    AVPixelFormat format_;
    io::CpuBufferPool pool_;
};

// A video encoder context for such pictures: their size, rate and format, square pixels, BT.709
// limited range. Null when FFmpeg has no memory for it.
AvCodecContextPtr newVideoEncoder(const AVCodec& codec, int width, int height, int fpsNum, int fpsDen,
                                  AVPixelFormat format);

} // namespace korvo
