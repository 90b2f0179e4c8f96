#pragma once
// The scan that lists the capture devices (Video4Linux2 nodes that capture pictures and stream),
// each paired with the sound source of the same physical device. A scan opens each node for a
// moment and asks the sound server once, so it runs on a worker thread (CaptureDeviceScanner),
// never on the UI thread.

#include "inputs/capture/capture_device_info.h"

#include <stop_token>
#include <vector>

namespace korvo {

// In the order of the devices' system paths; empty when nothing can be listed. A stop request
// ends the wait for the sound server at once: the devices are then listed without their sound.
std::vector<CaptureDeviceInfo> enumerateCaptureDevices(const std::stop_token& stop = {});

} // namespace korvo
