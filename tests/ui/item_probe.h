#pragma once
// Finding where the window drew one of its controls, the way a person finds it: by pointing.
// Dear ImGui keeps no table of item rectangles, but it names the item under the pointer after
// every frame, and an item's id follows from the id path it was drawn under. The probe points
// along rows of a rectangle, one frame per point, until that id is the hovered one.

#include "core/uuid.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <initializer_list>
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

// Points across the rectangle, rows `step` pixels apart at each x fraction, with pointAt (which
// moves the pointer and runs a frame) until the item is hovered; answers where.
inline std::optional<ImVec2> locateItem(ImGuiID id, const ImRect& area, const std::function<void(ImVec2)>& pointAt,
                                        std::initializer_list<float> xFractions = {0.5f}, float step = 3)
{
    for (float y = area.Min.y + 1; y < area.Max.y; y += step) {
        for (const float fraction : xFractions) {
            const ImVec2 at(area.Min.x + area.GetWidth() * fraction, y);
            pointAt(at);
            if (GImGui->HoveredId == id)
                return at;
        }
    }
    return std::nullopt;
}

} // namespace korvo::test
