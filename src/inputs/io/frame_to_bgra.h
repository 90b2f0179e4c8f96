#pragma once
// Turns any VideoFrame, in memory or on the graphics card, into a premultiplied BGRA picture
// (the still snapshot of an input). Any thread; the Gpu's context is held only while the
// texture is read, never while converting. A large Y'CbCr picture is converted in bands of rows
// on up to four threads, which end before the call returns.

#include "inputs/io/bgra_image.h"
#include "inputs/video_frame.h"

namespace korvo {
class Gpu;
}

namespace korvo::io {

// A picture's planes as the conversion reads them.
struct PictureView {
    int width = 0;
    int height = 0;
    PixelFormat format = PixelFormat::bgra;
    ColorMatrix matrix = ColorMatrix::bt709;
    bool fullRange = false;
    bool hasAlpha = false;
    bool premultiplied = false;
    FramePlane planes[2];
};

// False for an empty picture, a missing plane, an unknown format, or a picture wider or higher
// than maxImageSide or too large for memory (both logged).
bool convertToBgra(const PictureView& view, BgraImage& out);

// The conversion of a frame whose pixels are in memory.
bool cpuFrameToBgra(const VideoFrame& frame, BgraImage& out);

// Reads the frame's texture when it has one (which needs the gpu), else its memory; with
// applyRotation the result is turned by the frame's rotation.
bool frameToBgra(Gpu* gpu, const VideoFrame& frame, BgraImage& out, bool applyRotation);

} // namespace korvo::io
