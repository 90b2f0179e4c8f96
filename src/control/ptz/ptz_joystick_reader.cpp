#include "control/ptz/ptz_joystick_reader.h"

#include "core/ui_thread.h"
#include "control/ptz/joystick_axes.h"
#include "control/ptz/joystick_watch.h"
#include "control/ptz/ptz_camera_manager.h"
#include "control/ptz/udev_joystick_devices.h"
#include "platform/stop_event.h"
#include "platform/thread_name.h"

#include <linux/input.h>

#include <algorithm>
#include <cmath>

namespace korvo {
namespace {

constexpr double kDeadZone = 0.12;

} // namespace

PtzJoystickReader::PtzJoystickReader(PtzCameraManager& manager)
    : PtzJoystickReader(manager, managerCallbacks(manager), makeUdevJoystickDevices())
{
}

PtzJoystickReader::PtzJoystickReader(PtzCameraManager& manager, Callbacks callbacks,
                                     std::unique_ptr<JoystickDevices> devices, AxisSink threadSink)
    : manager_(manager), callbacks_(std::move(callbacks)), devices_(std::move(devices)), threadSink_(std::move(threadSink))
{
    listener_ = manager_.activeCameraChanged.subscribe([this] { onActiveCameraChanged(); });
}

PtzJoystickReader::~PtzJoystickReader()
{
    stop();
    manager_.activeCameraChanged.unsubscribe(listener_);
}

PtzJoystickReader::Callbacks PtzJoystickReader::managerCallbacks(PtzCameraManager& manager)
{
    return Callbacks{
        [&manager](visca::Pan pan, visca::Tilt tilt, int speed) { manager.panTilt(pan, tilt, speed); },
        [&manager] { manager.stopPanTilt(); },
        [&manager](visca::Zoom zoom, int speed) { manager.zoom(zoom, speed); },
        [] { return PtzSpeedLimits{}; },
    };
}

void PtzJoystickReader::start()
{
    if (thread_.joinable())
        return;
    run_ = std::make_shared<bool>(true);
    AxisSink sink = threadSink_;
    if (!sink) {
        sink = [this, run = std::weak_ptr<bool>(run_)](uint16_t axis, double value) {
            UiThread::post([this, run, axis, value] {
                if (run.lock())
                    onAxis(axis, value);
            });
        };
    }
    thread_ = std::jthread([devices = devices_.get(), sink = std::move(sink)](std::stop_token token) {
        setCurrentThreadName("PTZ joystick");
        const StopEvent stopEvent(std::move(token));
        JoystickWatch(*devices, sink).run(stopEvent);
    });
}

void PtzJoystickReader::stop()
{
    if (!thread_.joinable())
        return;
    thread_.request_stop();
    thread_.join();
    // Values still on their way to the UI thread belong to the run that ended.
    run_.reset();
    // A stick held while the reader stops would leave the camera moving, and a later start would
    // take its release for no change at all: the camera is stopped and the sticks count as centred.
    if (lastPan_ != visca::Pan::Stop || lastTilt_ != visca::Tilt::Stop)
        callbacks_.stop();
    if (lastZoom_ != visca::Zoom::Stop)
        callbacks_.zoom(visca::Zoom::Stop, 0);
    axisValues_.clear();
    lastZoomValue_.reset();
    lastPan_ = visca::Pan::Stop;
    lastTilt_ = visca::Tilt::Stop;
    lastZoom_ = visca::Zoom::Stop;
    lastPanTiltSpeed_ = 0;
    lastZoomSpeed_ = 0;
}

void PtzJoystickReader::onAxis(uint16_t axis, double value)
{
    axisValues_[axis] = value;
    if (isPanTiltAxis(axis))
        updatePanTilt();
    else if (isZoomAxis(axis))
        updateZoom(value);
}

void PtzJoystickReader::updatePanTilt()
{
    const auto valueOf = [this](uint16_t axis) {
        const auto it = axisValues_.find(axis);
        return it == axisValues_.end() ? 0.0 : it->second;
    };
    const double x = valueOf(ABS_X);
    const double y = valueOf(ABS_Y);
    const visca::Pan pan = std::abs(x) < kDeadZone ? visca::Pan::Stop : x >= 0 ? visca::Pan::Right : visca::Pan::Left;
    const visca::Tilt tilt = std::abs(y) < kDeadZone ? visca::Tilt::Stop : y >= 0 ? visca::Tilt::Down : visca::Tilt::Up;
    if (pan == visca::Pan::Stop && tilt == visca::Tilt::Stop) {
        if (lastPan_ != visca::Pan::Stop || lastTilt_ != visca::Tilt::Stop) {
            lastPan_ = visca::Pan::Stop;
            lastTilt_ = visca::Tilt::Stop;
            lastPanTiltSpeed_ = 0;
            callbacks_.stop();
        }
        return;
    }
    const PtzSpeedLimits limits = callbacks_.limits();
    const int limit = pan == visca::Pan::Stop    ? limits.tilt
                      : tilt == visca::Tilt::Stop ? limits.pan
                                                  : std::min(limits.pan, limits.tilt);
    const int speed = std::clamp(static_cast<int>(limit * std::max(std::abs(x), std::abs(y))), 1, std::max(limit, 1));
    if (pan == lastPan_ && tilt == lastTilt_ && speed == lastPanTiltSpeed_)
        return;
    lastPan_ = pan;
    lastTilt_ = tilt;
    lastPanTiltSpeed_ = speed;
    callbacks_.panTilt(pan, tilt, speed);
}

void PtzJoystickReader::updateZoom(double z)
{
    lastZoomValue_ = z;
    const visca::Zoom zoom = std::abs(z) < kDeadZone ? visca::Zoom::Stop : z < 0 ? visca::Zoom::Wide : visca::Zoom::Tele;
    const int limit = callbacks_.limits().zoom;
    const int speed = std::clamp(static_cast<int>(limit * std::abs(z)), 0, std::max(limit, 0));
    if (zoom == lastZoom_ && speed == lastZoomSpeed_)
        return;
    lastZoom_ = zoom;
    lastZoomSpeed_ = speed;
    callbacks_.zoom(zoom, speed);
}

void PtzJoystickReader::onActiveCameraChanged()
{
    // A stick held off centre while Preview moves on starts moving the new camera at once.
    lastPan_ = visca::Pan::Stop;
    lastTilt_ = visca::Tilt::Stop;
    lastZoom_ = visca::Zoom::Stop;
    lastZoomSpeed_ = 0;
    updatePanTilt();
    if (lastZoomValue_)
        updateZoom(*lastZoomValue_);
}

} // namespace korvo
