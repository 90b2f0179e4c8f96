#pragma once
// Pictures for the recording tests, made from first principles rather than with the code under
// test: flat colour patches in every pixel format, matrix and range, and frames that carry their
// frame number as a bar code that survives any encoder.

#include "inputs/video_frame.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <cstdint>
#include <memory>
#include <vector>

namespace korvo::test {

// Gamma-encoded R'G'B', each 0..1.
struct RgbColour {
    double r = 0;
    double g = 0;
    double b = 0;
};

struct YcbcrCodes {
    int y = 0;
    int cb = 0;
    int cr = 0;
};

YcbcrCodes encodeYcbcr(const RgbColour& colour, ColorMatrix matrix, bool fullRange, int bits);
RgbColour decodeYcbcr(const YcbcrCodes& codes, ColorMatrix matrix, bool fullRange, int bits);

// A frame in memory that owns its planes.
std::shared_ptr<VideoFrame> makeFrame(PixelFormat format, int width, int height);

// Fills the frame with a grid of columns x rows flat patches, colours[i] left to right, top to
// bottom, coded in the frame's own format, matrix and range. Returns the codes each patch holds
// (for bgra: R', G', B' in 0..255 as y, cb, cr).
std::vector<YcbcrCodes> paintPatches(VideoFrame& frame, int columns, int rows, const std::vector<RgbColour>& colours);

// The Y', Cb and Cr codes of an encoder picture (yuv420p, nv12, yuv422p10le, yuv444p10le) at a
// pixel.
YcbcrCodes sampleAt(const AVFrame& picture, int x, int y);

// Frame number n as 16 bars across the top eighth of the picture (white for a one, most
// significant bit first), over a mid-grey picture with a white square that moves with n. Frames
// in bgra and nv12. The painter repaints only what changes from one number to the next.
constexpr int barcodeBits = 16;
class BarcodePainter {
public:
    explicit BarcodePainter(VideoFrame& frame);
    void paint(int64_t number);

private:
    void fill(int left, int top, int width, int height, uint8_t level);

    VideoFrame& frame_;
    int squareLeft_ = -1;
};

// Reads the bar code from the bar strip (the top eighth) of a decoded picture, as 8-bit gray of
// width x height; -1 when a bar is neither clearly dark nor clearly light.
int64_t readBarcode(const uint8_t* gray, int width, int height);

} // namespace korvo::test
