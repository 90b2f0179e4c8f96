#include "app/sdl_frame_events.h"

#include <backends/imgui_impl_sdl.h>
#include <imgui.h>

#include <bitset>
#include <utility>

namespace korvo {
namespace {

bool isKey(const SDL_Event& event)
{
    return event.type == SDL_KEYDOWN || event.type == SDL_KEYUP;
}

// The back-end takes the modifiers from SDL's state when the event is handed over, which is
// already that of the last event queued: the event's own modifiers are the ones held with it.
void feed(const SDL_Event& event)
{
    ImGui_ImplSDL2_ProcessEvent(&event);
    if (!isKey(event))
        return;
    ImGuiIO& io = ImGui::GetIO();
    const Uint16 mod = event.key.keysym.mod;
    io.KeyShift = (mod & KMOD_SHIFT) != 0;
    io.KeyCtrl = (mod & KMOD_CTRL) != 0;
    io.KeyAlt = (mod & KMOD_ALT) != 0;
    io.KeySuper = (mod & KMOD_GUI) != 0;
}

} // namespace

void SdlFrameEvents::take(const std::function<void(const SDL_Event&)>& handle)
{
    constexpr size_t keyCount = sizeof(ImGuiIO::KeysDown) / sizeof(ImGuiIO::KeysDown[0]);
    std::bitset<keyCount> changed; // keys that went down or up this frame
    const auto deliver = [&](const SDL_Event& event) {
        feed(event);
        handle(event);
    };
    const auto secondChange = [&](const SDL_Event& event) {
        if (!isKey(event))
            return false;
        const auto key = static_cast<size_t>(event.key.keysym.scancode);
        if (key >= keyCount || ImGui::GetIO().KeysDown[key] == (event.type == SDL_KEYDOWN))
            return false; // a key's repeat changes nothing
        if (changed[key])
            return true;
        changed[key] = true;
        return false;
    };
    if (held_) {
        const SDL_Event event = *std::exchange(held_, std::nullopt);
        secondChange(event);
        deliver(event);
    }
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (secondChange(event)) {
            held_ = event;
            return;
        }
        deliver(event);
    }
}

} // namespace korvo
