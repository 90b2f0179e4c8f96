// Fitting the toolbar's thirteen buttons into narrower and narrower windows.

#include "ui/logic/toolbar_fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace korvo::ui::logic {
namespace {

constexpr float gap = 8, compactGap = 4, moreWidth = 60, minScale = 0.8f;

std::vector<ToolbarItem> tableItems()
{
    std::vector<ToolbarItem> items;
    for (const ToolbarButton& button : toolbarButtons())
        items.push_back({button.width, button.gapBefore, button.priority, true});
    return items;
}

float placedX(const ToolbarLayout& layout, int index)
{
    for (const ToolbarPlacement& p : layout.placed) {
        if (p.index == index)
            return p.x;
    }
    return -1;
}

// The table's buttons are 1048 points wide; eleven gaps and RECALL's own 8 join them.
constexpr float buttonsWidth = 1048;
constexpr float normalWidth = buttonsWidth + 11 * gap + 8;
constexpr float compactWidth = buttonsWidth + 11 * compactGap + 8;

TEST(ToolbarFitTest, RoomForEverythingKeepsTheNormalGapAndFullWidths)
{
    const auto items = tableItems();
    const ToolbarLayout layout = fitToolbar(normalWidth, items, gap, compactGap, moreWidth, minScale);
    EXPECT_EQ(layout.gap, gap);
    EXPECT_EQ(layout.scale, 1);
    EXPECT_TRUE(layout.overflow.empty());
    EXPECT_EQ(layout.moreWidth, 0);
    EXPECT_FLOAT_EQ(layout.totalWidth, normalWidth);
    EXPECT_FLOAT_EQ(placedX(layout, 2), 90 + gap + 76 + 8) << "RECALL keeps its own gap after SAVE";
}

TEST(ToolbarFitTest, TheCompactGapComesBeforeAnyButtonShrinks)
{
    const auto items = tableItems();
    const ToolbarLayout compact = fitToolbar(normalWidth - 1, items, gap, compactGap, moreWidth, minScale);
    EXPECT_EQ(compact.gap, compactGap);
    EXPECT_EQ(compact.scale, 1);

    const ToolbarLayout shrunk = fitToolbar(compactWidth - 100, items, gap, compactGap, moreWidth, minScale);
    EXPECT_TRUE(shrunk.overflow.empty());
    EXPECT_LT(shrunk.scale, 1);
    EXPECT_GE(shrunk.scale, minScale);
    EXPECT_NEAR(shrunk.totalWidth, compactWidth - 100, 1e-3);
}

TEST(ToolbarFitTest, ButtonsMoveIntoTheMenuInPriorityOrder)
{
    const auto items = tableItems();
    std::vector<std::string> order;
    for (float available = compactWidth; available > 0 && order.size() < items.size(); available -= 2) {
        const ToolbarLayout layout = fitToolbar(available, items, gap, compactGap, moreWidth, minScale);
        for (const int index : layout.overflow) {
            const std::string label(toolbarButtons()[static_cast<size_t>(index)].label);
            if (std::find(order.begin(), order.end(), label) == order.end())
                order.push_back(label);
        }
        if (!layout.overflow.empty()) {
            EXPECT_EQ(layout.moreWidth, moreWidth);
            EXPECT_EQ(layout.moreX, layout.placed.empty() ? 0 : layout.placed.back().x + layout.placed.back().width + layout.gap);
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"SYNC TEST", "PTZ", "HELP", "MIDI", "LOWER 3RDS", "MUSIC", "AUDIO",
                                               "STREAM", "RECALL", "SAVE", "PIP MIX", "PIP", "OUTPUTS"}));
}

TEST(ToolbarFitTest, RecallUsesTheNormalGapOnceSaveIsHidden)
{
    const auto items = tableItems();
    std::vector<bool> hidden(items.size(), false);
    hidden[1] = true;
    const ToolbarLayout layout = layoutToolbar(items, hidden, gap, 1, 0);
    EXPECT_FLOAT_EQ(placedX(layout, 2), 90 + gap);
    EXPECT_EQ(layout.overflow, std::vector<int>{1});
}

TEST(ToolbarFitTest, NothingFitsGivesEveryMovableItemInTheMenuAtTheMinimumScale)
{
    std::vector<ToolbarItem> items = {{100, 0, 0, false}, {80, 0, 2, true}, {80, 0, 1, true}, {50, 0, -1, true}};
    const ToolbarLayout layout = fitToolbar(10, items, gap, compactGap, moreWidth, minScale);
    EXPECT_EQ(layout.overflow, (std::vector<int>{1, 2}));
    EXPECT_EQ(layout.scale, minScale);
    ASSERT_EQ(layout.placed.size(), 2u);
    EXPECT_FLOAT_EQ(layout.placed[0].width, 100) << "a fixed item keeps its width";
    EXPECT_FLOAT_EQ(layout.placed[1].width, 50 * minScale);
    EXPECT_GT(layout.totalWidth, 10);
}

TEST(ToolbarFitTest, ScaleZeroLeavesOnlyFixedItemsAndGaps)
{
    std::vector<ToolbarItem> items = {{100, 0, 0, false}, {80, 0, 1, true}};
    const ToolbarLayout layout = layoutToolbar(items, {}, gap, 0, 0);
    EXPECT_FLOAT_EQ(layout.placed[1].width, 0);
    EXPECT_FLOAT_EQ(layout.totalWidth, 100 + gap);
}

} // namespace
} // namespace korvo::ui::logic
