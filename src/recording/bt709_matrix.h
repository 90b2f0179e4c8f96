#pragma once
// Re-expresses limited-range Y'CbCr of one colour matrix in the BT.709 matrix, in place. The
// scaler converts ranges and formats but, between two Y'CbCr formats, changes the matrix only by
// way of a slow RGB detour; as both sides share R'G'B', the change is a fixed linear map on the
// samples instead. No state: any thread.

#include "inputs/video_frame.h"
#include "recording/encoder_picture.h"

namespace korvo {

// The rectangle's offsets and sizes are even. A bt709 matrix leaves the picture as it is. The rows
// are split into that many bands, converted in parallel.
void convertMatrixToBt709(AVFrame& picture, const PictureRect& rect, ColorMatrix from, int bands);

} // namespace korvo
