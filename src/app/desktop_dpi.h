#pragma once
// The scale the main window draws at: the desktop's (Xft.dpi, platform/xft_dpi.h), else the
// display's own DPI as SDL reports it, which is often missing or a fixed 96 whatever the
// desktop's setting. UI thread (SDL's query needs the video subsystem).

namespace korvo {

// Xft.dpi, else the vertical DPI SDL reports for that display, else 96.
int desktopDpi(int displayIndex);

} // namespace korvo
