#include "render/screens/x11_screen_host.h"

#include "core/ui_thread.h"
#include "render/screens/display_list.h"
#include "render/screens/x11_screen_output.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace korvo {

// The owners' change functions of the windows still open; UI thread only.
struct X11ScreenHost::Listeners {
    std::vector<std::pair<std::weak_ptr<IScreenOutput>, std::function<void()>>> entries;

    void notify()
    {
        std::erase_if(entries, [](const auto& entry) { return entry.first.expired(); });
        // A copy: a listener may close windows, or open new ones.
        const auto current = entries;
        for (const auto& [window, changed] : current)
            if (!window.expired() && changed)
                changed();
    }
};

X11ScreenHost::X11ScreenHost(Gpu& gpu, MainWindowLocator locateMainWindow)
    : gpu_(gpu)
    , locateMainWindow_(std::move(locateMainWindow))
    , listeners_(std::make_shared<Listeners>())
{
}

X11ScreenHost::~X11ScreenHost() = default;

std::vector<DisplayInfo> X11ScreenHost::displays()
{
    return enumerateDisplays();
}

std::optional<std::string> X11ScreenHost::mainWindowDisplay()
{
    const auto centre = locateMainWindow_ ? locateMainWindow_() : std::nullopt;
    if (!centre)
        return std::nullopt;
    const auto [x, y] = *centre;
    std::optional<std::string> nearest;
    int64_t nearestDistance = std::numeric_limits<int64_t>::max();
    for (const DisplayInfo& display : enumerateDisplays()) {
        const int64_t dx = std::max({display.x - x, 0, x - (display.x + display.width - 1)});
        const int64_t dy = std::max({display.y - y, 0, y - (display.y + display.height - 1)});
        if (dx * dx + dy * dy < nearestDistance) {
            nearestDistance = dx * dx + dy * dy;
            nearest = display.id;
        }
    }
    return nearest;
}

std::shared_ptr<IScreenOutput> X11ScreenHost::open(int output, const DisplayInfo& display,
                                                   std::function<void()> displayChanged)
{
    auto window = std::make_shared<X11ScreenOutput>(output, display, gpu_);
    if (!window->valid())
        return nullptr;
    if (!watcher_) {
        watcher_ = std::make_unique<DisplayWatcher>([weak = std::weak_ptr<Listeners>(listeners_)] {
            UiThread::post([weak] {
                if (const auto listeners = weak.lock())
                    listeners->notify();
            });
        });
    }
    listeners_->entries.emplace_back(window, std::move(displayChanged));
    return window;
}

} // namespace korvo
