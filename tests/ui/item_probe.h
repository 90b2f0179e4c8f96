#pragma once
// Finding where the window drew one of its controls, the way a person finds it: by pointing.
// Dear ImGui keeps no table of item rectangles, but it names the item under the pointer after
// every frame, and an item's id follows from the id path it was drawn under. The probe points
// along rows of a rectangle, one frame per point, until that id is the hovered one.

#include "core/uuid.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

namespace korvo::test {

// The id of a label drawn under the seed (a window's id, or an id pushed in it).
inline ImGuiID idOf(ImGuiID seed, const char* label)
{
    return ImHashStr(label, 0, seed);
}
inline ImGuiID idOf(ImGuiID seed, int n)
{
    return ImHashData(&n, sizeof(n), seed);
}
// As pushed by ui::pushUuidId.
inline ImGuiID idOf(ImGuiID seed, const Uuid& uuid)
{
    const uint64_t halves[2] = {uuid.hi, uuid.lo};
    return ImHashData(halves, sizeof(halves), seed);
}

// The window whose name is exactly this (top-level windows, sheets), or null.
inline ImGuiWindow* windowNamed(const char* name)
{
    return ImGui::FindWindowByName(name);
}

// The child window begun in parent under that id (its BeginChild label hashed in the parent).
inline ImGuiWindow* childWindow(const ImGuiWindow* parent, ImGuiID childId)
{
    if (!parent)
        return nullptr;
    for (ImGuiWindow* window : GImGui->Windows) {
        if (window->ParentWindow == parent && window->ChildId == childId)
            return window;
    }
    return nullptr;
}

// The popup open on top of the popup stack, or null.
inline ImGuiWindow* topPopup()
{
    const ImGuiContext& g = *GImGui;
    return g.OpenPopupStack.Size > 0 ? g.OpenPopupStack.back().Window : nullptr;
}

// Points along the line from one point to another, `step` pixels apart, with pointAt (which
// moves the pointer and runs a frame) until the item is hovered; answers where.
inline std::optional<ImVec2> locateItem(ImGuiID id, ImVec2 from, ImVec2 to, const std::function<void(ImVec2)>& pointAt,
                                        float step = 3)
{
    const ImVec2 d(to.x - from.x, to.y - from.y);
    const float length = std::sqrt(d.x * d.x + d.y * d.y);
    const int count = std::max(1, static_cast<int>(length / step));
    for (int i = 0; i <= count; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(count);
        const ImVec2 at(from.x + d.x * t, from.y + d.y * t);
        pointAt(at);
        if (GImGui->HoveredId == id)
            return at;
    }
    return std::nullopt;
}

} // namespace korvo::test
