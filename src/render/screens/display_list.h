#pragma once
// The monitors attached to the desktop, as the operator picks an output's screen from them, and
// word when they change. On X11 through XRandR's monitor list: a monitor is identified by its
// RandR name (the connector, such as "DP-1", or a name the user gave it), which stays the same
// while it is plugged in, and named for people by the model name its EDID holds.
//
// enumerateDisplays: any thread, a fresh look every call. DisplayWatcher: made and destroyed on
// one thread; its callback runs on the watcher's own thread.

#include "platform/event_fd.h"
#include "render/outputs/screen_output.h"

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace korvo {

// The monitors of the X server named by $DISPLAY, in the server's order; empty without one. Each
// is named by its EDID's model name, else "Display {n}" with its 1-based position; its DPI is the
// desktop's (Xft.dpi, else 96), as X11 gives no per-monitor scale.
std::vector<DisplayInfo> enumerateDisplays();

// The model name in an EDID block's monitor-name descriptor, without its padding; empty when the
// block has none or is shorter than 128 bytes.
std::string edidModelName(const unsigned char* edid, unsigned long length);

// Watches the X server for monitors added, removed, moved or resized, and calls `changed` once per
// burst of such news, on its own thread.
class DisplayWatcher {
public:
    explicit DisplayWatcher(std::function<void()> changed);
    ~DisplayWatcher();
    DisplayWatcher(const DisplayWatcher&) = delete;
    DisplayWatcher& operator=(const DisplayWatcher&) = delete;

    // False when there is no X server to watch.
    bool watching() const { return thread_.joinable(); }

private:
    void run(void* display);

    std::function<void()> changed_;
    EventFd stop_;
    std::thread thread_;
};

} // namespace korvo
