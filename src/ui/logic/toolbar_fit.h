#pragma once
// How the toolbar's buttons fit the window: first a tighter gap, then narrower buttons, and only
// then do buttons move into a More menu, the least needed first. Pure functions; UI thread.

#include <span>
#include <string_view>
#include <vector>

namespace korvo::ui::logic {

// One button of the toolbar table, in points.
struct ToolbarButton {
    std::string_view label;
    float width = 0;
    float gapBefore = 0; // 0: the fitting's gap
    int priority = 0;    // the higher, the earlier it moves into the More menu
};

// The thirteen buttons in toolbar order.
std::span<const ToolbarButton> toolbarButtons();

// What the fitting works on, one per toolbar element from left to right, in pixels.
struct ToolbarItem {
    float width = 0;
    float gapBefore = 0; // used when above 0 and the item directly follows the previous visible one
    int priority = 0;    // only items above 0 may move into the More menu
    bool scalable = false;
};

struct ToolbarPlacement {
    int index = 0;
    float x = 0; // from the toolbar group's left
    float width = 0;
};

struct ToolbarLayout {
    float gap = 0;
    float scale = 1; // applied to scalable items
    std::vector<ToolbarPlacement> placed;
    std::vector<int> overflow; // indices moved into the More menu, in item order
    float moreX = 0;           // 0 when there is no More button
    float moreWidth = 0;
    float totalWidth = 0;
};

// Lays the visible items out left to right; hidden holds one flag per item. A More width above 0
// adds the More button after them.
ToolbarLayout layoutToolbar(std::span<const ToolbarItem> items, const std::vector<bool>& hidden, float gap,
                            float scale, float moreWidth);
// The first layout that fits: normal gap, compact gap, shrunk buttons, then buttons moved into the
// More menu one by one. When nothing fits, every movable button is in the menu at the minimum
// scale, wider than available though it is.
ToolbarLayout fitToolbar(float available, std::span<const ToolbarItem> items, float gap, float compactGap,
                         float moreWidth, float minScale);

} // namespace korvo::ui::logic
