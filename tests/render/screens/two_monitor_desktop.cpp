#include "two_monitor_desktop.h"

#include "core/gpu.h"
#include "render/screens/display_list.h"
#include "support/child_process.h"

#include <X11/Xlib.h>

#include <cstdlib>

namespace korvo::test {

TwoMonitorDesktop::TwoMonitorDesktop()
{
    if (!server_.running()) {
        error_ = server_.error();
        return;
    }
    ::setenv("DISPLAY", server_.display().c_str(), 1);
    keepAlive_ = XOpenDisplay(server_.display().c_str());
    if (!keepAlive_) {
        error_ = "cannot connect to " + server_.display();
        return;
    }
    // The server's own output belongs to Left, which so replaces the monitor made for it.
    if (!runProgram({"xrandr", "--setmonitor", "Left", "1920/508x1080/286+0+0", "screen"}) ||
        !addMonitor("Right", kRightMonitor.x, kRightMonitor.y, kRightMonitor.width, kRightMonitor.height))
        error_ = "xrandr could not define the monitors";
}

TwoMonitorDesktop::~TwoMonitorDesktop()
{
    if (keepAlive_)
        XCloseDisplay(keepAlive_);
}

bool TwoMonitorDesktop::removeMonitor(const std::string& name)
{
    return runProgram({"xrandr", "--delmonitor", name});
}

bool TwoMonitorDesktop::addMonitor(const std::string& name, int x, int y, int width, int height)
{
    const std::string geometry = std::to_string(width) + "/508x" + std::to_string(height) + "/286+" +
                                 std::to_string(x) + "+" + std::to_string(y);
    return runProgram({"xrandr", "--setmonitor", name, geometry, "none"});
}

void TwoMonitorDesktop::restoreRight()
{
    for (const DisplayInfo& display : enumerateDisplays())
        if (display.id == "Right" && display.x == kRightMonitor.x && display.width == kRightMonitor.width &&
            display.height == kRightMonitor.height)
            return;
    removeMonitor("Right");
    addMonitor("Right", kRightMonitor.x, kRightMonitor.y, kRightMonitor.width, kRightMonitor.height);
}

::testing::AssertionResult coversRightMonitor(const WindowGeometry& window)
{
    const WindowGeometry& right = kRightMonitor;
    if (window.x == right.x && window.y == right.y && window.width == right.width && window.height == right.height)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the window covers " << window.width << "x" << window.height << " at "
                                         << window.x << "," << window.y;
}

TwoMonitorDesktop& sharedDesktop()
{
    static auto* desktop = new TwoMonitorDesktop;
    return *desktop;
}

Gpu& sharedX11Gpu()
{
    static auto* gpu = [] {
        auto* made = new Gpu;
        if (sharedDesktop().error().empty())
            made->initialize(GpuDisplay::x11);
        return made;
    }();
    return *gpu;
}

bool sharedX11GpuReady()
{
    return sharedX11Gpu().display() != EGL_NO_DISPLAY;
}

} // namespace korvo::test
