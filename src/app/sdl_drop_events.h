#pragma once
// Files dragged onto the main window, from SDL's drop events and the X11 drag-and-drop messages
// beneath them: SDL 2.26 tells nothing while a drag hovers, so the hover follows XdndEnter (when
// the drag offers text/uri-list), XdndLeave and XdndDrop; a drag without file names is refused
// at every XdndPosition. Every name of one drop, from DROPBEGIN to DROPCOMPLETE, goes to the
// window as one list. UI thread only, like every SDL event.

#include <string>
#include <vector>

union SDL_Event;

namespace korvo {

namespace ui {
class MainWindow;
}

class SdlDropEvents {
public:
    // Asks SDL for the window system's own messages, which carry the hover.
    SdlDropEvents();

    // Hands a drop or drag event to the window (none: dropped names are only freed); other
    // events are left alone.
    void handle(const SDL_Event& event, ui::MainWindow* window);

private:
    void handleX11(const SDL_Event& event, ui::MainWindow& window);
    void deliver(ui::MainWindow* window);

    bool collecting_ = false;
    bool refusing_ = false; // the drag over the window offers no file names
    std::vector<std::string> names_;
};

} // namespace korvo
