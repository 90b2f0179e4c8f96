#pragma once
// The joystick reader's thread: waits in poll() on the open joysticks' event devices, on the
// device watch and on the stop event, decodes every absolute axis that changed and hands its
// value (-1..1) to the sink. Unchanged values are dropped here, before anything is handed on.
//
// A joystick that goes or fails leaves nothing moving: each axis it was the last to report is
// handed on once more as centred (0). After the kernel dropped events, the axes are read again
// from the device so that a stick released meanwhile is not missed.
//
// Threads: run() is the reader's thread; the object lives on it.

#include "control/ptz/joystick_axes.h"
#include "control/ptz/joystick_devices.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace korvo {

class StopEvent;

class JoystickWatch {
public:
    using AxisSink = std::function<void(uint16_t axis, double value)>;

    JoystickWatch(JoystickDevices& devices, AxisSink sink);
    ~JoystickWatch();
    JoystickWatch(const JoystickWatch&) = delete;
    JoystickWatch& operator=(const JoystickWatch&) = delete;

    // Reads the joysticks until stop is requested.
    void run(const StopEvent& stop);

private:
    struct Joystick;

    void consider(const DeviceNode& node);
    void drop(const std::string& path);
    // Reads what the device has; false when it went or failed.
    bool readEvents(Joystick& joystick);
    void resync(Joystick& joystick);
    void report(const Joystick& joystick, const AxisReport& axis);

    JoystickDevices& devices_;
    AxisSink sink_;
    std::vector<std::unique_ptr<Joystick>> joysticks_;
    std::map<uint16_t, int> lastReporter_; // axis → id of the joystick that reported it last
    std::set<uint16_t> moved_;             // axes that moved at least once
    int nextId_ = 1;
};

} // namespace korvo
