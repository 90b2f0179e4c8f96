// The fonts, the theme and the widget layer in a Dear ImGui context without a window.

#include "ui/theme.h"
#include "ui/widgets.h"

#include "imgui_frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace korvo::ui {
namespace {

using test::ImGuiFrame;

TEST(ThemeTest, ScalesNotAboveATenthCountAsOne)
{
    ImGuiFrame frame;
    struct Case {
        float given;
        float used;
    };
    for (const Case& c : {Case{0, 1}, Case{-1, 1}, Case{0.1f, 1}, Case{0.11f, 0.11f}, Case{1.5f, 1.5f}}) {
        SCOPED_TRACE(c.given);
        buildFonts(c.given);
        EXPECT_FLOAT_EQ(uiScale(), c.used);
    }
}

TEST(ThemeTest, HairlinesAreTheScaleRoundedAndAtLeastOnePixel)
{
    ImGuiFrame frame;
    for (const auto& [scale, width] : std::map<float, float>{{1.0f, 1}, {1.25f, 1}, {1.5f, 2}, {2.0f, 2}}) {
        applyTheme(scale);
        buildFonts(scale);
        EXPECT_EQ(pixel(), width) << "scale " << scale;
    }
}

TEST(ThemeTest, SizesWithoutTheirOwnFontTakeTheNearestTheLargerOnATie)
{
    ImGuiFrame frame;
    ASSERT_TRUE(buildFonts(1)) << "Noto Sans and DejaVu Sans Mono are installed by scripts/setup";
    EXPECT_EQ(font(regular, 14), font(regular, 15));
    EXPECT_NE(font(regular, 15), font(regular, 13));
    EXPECT_EQ(font(regular, 14.4f), font(regular, 14));
    EXPECT_EQ(font(regular, 100), font(regular, 18));
    EXPECT_EQ(font(regular, -3), font(regular, 8));
    EXPECT_EQ(font(italic, 28), font(italic, 12));
    EXPECT_EQ(font(title, 14), font(title, 15));
    EXPECT_EQ(ImGui::GetIO().FontDefault, font(regular, 13));
    EXPECT_EQ(font(icons, 12), font(regular, 12)) << "icons are drawn, so their face borrows the text";
}

TEST(ThemeTest, FontsAreSizedByTheirEm)
{
    ImGuiFrame frame;
    buildFonts(1.5f);
    const float ratio = fontEmRatio(systemFontData(regular));
    EXPECT_GT(ratio, 1.0f);
    EXPECT_FLOAT_EQ(font(regular, 13)->FontSize, 20 * ratio) << "round(13 x 1.5) is 20";
    EXPECT_FLOAT_EQ(font(mono, 10)->FontSize, 15 * fontEmRatio(systemFontData(mono)));
}

// A TrueType table directory with the two tables the ratio reads.
std::vector<uint8_t> fakeFont(int unitsPerEm, int ascender, int descender, bool withHhea = true)
{
    std::vector<uint8_t> data(12 + 2 * 16 + 54 + 36, 0);
    const auto put16 = [&](size_t at, int v) {
        data[at] = static_cast<uint8_t>((v >> 8) & 0xFF);
        data[at + 1] = static_cast<uint8_t>(v & 0xFF);
    };
    const auto put32 = [&](size_t at, uint32_t v) {
        put16(at, static_cast<int>(v >> 16));
        put16(at + 2, static_cast<int>(v & 0xFFFF));
    };
    put16(4, withHhea ? 2 : 1);
    const size_t head = 12 + 32, hhea = head + 54;
    std::copy_n("head", 4, data.begin() + 12);
    put32(12 + 8, head);
    std::copy_n(withHhea ? "hhea" : "xxxx", 4, data.begin() + 28);
    put32(28 + 8, hhea);
    put16(head + 18, unitsPerEm);
    put16(hhea + 4, ascender);
    put16(hhea + 6, descender);
    return data;
}

TEST(ThemeTest, EmRatioReadsTheFontsOwnMetricsOrFallsBackToOne)
{
    EXPECT_FLOAT_EQ(fontEmRatio(fakeFont(1000, 1011, -353)), 1.364f);
    EXPECT_FLOAT_EQ(fontEmRatio(fakeFont(0, 1011, -353)), 1.0f);
    EXPECT_FLOAT_EQ(fontEmRatio(fakeFont(1000, 1011, -353, false)), 1.0f);
    EXPECT_FLOAT_EQ(fontEmRatio({0, 1, 0}), 1.0f);
    std::vector<uint8_t> cut = fakeFont(1000, 1011, -353);
    cut.resize(60);
    EXPECT_FLOAT_EQ(fontEmRatio(cut), 1.0f) << "tables past the end are not read";
    // Offsets that wrap round past 4 GiB back into the file when added to in 32 bits.
    for (const auto& [entry, offset] : {std::pair{12 + 8, 0xFFFFFFEDu}, std::pair{28 + 8, 0xFFFFFFFAu}}) {
        std::vector<uint8_t> wrapped = fakeFont(1000, 1011, -353);
        for (int i = 0; i < 4; ++i)
            wrapped[static_cast<size_t>(entry + i)] = static_cast<uint8_t>(offset >> (24 - 8 * i));
        EXPECT_FLOAT_EQ(fontEmRatio(wrapped), 1.0f) << "table offset " << offset;
    }
}

TEST(ThemeTest, ThemeLengthsScaleAndColoursDoNot)
{
    ImGuiFrame frame;
    applyTheme(2);
    const ImGuiStyle& style = ImGui::GetStyle();
    EXPECT_EQ(style.WindowPadding.x, 32);
    EXPECT_EQ(style.FrameRounding, 8);
    EXPECT_EQ(style.Colors[ImGuiCol_Text].x, palette::mutedText.x);
    EXPECT_EQ(style.Colors[ImGuiCol_TextDisabled].w, 0.35f);
    EXPECT_EQ(style.Colors[ImGuiCol_CheckMark].y, palette::accentGreen.y);
}

TEST(WidgetsTest, FitAspectCentresOnWholePixels)
{
    const ImRect fitted = fitAspect(ImRect(10, 20, 410, 120), 16.0f / 9);
    EXPECT_FLOAT_EQ(fitted.GetWidth(), 177);
    EXPECT_FLOAT_EQ(fitted.GetHeight(), 100);
    EXPECT_FLOAT_EQ(fitted.Min.x, 10 + 111);
    EXPECT_FLOAT_EQ(fitted.Min.y, 20);
    const ImRect empty(5, 5, 5, 50);
    EXPECT_EQ(fitAspect(empty, 2).Max.y, empty.Max.y);
}

TEST(WidgetsTest, SliderValueTexts)
{
    EXPECT_EQ(sliderValueText(0, "fade"), "Cut");
    EXPECT_EQ(sliderValueText(-1, "fade"), "Cut");
    EXPECT_EQ(sliderValueText(2.5, "fade"), "2.5s");
    EXPECT_EQ(sliderValueText(2.5, "fade %.0f"), "fade 2");
    EXPECT_EQ(sliderValueText(0.333, nullptr), "0.33");
}

// The vertices a drawing adds to the test window's draw list in one frame.
std::vector<ImDrawVert> drawnVertices(ImGuiFrame& frame, const std::function<void(ImDrawList*)>& draw)
{
    std::vector<ImDrawVert> vertices;
    frame.run([&] {
        ImDrawList* list = ImGui::GetWindowDrawList();
        const int first = list->VtxBuffer.Size;
        draw(list);
        vertices.assign(list->VtxBuffer.begin() + first, list->VtxBuffer.end());
    });
    return vertices;
}

// The colour of every meter segment, by where its vertices lie.
std::vector<ImU32> segmentColours(ImGuiFrame& frame, float level)
{
    // 10 segments of 10 pixels with 2-pixel gaps.
    const auto vertices = drawnVertices(frame, [&](ImDrawList* list) { drawMeter(list, ImRect(0, 0, 118, 8), level, 10, false); });
    std::vector<ImU32> colours(10, 0);
    for (const ImDrawVert& v : vertices) {
        const int segment = static_cast<int>(std::floor(v.pos.x / 12));
        if (segment >= 0 && segment < 10 && v.pos.x - 12.0f * static_cast<float>(segment) <= 10)
            colours[static_cast<size_t>(segment)] = v.col;
    }
    return colours;
}

TEST(WidgetsTest, MeterLightsSegmentsUpToTheLevelInGreenAmberAndRed)
{
    ImGuiFrame frame;
    const std::vector<ImU32> colours = segmentColours(frame, 0.7f);
    for (size_t i = 0; i < 10; ++i) {
        SCOPED_TRACE(testing::Message() << "segment " << i + 1);
        const ImVec4& hue = i >= 8 ? palette::recordRed : i >= 6 ? palette::amber : palette::accentGreen;
        EXPECT_EQ(colours[i], colour(hue, i < 7 ? 1.0f : 0.15f));
    }
}

TEST(WidgetsTest, DashedOutlineStaysOnItsRectangleAndSkipsBadOnes)
{
    ImGuiFrame frame;
    // A rounded rectangle whose path outgrows its first storage.
    const auto vertices = drawnVertices(frame, [](ImDrawList* list) {
        dashedRect(list, ImRect(10, 10, 150, 100), IM_COL32_WHITE, 4, 8, 1);
    });
    ASSERT_FALSE(vertices.empty());
    // The path runs half a pixel inside; a 1-pixel line and its anti-aliased fringe reach 1.5 out.
    for (const ImDrawVert& v : vertices) {
        EXPECT_GE(v.pos.x, 8.5f);
        EXPECT_LE(v.pos.x, 151.5f);
        EXPECT_GE(v.pos.y, 8.5f);
        EXPECT_LE(v.pos.y, 101.5f);
    }
    EXPECT_TRUE(drawnVertices(frame, [](ImDrawList* list) {
                    dashedRect(list, ImRect(0, 0, NAN, 10), IM_COL32_WHITE, 4, 0, 1);
                    dashedRect(list, ImRect(0, 0, 200000, 10), IM_COL32_WHITE, 4, 0, 1);
                }).empty());
}

TEST(WidgetsTest, FittedTextTooNarrowForTheEllipsisDrawsOnlyTheEllipsis)
{
    ImGuiFrame frame;
    for (const float alignment : {0.0f, 1.0f}) {
        const auto vertices = drawnVertices(frame, [&](ImDrawList* list) {
            drawFittedText(list, font(regular, 13), ImVec2(10.5f, 0), 11.5f, IM_COL32_WHITE, "Stage wide", alignment);
        });
        ASSERT_EQ(vertices.size(), 4u) << "one glyph";
        EXPECT_NEAR(vertices[0].pos.x, 10 + font(regular, 13)->FindGlyph(0x2026)->X0, 1e-3);
    }
}

TEST(WidgetsTest, SegmentedAnswersOnlyForANewSelection)
{
    ImGuiFrame frame;
    const char* labels[] = {"HD", "4K", "2 x 4K"};
    int selected = 0;
    const auto body = [&] { return segmented("##canvas", labels, 3, selected, 300, nullptr); };
    // The window's content starts at its padding; the segments are 100 pixels wide.
    const ImVec2 origin = ImGui::GetStyle().WindowPadding;
    EXPECT_FALSE(frame.click(ImVec2(origin.x + 50, origin.y + 5), body)) << "the selected segment";
    EXPECT_TRUE(frame.click(ImVec2(origin.x + 150, origin.y + 5), body));
    EXPECT_EQ(selected, 1);

    const unsigned char off[] = {0, 0, 1};
    EXPECT_FALSE(frame.click(ImVec2(origin.x + 250, origin.y + 5),
                             [&] { return segmented("##canvas", labels, 3, selected, 300, off); }));
    EXPECT_EQ(selected, 1);
    EXPECT_FALSE(frame.click(origin, [&] { return segmented("##none", labels, 0, selected, 300, nullptr); }));
}

TEST(WidgetsTest, DisabledControlsNeverAnswer)
{
    ImGuiFrame frame;
    const ImVec2 inside(ImGui::GetStyle().WindowPadding.x + 5, ImGui::GetStyle().WindowPadding.y + 5);
    EXPECT_TRUE(frame.click(inside, [] { return button("CUT##main", 90, true, false, 35); }));
    EXPECT_FALSE(frame.click(inside, [] { return button("CUT##main", 90, true, true, 35); }));
    bool on = false;
    EXPECT_FALSE(frame.click(inside, [&] { return switchButton("##sw", on, true); }));
    EXPECT_FALSE(on);
    EXPECT_TRUE(frame.click(inside, [&] { return switchButton("##sw", on, false); }));
    EXPECT_TRUE(on);
}

TEST(WidgetsTest, ASliderWithNoRangeWritesItsMinimum)
{
    ImGuiFrame frame;
    double value = 3;
    const ImVec2 inside(ImGui::GetStyle().WindowPadding.x + 150, ImGui::GetStyle().WindowPadding.y + 5);
    frame.click(inside, [&] { return slider("##s", value, 1, 1, 200); });
    EXPECT_EQ(value, 1);
    double level = 0;
    frame.click(inside, [&] { return slider("##t", level, 0, 10, 200); });
    EXPECT_NEAR(level, 10 * (150 - 6.5) / (200 - 13), 0.01);
}

} // namespace
} // namespace korvo::ui
