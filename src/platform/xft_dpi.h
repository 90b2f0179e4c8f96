#pragma once
// The scale the desktop asks programs to draw at. Desktops publish it as the X resource Xft.dpi
// (GTK and Qt read it there); X11 has no per-monitor scale, so the main window and the output
// screens all take this one. Any thread: each call opens a connection of its own.

#include <optional>

namespace korvo {

// Xft.dpi of the X server named by $DISPLAY, rounded; nothing when the server has no such
// resource or it is not a plausible DPI.
std::optional<int> xftDpi();

// The DPI rounded when it is one to draw at (0.25x to 10x of 96); nothing for a broken setting.
std::optional<int> plausibleDpi(double dpi);

} // namespace korvo
