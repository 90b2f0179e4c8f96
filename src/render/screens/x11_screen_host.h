#pragma once
// The output manager's displays and screen windows on X11: the monitors from XRandR, a
// X11ScreenOutput per window, and word of monitor changes passed to every open window's owner on
// the UI thread.
//
// Threads: UI thread, like the output manager's calls; the monitor watch runs on its own thread
// and only posts to the UI thread.

#include "render/outputs/screen_output.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace korvo {

class DisplayWatcher;
class Gpu;

class X11ScreenHost final : public IScreenHost {
public:
    // A point of the desktop inside the main window (its centre); none without a main window.
    using MainWindowLocator = std::function<std::optional<std::pair<int, int>>()>;

    explicit X11ScreenHost(Gpu& gpu, MainWindowLocator locateMainWindow = {});
    ~X11ScreenHost() override;

    std::vector<DisplayInfo> displays() override;
    // The display that holds the main window's centre, else the one nearest to it.
    std::optional<std::string> mainWindowDisplay() override;
    std::shared_ptr<IScreenOutput> open(int output, const DisplayInfo& display,
                                        std::function<void()> displayChanged) override;

private:
    struct Listeners;

    Gpu& gpu_;
    MainWindowLocator locateMainWindow_;
    std::shared_ptr<Listeners> listeners_;
    std::unique_ptr<DisplayWatcher> watcher_; // from the first window on
};

} // namespace korvo
