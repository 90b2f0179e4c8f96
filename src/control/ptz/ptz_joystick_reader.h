#pragma once
// Turns USB joysticks, gamepads and multi-axis controllers into pan, tilt and zoom of the active
// PTZ camera. A thread of its own reads every joystick's event device and posts each changed axis
// value (-1..1) to the UI thread. There a dead zone is applied, the deflection is scaled by the
// speed limits, and a command goes to the camera manager only when a direction or an integer
// speed changed, so a steady deflection costs nothing on the network. Any number of joysticks may
// be attached; they all feed the same axis values.
//
// Threads: the UI thread constructs and destroys it and calls start and stop; the axis values,
// the last commands sent and every call into the camera manager live there. The reader's thread
// only reads devices and posts.

#include "control/ptz/joystick_devices.h"
#include "control/ptz/ptz_speed_limits.h"
#include "control/ptz/visca.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>

namespace korvo {

class PtzCameraManager;

class PtzJoystickReader {
public:
    // What the reader drives.
    struct Callbacks {
        std::function<void(visca::Pan, visca::Tilt, int speed)> panTilt;
        std::function<void()> stop;
        std::function<void(visca::Zoom, int speed)> zoom;
        std::function<PtzSpeedLimits()> limits;
    };
    // Where an axis value goes from the reader's thread (-1..1, by its ABS_ code).
    using AxisSink = std::function<void(uint16_t axis, double value)>;

    // The camera manager's active camera within the default limits, from the system's joysticks.
    explicit PtzJoystickReader(PtzCameraManager& manager);
    // The same with the calls, the limits and the devices supplied. An empty thread sink posts to
    // the UI thread; another one takes the axis values on the reader's thread instead.
    PtzJoystickReader(PtzCameraManager& manager, Callbacks callbacks, std::unique_ptr<JoystickDevices> devices,
                      AxisSink threadSink = {});
    ~PtzJoystickReader();
    PtzJoystickReader(const PtzJoystickReader&) = delete;
    PtzJoystickReader& operator=(const PtzJoystickReader&) = delete;

    // The camera manager's operations, within the default limits.
    static Callbacks managerCallbacks(PtzCameraManager& manager);

    // Starts the reader's thread unless it runs.
    void start();
    // Stops and joins the reader's thread, stops the camera where a stick was held and forgets
    // the sticks; nothing when none runs. A later start begins afresh.
    void stop();

private:
    void onAxis(uint16_t axis, double value);
    void updatePanTilt();
    void updateZoom(double z);
    void onActiveCameraChanged();

    PtzCameraManager& manager_;
    Callbacks callbacks_;
    std::unique_ptr<JoystickDevices> devices_;
    AxisSink threadSink_;
    std::map<uint16_t, double> axisValues_;
    std::optional<double> lastZoomValue_;
    visca::Pan lastPan_ = visca::Pan::Stop;
    visca::Tilt lastTilt_ = visca::Tilt::Stop;
    visca::Zoom lastZoom_ = visca::Zoom::Stop;
    int lastPanTiltSpeed_ = 0;
    int lastZoomSpeed_ = 0;
    uint64_t listener_ = 0;
    std::shared_ptr<bool> run_; // while the thread runs; its posts are dropped once it is gone
    std::jthread thread_;
};

} // namespace korvo
