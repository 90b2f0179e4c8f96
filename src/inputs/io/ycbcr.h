#pragma once
// Y'CbCr to RGB for one pixel. No state: any thread.

#include "inputs/video_frame.h"

#include <cstdint>

namespace korvo::io {

struct Rgb8 {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    friend bool operator==(const Rgb8&, const Rgb8&) = default;
};

// The red and blue luma weights of a matrix; any matrix other than bt601 and bt2020 is bt709.
struct LumaWeights {
    double kr = 0;
    double kb = 0;
};
LumaWeights lumaWeights(ColorMatrix matrix);

// bits is 8 or 10; the samples are in that many bits. Any matrix other than bt601 and bt2020
// converts as bt709.
Rgb8 ycbcrToRgb(ColorMatrix matrix, bool fullRange, int bits, int y, int cb, int cr);

} // namespace korvo::io
