#pragma once
// A private X server showing a desktop of two 1920 x 1080 monitors side by side, defined through
// XRandR the way a user defines monitors by hand: "Left" (the server's one output) at 0,0 and
// "Right" at 1920,0. $DISPLAY points at it while the object lives. A connection of its own stays
// open all along, so the server never resets and forgets the monitors.

#include "app/x11_probe.h"
#include "support/xvfb_server.h"

#include <gtest/gtest.h>

#include <string>

struct _XDisplay;

namespace korvo {
class Gpu;
}

namespace korvo::test {

class TwoMonitorDesktop {
public:
    TwoMonitorDesktop();
    ~TwoMonitorDesktop();
    TwoMonitorDesktop(const TwoMonitorDesktop&) = delete;
    TwoMonitorDesktop& operator=(const TwoMonitorDesktop&) = delete;

    // Empty when the desktop is ready; else why not.
    const std::string& error() const { return error_; }
    const std::string& display() const { return server_.display(); }

    // xrandr --delmonitor / --setmonitor; true when xrandr succeeded.
    bool removeMonitor(const std::string& name);
    bool addMonitor(const std::string& name, int x, int y, int width, int height);

    // Puts "Right" back at 1920,0 with 1920 x 1080 if a test changed or removed it.
    void restoreRight();
    // Replaces the server's resource database (as xrdb -load), where the desktop keeps Xft.dpi.
    bool loadResources(const std::string& resources) { return server_.loadResources(resources); }

private:
    XvfbServer server_{3840, 1080};
    _XDisplay* keepAlive_ = nullptr;
    std::string error_;
};

// Where the "Right" monitor stands while no test has moved it.
inline constexpr WindowGeometry kRightMonitor{1920, 0, 1920, 1080};

// Success when the window covers the "Right" monitor exactly.
::testing::AssertionResult coversRightMonitor(const WindowGeometry& window);

// The one desktop of the test process, made on first use. EGL keeps its X11 display, and with it
// the first X server, for the process's life, so every test of the process shares both.
TwoMonitorDesktop& sharedDesktop();
// The one Gpu on that desktop's X server, initialised on first use; check its error().
Gpu& sharedX11Gpu();
bool sharedX11GpuReady();

} // namespace korvo::test
