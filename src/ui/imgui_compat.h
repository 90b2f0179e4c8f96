#pragma once
// What the interface needs from Dear ImGui that Debian's 1.86 lacks, in one place: named keys
// (1.86 only knows the keys of its navigation map, read here by the SDL back-end's scancodes),
// tooltip delays, items that later items may overlap, child windows as tall as their content,
// and whether a text field or a window has the keyboard. UI thread, inside a frame.

#include <SDL2/SDL_scancode.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>

namespace korvo::ui::compat {

// The keys the window's shortcuts and alerts read.
enum class Key : int {
    escape = SDL_SCANCODE_ESCAPE,
    enter = SDL_SCANCODE_RETURN,
    keypadEnter = SDL_SCANCODE_KP_ENTER,
    f1 = SDL_SCANCODE_F1,
    f11 = SDL_SCANCODE_F11,
    slash = SDL_SCANCODE_SLASH,
    n = SDL_SCANCODE_N,
    o = SDL_SCANCODE_O,
    s = SDL_SCANCODE_S,
};

// Pressed this frame, key repeat left out.
inline bool keyPressed(Key key)
{
    return ImGui::IsKeyPressed(static_cast<int>(key), false);
}

// The key's press this frame is spent: nothing that reads it later in the frame, Dear ImGui's own
// widgets included, sees it pressed, so one stroke acts once. It stays down, and is no press in
// the next frame either.
inline void spendKeyPress(Key key)
{
    float& downFor = ImGui::GetIO().KeysDownDuration[static_cast<int>(key)];
    if (downFor == 0.0f)
        downFor = FLT_MIN;
}

// A text field has the keyboard now. io.WantTextInput tells it a frame late: a field that Enter
// has just closed would still take the next frame's shortcut for typing.
inline bool textFieldHasKeyboard()
{
    const ImGuiID active = ImGui::GetActiveID();
    return active != 0 && ImGui::GetInputTextState(active) != nullptr;
}

// The current window or one of its children has the keyboard, not a popup standing over it.
inline bool windowHasKeyboard()
{
    return ImGui::IsWindowFocused(ImGuiFocusedFlags_ChildWindows | ImGuiFocusedFlags_NoPopupHierarchy);
}

// How long the pointer rests on an item before its tooltip shows, in seconds.
constexpr float tooltipDelay = 0.5f;

// The item just submitted is hovered and has rested under the pointer for the tooltip delay
// (disabled items count). Only one item is hovered at a time, so one record of it is enough.
inline bool itemHoveredForTooltip()
{
    struct Rest {
        ImGuiID id = 0;
        int lastFrame = -2;
        double since = 0;
    };
    static Rest rest;
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        return false;
    const ImGuiContext& g = *GImGui;
    const ImGuiID id = g.LastItemData.ID;
    if (id != rest.id || g.FrameCount > rest.lastFrame + 1) {
        rest.id = id;
        rest.since = g.Time;
    }
    rest.lastFrame = g.FrameCount;
    return g.Time - rest.since >= tooltipDelay;
}

// An invisible button that items submitted after it may cover and take clicks from.
inline bool invisibleButtonUnderOthers(const char* id, const ImVec2& size)
{
    const bool pressed = ImGui::InvisibleButton(id, size, ImGuiButtonFlags_AllowItemOverlap);
    ImGui::SetItemAllowOverlap();
    return pressed;
}

// A child window as wide as the available width and as tall as its content, up to the maximum
// height (pixels), scrolling beyond it. 1.86 cannot size a child by what it holds in the same
// frame, so the height is the content of the child's last frame: a child settles on its second
// frame. A child that was scrolled or clipped out of sight submitted nothing, so it keeps the
// height it last had in sight. The caller ends it with ImGui::EndChild whatever this answers.
inline bool beginChildFittingContent(const char* id, float maximumHeight, ImGuiWindowFlags flags)
{
    ImGuiWindow* parent = ImGui::GetCurrentWindow();
    const ImGuiID key = parent->GetID(id);
    const ImGuiID heightKey = ImHashStr("height", 0, key);
    ImGuiStorage* storage = ImGui::GetStateStorage();
    // The child's own window id and its height, remembered under the caller's id.
    const auto childId = static_cast<ImGuiID>(storage->GetInt(key, 0));
    float height = storage->GetFloat(heightKey, 1);
    const ImGuiWindow* child = childId ? ImGui::FindWindowByID(childId) : nullptr;
    if (child && !child->SkipItems) {
        const float padding = (flags & ImGuiWindowFlags_AlwaysUseWindowPadding) ? child->WindowPadding.y : 0;
        height = std::max(1.0f, child->DC.CursorMaxPos.y - child->DC.CursorStartPos.y + 2 * padding);
        storage->SetFloat(heightKey, height);
    }
    const bool visible = ImGui::BeginChild(id, ImVec2(0, std::min(height, maximumHeight)), false, flags);
    storage->SetInt(key, static_cast<int>(ImGui::GetCurrentWindow()->ID));
    return visible;
}

} // namespace korvo::ui::compat
