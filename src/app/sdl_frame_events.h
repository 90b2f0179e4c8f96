#pragma once
// SDL's events handed to Dear ImGui a frame at a time. Dear ImGui 1.86 reads keys and mouse
// buttons as states once a frame, so a key or button that went down and up between two frames
// would never be seen down: a key's or button's second change in one frame waits, with every
// event after it, for the next frame (as later Dear ImGui versions do with their input queue), as
// does a pointer move after a button's change, so that the press acts where it was made. Text and
// key changes never share a frame either: a text field takes a frame's text before its keys
// ("Backspace, a" would delete the new "a") and with the modifiers of the frame's last key (text
// typed just before Ctrl went down would be dropped), so the later of the two waits. Frames take
// everything when nothing waits. The buttons and the pointer Dear ImGui sees are those of the
// events handed over, not SDL's live state, which runs ahead of an event still waiting.
// A key is down only until its release comes, however slow the frames: Dear ImGui counts a key's
// time down in frame times and repeats it past its repeat delay, and SDL stamps an event with the
// time it was read, not when it happened, so neither tells how long a key was held. A key seen
// down in an earlier frame whose release waits is up from the next frame's start, before Dear
// ImGui's frame reads Tab. The frame after Dear ImGui takes a Tab, in which the field it moves to
// becomes active and drops that frame's text, takes no text. UI thread only, like every SDL event.

#include <SDL2/SDL_events.h>
#include <imgui.h>

#include <array>
#include <cstddef>
#include <functional>
#include <optional>

namespace korvo {

class SdlFrameEvents {
public:
    // This frame's events, in order: each goes to Dear ImGui's SDL back-end, then to `handle`.
    void take(const std::function<void(const SDL_Event&)>& handle);
    // The SDL back-end's and Dear ImGui's new frame, with the buttons and the pointer of the
    // events taken.
    void newFrame();
    // An event waits for the next frame, which should come without waiting for new ones.
    bool holding() const { return held_.has_value(); }

private:
    // Dear ImGui's key numbers (SDL's scancodes) run below this.
    static constexpr size_t keyCount = sizeof(ImGuiIO::KeysDown) / sizeof(ImGuiIO::KeysDown[0]);

    struct Point {
        int x = 0, y = 0;
    };

    // Follows the buttons and the pointer through an event handed over.
    void follow(const SDL_Event& event);
    // Keys seen down in an earlier frame whose release waits are up in Dear ImGui.
    void releaseKeysAlreadyUp();

    // The one event that had to wait; those after it wait in SDL's own queue, which keeps the
    // window system's messages they point to.
    std::optional<SDL_Event> held_;
    // Left, right and middle, as Dear ImGui numbers them; down as the events handed over say.
    std::array<bool, 3> buttons_{};
    std::optional<Point> pointer_; // none while the pointer is outside the window
    bool tabTaken_ = false;        // Dear ImGui took a Tab's press or repeat in the last frame
};

} // namespace korvo
