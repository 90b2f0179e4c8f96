#pragma once
// The top speeds the joystick scales its deflection by: the operator's choice published by the
// Lumbra link, or these defaults (the cameras' own maxima).

namespace korvo {

struct PtzSpeedLimits {
    int pan = 24;
    int tilt = 23;
    int zoom = 7;

    bool operator==(const PtzSpeedLimits&) const = default;
};

} // namespace korvo
