#include "inputs/io/ycbcr.h"

#include <algorithm>
#include <cmath>

namespace korvo::io {
namespace {

uint8_t toByte(double value)
{
    // lround takes halves away from zero.
    return static_cast<uint8_t>(std::clamp(std::lround(value * 255.0), 0L, 255L));
}

} // namespace

LumaWeights lumaWeights(ColorMatrix matrix)
{
    switch (matrix) {
    case ColorMatrix::bt601: return {0.299, 0.114};
    case ColorMatrix::bt2020: return {0.2627, 0.0593};
    default: return {0.2126, 0.0722};
    }
}

Rgb8 ycbcrToRgb(ColorMatrix matrix, bool fullRange, int bits, int y, int cb, int cr)
{
    const auto [kr, kb] = lumaWeights(matrix);

    double yn = 0;
    double cbn = 0;
    double crn = 0;
    if (fullRange) {
        const double max = std::ldexp(1.0, bits) - 1;
        const double half = std::ldexp(1.0, bits - 1);
        yn = y / max;
        cbn = (cb - half) / max;
        crn = (cr - half) / max;
    } else {
        const double scale = std::ldexp(1.0, bits - 8);
        yn = (y - 16 * scale) / (219 * scale);
        cbn = (cb - 128 * scale) / (224 * scale);
        crn = (cr - 128 * scale) / (224 * scale);
    }

    const double r = yn + 2 * (1 - kr) * crn;
    const double b = yn + 2 * (1 - kb) * cbn;
    const double g = (yn - kr * r - kb * b) / (1 - kr - kb);
    return {toByte(r), toByte(g), toByte(b)};
}

} // namespace korvo::io
