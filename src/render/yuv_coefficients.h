#pragma once
// The decode factors of the YUV-to-RGB passes for a colour matrix, range and bit depth. Pure.

#include "inputs/video_frame.h"
#include "render/pass_constants.h"

namespace korvo {

// Fills yuvCoef, yuvRange and codeScale of the pass constants. Bit depths below 9 count as 8,
// others as 10; any matrix but bt601 and bt2020 decodes as bt709.
void setYuvDecode(PassCB& constants, ColorMatrix matrix, bool fullRange, int bits);

} // namespace korvo
