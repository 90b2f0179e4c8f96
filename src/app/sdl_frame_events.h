#pragma once
// SDL's events handed to Dear ImGui a frame at a time. Dear ImGui 1.86 reads keys as states once
// a frame, so a key that went down and up between two frames would never be seen down: a key's
// second change in one frame waits, with every event after it, for the next frame (as later Dear
// ImGui versions do with their input queue). Frames take everything when nothing waits. UI
// thread only, like every SDL event.

#include <SDL2/SDL_events.h>

#include <functional>
#include <optional>

namespace korvo {

class SdlFrameEvents {
public:
    // This frame's events, in order: each goes to Dear ImGui's SDL back-end, then to `handle`.
    void take(const std::function<void(const SDL_Event&)>& handle);
    // An event waits for the next frame, which should come without waiting for new ones.
    bool holding() const { return held_.has_value(); }

private:
    // The one event that had to wait; those after it wait in SDL's own queue, which keeps the
    // window system's messages they point to.
    std::optional<SDL_Event> held_;
};

} // namespace korvo
