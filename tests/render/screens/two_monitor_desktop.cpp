#include "two_monitor_desktop.h"

#include "app/gpu.h"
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
        !addMonitor("Right", 1920, 0, 1920, 1080))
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
        if (display.id == "Right" && display.x == 1920 && display.width == 1920 && display.height == 1080)
            return;
    removeMonitor("Right");
    addMonitor("Right", 1920, 0, 1920, 1080);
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
