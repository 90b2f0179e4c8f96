#pragma once
// The system's joysticks: event devices (/dev/input/event*) found and watched through udev,
// read and queried with the evdev ioctls. Where no udev daemon runs, the devices carry no udev
// record and the kernel's own device events are watched instead.

#include "control/ptz/joystick_devices.h"

#include <memory>

namespace korvo {

std::unique_ptr<JoystickDevices> makeUdevJoystickDevices();

} // namespace korvo
