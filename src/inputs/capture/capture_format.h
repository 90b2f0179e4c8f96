#pragma once
// What a capture device delivers, read from the format it agreed to, and the copy of one
// delivered buffer into a published picture. Pure functions over values and byte buffers: any
// thread.

#include "inputs/video_frame.h"

#include <linux/videodev2.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace korvo {

namespace io {
class CpuBufferPool;
}

struct CaptureFormat {
    PixelFormat format = PixelFormat::nv12; // nv12, yuy2 or uyvy as delivered (or decoded to)
    bool mjpeg = false;                     // buffers hold JPEG pictures, decoded to nv12
    int codedWidth = 0;                     // the buffer's layout
    int codedHeight = 0;
    int width = 0; // the published picture: even, at most the coded size
    int height = 0;
    int pitch = 0; // bytes from one row to the next (devices store pictures top-down)
    ColorMatrix matrix = ColorMatrix::bt709;
    bool fullRange = false;
    int fpsNum = 0;
    int fpsDen = 1;
};

// The format of a capture buffer. visible, when not null, is the region of the buffer the device
// fills (its compose rectangle), taken from the top left. False for an encoding capture cannot
// use or an empty size. The frame rate is not touched.
bool readCaptureFormat(const v4l2_pix_format& pix, const v4l2_rect* visible, CaptureFormat& format);

// The frame rate of a time per frame of num/den seconds; a zero term keeps the previous rate.
void readFrameInterval(const v4l2_fract& timePerFrame, CaptureFormat& format);

// A published picture made from the bytes of one buffer: the visible rows, tight, in a pooled
// block, top row first. Null when the buffer is shorter than its layout needs, or no block could
// be had.
std::shared_ptr<VideoFrame> copyCapturedPicture(const CaptureFormat& format, const uint8_t* data, size_t bytes,
                                                io::CpuBufferPool& pool, int64_t timestamp);

} // namespace korvo
