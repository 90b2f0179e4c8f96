#pragma once
// Which event devices count as joysticks and how their absolute axes become the reader's axis
// values (-1..1). The axes are named by their kernel codes: ABS_X pans (negative left), ABS_Y
// tilts (negative up), and ABS_Z, ABS_RZ, ABS_THROTTLE and ABS_RUDDER zoom (positive tele), the
// one that moved last deciding.
//
// A gamepad's analog triggers rest at the bottom of their range, where a zoom axis would mean
// full wide; they are combined into one centred zoom value instead, the right trigger zooming
// tele and the left one wide, reported as ABS_Z.
//
// Pure logic; an AxisDecoder belongs to the reader's thread.

#include "control/ptz/joystick_devices.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

namespace korvo {

bool isPanTiltAxis(uint16_t axis);
bool isZoomAxis(uint16_t axis);
// "ABS_X" and so on, for the log.
std::string_view axisName(uint16_t axis);

// A device counts when udev marks it a joystick; without a udev record, when it has one of the
// axes read here and a joystick or gamepad button, and no touch or pen tool.
bool countsAsJoystick(std::optional<bool> udevJoystick, const EventDeviceCaps& caps);

// A gamepad with a right stick on ABS_RX/ABS_RY carries its triggers on ABS_Z and ABS_RZ.
bool hasAnalogTriggers(const EventDeviceCaps& caps);

struct AxisReport {
    uint16_t axis = 0;
    double value = 0; // -1..1
};

class AxisDecoder {
public:
    explicit AxisDecoder(const EventDeviceCaps& caps);

    // The report of one absolute event; nothing when the axis is not read, its value did not
    // change, or its range is empty or inverted.
    std::optional<AxisReport> decode(uint16_t code, int32_t value);

private:
    struct Axis {
        int32_t minimum = 0;
        int32_t maximum = 0;
        int32_t last = 0;
    };

    // Where the last value lies in the range, 0 at the minimum and 1 at the maximum; the range
    // must not be empty.
    static double fraction(const Axis& axis);
    // 0..1 of a trigger's travel; 0 for an empty or inverted range.
    static double travel(const Axis& axis);

    std::map<uint16_t, Axis> axes_;
    bool triggers_ = false;
};

} // namespace korvo
