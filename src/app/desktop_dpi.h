#pragma once
// The scale the desktop asks programs to draw at. Desktops publish it as the X resource Xft.dpi
// (GTK and Qt read it there), while the display's own DPI, which SDL reports, is often missing or
// a fixed 96 whatever the desktop's setting. UI thread (SDL's query needs the video subsystem).

#include <optional>

namespace korvo {

// Xft.dpi of the X server named by $DISPLAY, rounded; nothing when the server has no such
// resource or it is not a plausible DPI.
std::optional<int> xftDpi();

// Xft.dpi, else the vertical DPI SDL reports for that display, else 96.
int desktopDpi(int displayIndex);

} // namespace korvo
