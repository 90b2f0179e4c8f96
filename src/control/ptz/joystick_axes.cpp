#include "control/ptz/joystick_axes.h"

#include <linux/input.h>

#include <algorithm>
#include <array>

namespace korvo {
namespace {

struct NamedAxis {
    uint16_t code;
    std::string_view name;
};

constexpr std::array<NamedAxis, 6> kReadAxes{{
    {ABS_X, "ABS_X"},
    {ABS_Y, "ABS_Y"},
    {ABS_Z, "ABS_Z"},
    {ABS_RZ, "ABS_RZ"},
    {ABS_THROTTLE, "ABS_THROTTLE"},
    {ABS_RUDDER, "ABS_RUDDER"},
}};

bool hasKeyIn(const EventDeviceCaps& caps, uint16_t first, uint16_t last)
{
    const auto it = caps.keys.lower_bound(first);
    return it != caps.keys.end() && *it <= last;
}

} // namespace

bool isPanTiltAxis(uint16_t axis)
{
    return axis == ABS_X || axis == ABS_Y;
}

bool isZoomAxis(uint16_t axis)
{
    return axis == ABS_Z || axis == ABS_RZ || axis == ABS_THROTTLE || axis == ABS_RUDDER;
}

std::string_view axisName(uint16_t axis)
{
    const auto it = std::find_if(kReadAxes.begin(), kReadAxes.end(), [axis](const NamedAxis& a) { return a.code == axis; });
    return it == kReadAxes.end() ? std::string_view("ABS_?") : it->name;
}

bool countsAsJoystick(std::optional<bool> udevJoystick, const EventDeviceCaps& caps)
{
    if (udevJoystick)
        return *udevJoystick;
    const bool hasReadAxis = std::any_of(kReadAxes.begin(), kReadAxes.end(),
                                         [&](const NamedAxis& a) { return caps.absAxes.contains(a.code); });
    // BTN_JOYSTICK..BTN_THUMBR holds the joystick and gamepad buttons; BTN_TRIGGER_HAPPY the
    // extra buttons of large panels. BTN_DIGI..BTN_TOOL_QUADTAP marks touchpads and tablets.
    const bool hasJoystickButton =
        hasKeyIn(caps, BTN_JOYSTICK, BTN_THUMBR) || hasKeyIn(caps, BTN_TRIGGER_HAPPY, BTN_TRIGGER_HAPPY40);
    const bool hasTouchOrTool = hasKeyIn(caps, BTN_DIGI, BTN_TOOL_QUADTAP);
    return hasReadAxis && hasJoystickButton && !hasTouchOrTool;
}

bool hasAnalogTriggers(const EventDeviceCaps& caps)
{
    return caps.keys.contains(BTN_GAMEPAD) && caps.absAxes.contains(ABS_RX) && caps.absAxes.contains(ABS_RY) &&
           caps.absAxes.contains(ABS_Z) && caps.absAxes.contains(ABS_RZ);
}

AxisDecoder::AxisDecoder(const EventDeviceCaps& caps)
    : triggers_(hasAnalogTriggers(caps))
{
    for (const NamedAxis& named : kReadAxes) {
        const auto it = caps.absAxes.find(named.code);
        if (it != caps.absAxes.end())
            axes_[named.code] = Axis{it->second.minimum, it->second.maximum, it->second.value};
    }
}

std::optional<AxisReport> AxisDecoder::decode(uint16_t code, int32_t value)
{
    const auto it = axes_.find(code);
    if (it == axes_.end() || it->second.last == value)
        return std::nullopt;
    Axis& axis = it->second;
    axis.last = value;
    if (triggers_ && (code == ABS_Z || code == ABS_RZ))
        return AxisReport{ABS_Z, travel(axes_[ABS_RZ]) - travel(axes_[ABS_Z])};
    if (axis.maximum <= axis.minimum)
        return std::nullopt;
    // Some devices report a little past the range they announce.
    return AxisReport{code, std::clamp(fraction(axis) * 2.0 - 1.0, -1.0, 1.0)};
}

double AxisDecoder::fraction(const Axis& axis)
{
    return static_cast<double>(static_cast<int64_t>(axis.last) - axis.minimum) /
           static_cast<double>(static_cast<int64_t>(axis.maximum) - axis.minimum);
}

double AxisDecoder::travel(const Axis& axis)
{
    return axis.maximum > axis.minimum ? std::clamp(fraction(axis), 0.0, 1.0) : 0.0;
}

} // namespace korvo
