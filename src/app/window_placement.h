#pragma once
// Where the main window opens and how small it may get, in pixels, from sizes in
// device-independent pixels (96 per inch). Pure arithmetic: any thread.

namespace korvo {

struct WindowRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const WindowRect&) const = default;
};

// value × dpi / 96, rounded to the nearest pixel.
int scaleForDpi(int value, int dpi);

// At most 1600 × 1000 DIPs and at most nine tenths of the work area, centred on it.
WindowRect initialWindowRect(const WindowRect& workArea, int dpiX, int dpiY);

// The smallest size the operator may drag the window to: 1100 × 700 DIPs.
WindowRect minimumWindowSize(int dpi);

} // namespace korvo
