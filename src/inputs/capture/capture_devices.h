#pragma once
// The scan that lists the capture devices (Video4Linux2 nodes that capture pictures and stream),
// each paired with the sound source of the same physical device. UI thread; a scan opens each
// node for a moment and asks the sound server once.

#include "inputs/capture/capture_device_info.h"

#include <vector>

namespace korvo {

// In the order of the devices' system paths; empty when nothing can be listed.
std::vector<CaptureDeviceInfo> enumerateCaptureDevices();

} // namespace korvo
