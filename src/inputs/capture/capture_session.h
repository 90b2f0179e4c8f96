#pragma once
// One run of a capture device, on the capture input's thread: open the node, pick and set a mode,
// stream pictures until stop is requested or the device stops delivering, and close.

#include "inputs/capture/capture_device_info.h"
#include "inputs/video_frame.h"

#include <functional>
#include <memory>
#include <string>

namespace korvo {

class StopEvent;

namespace io {
class CpuBufferPool;
}

enum class CaptureEnd {
    stopped,     // stop was requested
    openFailed,  // the node could not be opened or is no capture device
    startFailed, // no usable format, or streaming could not start
    lost,        // the device stopped delivering (unplugged?)
};

// Why a run could not open or start its device.
struct CaptureFailure {
    std::string reason; // the system's words, or what the device lacks
    bool busy = false;  // another program holds the device: it may let go of it
};

struct CaptureSessionHooks {
    // Streaming has begun.
    std::function<void()> onRunning;
    // A filled picture, to publish.
    std::function<void(std::shared_ptr<VideoFrame>)> onFrame;
};

// failure receives why the device could not be opened or started.
CaptureEnd runCaptureSession(const CaptureDeviceInfo& device, const StopEvent& stop, io::CpuBufferPool& pool,
                             const CaptureSessionHooks& hooks, CaptureFailure& failure);

} // namespace korvo
