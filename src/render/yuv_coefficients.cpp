#include "render/yuv_coefficients.h"

#include "inputs/io/ycbcr.h"

namespace korvo {

void setYuvDecode(PassCB& constants, ColorMatrix matrix, bool fullRange, int bits)
{
    const auto [kr, kb] = io::lumaWeights(matrix);
    const double kg = 1 - kr - kb;
    constants.yuvCoef[0] = static_cast<float>(2 * (1 - kr));
    constants.yuvCoef[1] = static_cast<float>(2 * kb * (1 - kb) / kg);
    constants.yuvCoef[2] = static_cast<float>(2 * kr * (1 - kr) / kg);
    constants.yuvCoef[3] = static_cast<float>(2 * (1 - kb));

    // A P010 sample read as a 16-bit normalised value is code x 64 / 65535; this makes it code / 1023.
    const bool tenBit = bits > 8;
    const double max = tenBit ? 1023.0 : 255.0;
    const double unit = tenBit ? 4.0 : 1.0; // one 8-bit step in codes of this depth
    const double chromaOffset = 128 * unit / max;
    if (fullRange) {
        constants.yuvRange[0] = 0;
        constants.yuvRange[1] = 1;
        constants.yuvRange[2] = static_cast<float>(chromaOffset);
        constants.yuvRange[3] = 1;
    } else {
        constants.yuvRange[0] = static_cast<float>(16 * unit / max);
        constants.yuvRange[1] = static_cast<float>(max / (219 * unit));
        constants.yuvRange[2] = static_cast<float>(chromaOffset);
        constants.yuvRange[3] = static_cast<float>(max / (224 * unit));
    }
    constants.codeScale = tenBit ? static_cast<float>(65535.0 / 65472.0) : 1.0f;
}

} // namespace korvo
