#pragma once
// Looks at and pokes the windows of a test's X server the way a window manager or a screenshot
// tool would: finds a top-level window by title, reads its geometry, state and pixels, and asks
// it to close.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace korvo::test {

struct WindowGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct Rgb {
    int red = 0;
    int green = 0;
    int blue = 0;
};

class X11Probe {
public:
    explicit X11Probe(const std::string& display);
    ~X11Probe();
    X11Probe(const X11Probe&) = delete;
    X11Probe& operator=(const X11Probe&) = delete;

    bool connected() const { return display_ != nullptr; }

    // Waits up to `limit` for a mapped top-level window with this title; 0 when none came.
    unsigned long waitForWindow(const std::string& title, std::chrono::milliseconds limit);
    WindowGeometry geometry(unsigned long window);
    // The smallest size the window asks the window manager to allow (WM_NORMAL_HINTS).
    WindowGeometry minimumSize(unsigned long window);
    // The atom names in the window's _NET_WM_STATE.
    std::vector<std::string> netWmState(unsigned long window);
    // One pixel of the screen, as a screenshot shows it.
    Rgb screenPixel(int x, int y);
    // What a window manager sends when the close box is clicked (WM_DELETE_WINDOW).
    void requestClose(unsigned long window);

private:
    _XDisplay* display_ = nullptr;
};

} // namespace korvo::test
