#include "ui/logic/toolbar_fit.h"

#include <algorithm>
#include <array>

namespace korvo::ui::logic {

std::span<const ToolbarButton> toolbarButtons()
{
    static constexpr std::array<ToolbarButton, 13> table = {{
        {"OUTPUTS", 90, 0, 1},
        {"SAVE", 76, 0, 4},
        {"RECALL", 76, 8, 5},
        {"PIP", 70, 0, 2},
        {"MIDI", 76, 0, 10},
        {"AUDIO", 90, 0, 7},
        {"SYNC TEST", 90, 0, 13},
        {"PTZ", 70, 0, 12},
        {"PIP MIX", 84, 0, 3},
        {"MUSIC", 76, 0, 8},
        {"LOWER 3RDS", 96, 0, 9},
        {"STREAM", 84, 0, 6},
        {"HELP", 70, 0, 11},
    }};
    return table;
}

ToolbarLayout layoutToolbar(std::span<const ToolbarItem> items, const std::vector<bool>& hidden, float gap,
                            float scale, float moreWidth)
{
    ToolbarLayout layout;
    layout.gap = gap;
    layout.scale = scale;
    layout.moreWidth = moreWidth;
    float x = 0;
    int previous = -1;
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
        const ToolbarItem& item = items[static_cast<size_t>(i)];
        if (static_cast<size_t>(i) < hidden.size() && hidden[static_cast<size_t>(i)]) {
            layout.overflow.push_back(i);
            continue;
        }
        if (previous >= 0)
            x += item.gapBefore > 0 && previous == i - 1 ? item.gapBefore : gap;
        const float width = item.scalable ? item.width * scale : item.width;
        layout.placed.push_back({i, x, width});
        x += width;
        previous = i;
    }
    if (moreWidth > 0) {
        if (previous >= 0)
            x += gap;
        layout.moreX = x;
        x += moreWidth;
    }
    layout.totalWidth = x;
    return layout;
}

ToolbarLayout fitToolbar(float available, std::span<const ToolbarItem> items, float gap, float compactGap,
                         float moreWidth, float minScale)
{
    std::vector<int> candidates;
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
        if (items[static_cast<size_t>(i)].priority > 0)
            candidates.push_back(i);
    }
    // Highest priority first; of equal ones the later item first.
    std::sort(candidates.begin(), candidates.end(), [&](int a, int b) {
        const int pa = items[static_cast<size_t>(a)].priority;
        const int pb = items[static_cast<size_t>(b)].priority;
        return pa != pb ? pa > pb : a > b;
    });

    std::vector<bool> hidden(items.size(), false);
    ToolbarLayout remembered;
    for (size_t k = 0; k <= candidates.size(); ++k) {
        if (k > 0)
            hidden[static_cast<size_t>(candidates[k - 1])] = true;
        const float more = k > 0 ? moreWidth : 0;
        for (const float tryGap : {gap, compactGap}) {
            ToolbarLayout layout = layoutToolbar(items, hidden, tryGap, 1, more);
            if (layout.totalWidth <= available)
                return layout;
        }
        const float t0 = layoutToolbar(items, hidden, compactGap, 0, more).totalWidth;
        const float t1 = layoutToolbar(items, hidden, compactGap, 1, more).totalWidth;
        if (t1 - t0 > 0.5f) {
            const float f = (available - t0) / (t1 - t0);
            if (f >= minScale)
                return layoutToolbar(items, hidden, compactGap, std::min(f, 1.0f), more);
        }
        remembered = layoutToolbar(items, hidden, compactGap, minScale, more);
    }
    return remembered;
}

} // namespace korvo::ui::logic
