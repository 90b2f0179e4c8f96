#pragma once
// How bright a picture in memory is: the mean BT.709 luma of a fixed grid of 64 x 36 samples,
// whatever the frame's size and pixel format. Pure; any thread.

#include "inputs/video_frame.h"

#include <optional>

namespace korvo {

// Luma of a colour whose channels are 0..1 (BT.709 weights).
double lumaOf(double red, double green, double blue);

// 0..1; nothing for a frame without pixels in memory or without a size.
std::optional<double> measureFrameBrightness(const VideoFrame& frame);

} // namespace korvo
