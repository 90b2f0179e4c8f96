#include "app/sdl_frame_events.h"

#include <backends/imgui_impl_sdl.h>
#include <imgui.h>

#include <bitset>
#include <cfloat>
#include <utility>

namespace korvo {
namespace {

bool isKey(const SDL_Event& event)
{
    return event.type == SDL_KEYDOWN || event.type == SDL_KEYUP;
}

// Dear ImGui's number for a button the SDL back-end reports (left, right, middle); -1 for any
// other event.
int imguiButton(const SDL_Event& event)
{
    if (event.type != SDL_MOUSEBUTTONDOWN && event.type != SDL_MOUSEBUTTONUP)
        return -1;
    switch (event.button.button) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    default: return -1;
    }
}

bool isRepeat(const SDL_Event& event)
{
    return event.type == SDL_KEYDOWN && event.key.repeat != 0;
}

// The back-end takes the modifiers from SDL's state when the event is handed over, which is
// already that of the last event queued: the event's own modifiers are the ones held with it.
// SDL's key repeats are not handed over: Dear ImGui repeats a held key by itself, and a repeat
// would press again a key let go ahead of its release.
void feed(const SDL_Event& event)
{
    if (isRepeat(event))
        return;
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
    std::bitset<keyCount> keysChanged; // keys that went down or up this frame
    std::bitset<3> buttonsChanged;     // the same for the buttons
    bool typed = false;                // text was handed over this frame
    // A field that Tab moved to becomes active this frame. A Tab held down keeps text waiting
    // until its release comes, which lets it go at the next frame's start.
    const bool textWaits = std::exchange(tabTaken_, false);
    const auto deliver = [&](const SDL_Event& event) {
        feed(event);
        follow(event);
        handle(event);
    };
    const auto waits = [&](const SDL_Event& event) {
        if (isKey(event)) {
            const auto key = static_cast<size_t>(event.key.keysym.scancode);
            if (key >= keyCount || isRepeat(event) || ImGui::GetIO().KeysDown[key] == (event.type == SDL_KEYDOWN))
                return false; // a key's repeat, or a release taken ahead, changes nothing
            if (keysChanged[key] || typed)
                return true;
            keysChanged[key] = true;
            return false;
        }
        if (event.type == SDL_TEXTINPUT) {
            if (textWaits || keysChanged.any())
                return true;
            typed = true;
            return false;
        }
        if (const int button = imguiButton(event); button >= 0) {
            const auto index = static_cast<size_t>(button);
            if (buttons_[index] == (event.type == SDL_MOUSEBUTTONDOWN))
                return false;
            if (buttonsChanged[index])
                return true;
            buttonsChanged[index] = true;
            return false;
        }
        return event.type == SDL_MOUSEMOTION && buttonsChanged.any();
    };
    if (held_) {
        if (waits(*held_)) // text waiting out the frame after a Tab
            return;
        deliver(*std::exchange(held_, std::nullopt));
    }
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (waits(event)) {
            held_ = event;
            return;
        }
        deliver(event);
    }
}

void SdlFrameEvents::follow(const SDL_Event& event)
{
    if (event.type == SDL_MOUSEMOTION) {
        pointer_ = Point{event.motion.x, event.motion.y};
    } else if (const int button = imguiButton(event); button >= 0) {
        buttons_[static_cast<size_t>(button)] = event.type == SDL_MOUSEBUTTONDOWN;
        pointer_ = Point{event.button.x, event.button.y};
    } else if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_LEAVE) {
        pointer_.reset();
    }
}

void SdlFrameEvents::newFrame()
{
    ImGui_ImplSDL2_NewFrame();
    ImGuiIO& io = ImGui::GetIO();
    for (size_t button = 0; button < buttons_.size(); ++button)
        io.MouseDown[button] = buttons_[button];
    io.MousePos = pointer_ ? ImVec2(static_cast<float>(pointer_->x), static_cast<float>(pointer_->y))
                           : ImVec2(-FLT_MAX, -FLT_MAX);
    releaseKeysAlreadyUp();
    ImGui::NewFrame();
    tabTaken_ = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Tab));
}

void SdlFrameEvents::releaseKeysAlreadyUp()
{
    ImGuiIO& io = ImGui::GetIO();
    const auto release = [&](const SDL_Event& event) {
        const auto key = static_cast<size_t>(event.key.keysym.scancode);
        // Down when the last frame started: its press has been seen.
        if (event.type == SDL_KEYUP && key < keyCount && io.KeysDown[key] && io.KeysDownDuration[key] >= 0.0f)
            io.KeysDown[key] = false;
    };
    if (held_)
        release(*held_);
    SDL_PumpEvents(); // the releases made until now
    std::array<SDL_Event, 64> waiting;
    const int count =
        SDL_PeepEvents(waiting.data(), static_cast<int>(waiting.size()), SDL_PEEKEVENT, SDL_KEYUP, SDL_KEYUP);
    for (int i = 0; i < count; ++i)
        release(waiting[static_cast<size_t>(i)]);
}

} // namespace korvo
