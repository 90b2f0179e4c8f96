// The clock's text pictures: the full-screen card, the PIP clock's placement, the outline and the
// failures that leave the caller's picture alone. Every picture is kept as a PNG.

#include "render/render_fixture.h"
#include "show/text_rasterizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

namespace korvo::test {
namespace {

struct Box {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    bool empty() const { return right < 0; }
    int width() const { return right - left + 1; }
    double centreX() const { return (left + right + 1) / 2.0; }
};

// The box of the pixels whose byte at `channel` (0 B, 1 G, 2 R, 3 A) exceeds threshold.
Box boxOf(const io::BgraImage& picture, int channel, int threshold)
{
    Box box;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            if (picture.pixels[(static_cast<size_t>(y) * picture.width + x) * 4 + channel] > threshold) {
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.top = std::min(box.top, y);
                box.bottom = std::max(box.bottom, y);
            }
        }
    }
    return box;
}

TextRasterizer::Request request(int width, int height, bool fullScreen, double x = 0.5, double y = 0.5,
                                std::string text = "05:00")
{
    TextRasterizer::Request r;
    r.width = width;
    r.height = height;
    r.text = std::move(text);
    r.fullScreen = fullScreen;
    r.x = x;
    r.y = y;
    return r;
}

struct PlacementCase {
    const char* name;
    TextRasterizer::Request request;
    // Where the text rectangle's centre must be (±1 px); none: not checked (an edge case).
    std::optional<double> centreX;
    std::optional<double> centreY;
};

class TextRasterizerPlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(TextRasterizerPlacement, PutsTheTextWhereAsked)
{
    const PlacementCase& c = GetParam();
    TextRasterizer rasterizer;
    io::BgraImage picture;
    TextRasterizer::TextRect rect;
    ASSERT_TRUE(rasterizer.render(c.request, picture, &rect)) << "no font";
    keepPicture(std::string("clock_") + c.name, picture.pixels, picture.width, picture.height);
    ASSERT_EQ(picture.width, c.request.width);
    ASSERT_EQ(picture.height, c.request.height);
    EXPECT_EQ(picture.hasAlpha, !c.request.fullScreen);
    ASSERT_GT(rect.width, 0);

    if (c.centreX) {
        EXPECT_NEAR(rect.left + rect.width / 2, *c.centreX, 1.0);
    }
    if (c.centreY) {
        EXPECT_NEAR(rect.top + rect.height / 2, *c.centreY, 1.0);
    }
    // The rectangle stays inside the picture.
    EXPECT_GE(rect.left, -1e-9);
    EXPECT_LE(rect.left + rect.width, c.request.width + 1e-9);

    const Box ink = boxOf(picture, 2, 127);
    ASSERT_FALSE(ink.empty());
    EXPECT_NEAR(ink.centreX(), rect.left + rect.width / 2, rect.height * 0.1) << "the digits are centred in their box";
    if (c.request.fullScreen) {
        EXPECT_EQ(boxOf(picture, 3, 254).width(), picture.width) << "opaque everywhere";
        EXPECT_EQ(boxOf(picture, 3, 254).top, 0);
        EXPECT_NEAR(rect.width / picture.width, 0.92, 0.01);
        // The digits' side bearings leave their ink a little narrower than their advances.
        EXPECT_NEAR(static_cast<double>(ink.width()) / picture.width, 0.88, 0.02);
    } else {
        // Nothing is drawn away from the text: the outline reaches at most its width beyond it.
        const Box covered = boxOf(picture, 3, 0);
        const double reach = std::max(1.5, 0.06 * 0.12 * c.request.height) + 2;
        EXPECT_GE(covered.left, rect.left - reach);
        EXPECT_LE(covered.right, rect.left + rect.width + reach);
        EXPECT_GE(covered.top, rect.top - reach);
        EXPECT_LE(covered.bottom, rect.top + rect.height + reach);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextRasterizerPlacement,
    ::testing::Values(PlacementCase{"full_1080", request(1920, 1080, true), 960.0, 540.0},
                      PlacementCase{"full_2160", request(3840, 2160, true), 1920.0, 1080.0},
                      PlacementCase{"pip_1080", request(1920, 1080, false, 0.82, 0.82), 1574.4, 885.6},
                      PlacementCase{"pip_left_edge", request(1920, 1080, false, 0.0, 0.5), std::nullopt, 540.0},
                      PlacementCase{"pip_right_edge", request(1920, 1080, false, 1.0, 0.5), std::nullopt, 540.0},
                      PlacementCase{"pip_corner", request(1920, 1080, false, 1.0, 1.0), std::nullopt, std::nullopt}),
    [](const ::testing::TestParamInfo<PlacementCase>& param) { return std::string(param.param.name); });

TEST(TextRasterizer, FlushWithTheEdgesAtZeroAndOne)
{
    TextRasterizer rasterizer;
    struct Case {
        double x, y;
        double left, top; // -1: the far edge
    };
    for (const Case c : {Case{0, 0, 0, 0}, Case{1, 1, -1, -1}, Case{0, 1, 0, -1}, Case{1, 0, -1, 0}}) {
        io::BgraImage picture;
        TextRasterizer::TextRect rect;
        ASSERT_TRUE(rasterizer.render(request(1280, 720, false, c.x, c.y), picture, &rect));
        if (c.left == 0)
            EXPECT_NEAR(rect.left, 0, 1e-6) << c.x;
        else
            EXPECT_NEAR(rect.left + rect.width, 1280, 1e-6) << c.x;
        if (c.top == 0)
            EXPECT_NEAR(rect.top, 0, 1e-6) << c.y;
        else
            EXPECT_NEAR(rect.top + rect.height, 720, 1e-6) << c.y;
    }
}

TEST(TextRasterizer, PipTextIsSizedByThePictureHeight)
{
    TextRasterizer rasterizer;
    io::BgraImage picture;
    TextRasterizer::TextRect rect;
    ASSERT_TRUE(rasterizer.render(request(1920, 1080, false, 0.5, 0.5), picture, &rect));
    const TextLine line = rasterizer.measure("05:00", 0.12f * 1080);
    EXPECT_NEAR(rect.width, line.width, 0.01);
    EXPECT_NEAR(rect.height, line.height, 0.01);
}

// The outline: 1.5 px up to size 25, 6 % of the size above; measured at the left edge of the
// first digit, where the black outline starts before the white text.
TEST(TextRasterizer, OutlineWidthFollowsTheSize)
{
    TextRasterizer rasterizer;
    for (const int height : {100, 200, 1000, 2000}) {
        const double size = 0.12 * height;
        const double outline = std::max(1.5, 0.06 * size);
        io::BgraImage picture;
        ASSERT_TRUE(rasterizer.render(request(height * 2, height, false, 0.5, 0.5, "0"), picture));
        keepPicture("clock_outline_" + std::to_string(height), picture.pixels, picture.width, picture.height);
        const Box text = boxOf(picture, 2, 127);
        const Box covered = boxOf(picture, 3, 127);
        EXPECT_NEAR(text.left - covered.left, outline, 1.0) << "height " << height;
        EXPECT_NEAR(covered.right - text.right, outline, 1.0) << "height " << height;
        EXPECT_NEAR(text.top - covered.top, outline, 1.0) << "height " << height;
    }
}

TEST(TextRasterizer, ColourIsPremultipliedOverTheBlackOutline)
{
    TextRasterizer rasterizer;
    TextRasterizer::Request amber = request(640, 360, false, 0.5, 0.5, "8");
    amber.r = 1.0f;
    amber.g = 0.584f;
    amber.b = 0.0f;
    io::BgraImage picture;
    ASSERT_TRUE(rasterizer.render(amber, picture));
    int solid = 0;
    for (size_t i = 0; i < picture.pixels.size(); i += 4) {
        const uint8_t* px = &picture.pixels[i];
        ASSERT_LE(px[0], px[3]);
        ASSERT_LE(px[1], px[3]);
        ASSERT_LE(px[2], px[3]);
        if (px[2] == 255) {
            ++solid;
            EXPECT_NEAR(px[1], 149, 1);
            EXPECT_EQ(px[0], 0);
        }
    }
    EXPECT_GT(solid, 100);
}

TEST(TextRasterizer, EmptyTextOnlyClears)
{
    TextRasterizer rasterizer;
    for (const bool fullScreen : {true, false}) {
        io::BgraImage picture;
        TextRasterizer::TextRect rect{1, 2, 3, 4};
        ASSERT_TRUE(rasterizer.render(request(64, 36, fullScreen, 0.5, 0.5, ""), picture, &rect));
        EXPECT_EQ(rect.width, 0);
        EXPECT_EQ(boxOf(picture, 2, 0).empty(), true);
        EXPECT_EQ(boxOf(picture, 3, 254).empty(), !fullScreen);
    }
}

TEST(TextRasterizer, NoPictureBelowOnePixelLeavesTheOldOne)
{
    TextRasterizer rasterizer;
    for (const auto& [width, height] : {std::pair{0, 100}, std::pair{100, 0}, std::pair{-5, 10}}) {
        io::BgraImage picture{2, 1, false, std::vector<uint8_t>(8, 7)};
        EXPECT_FALSE(rasterizer.render(request(width, height, true), picture));
        EXPECT_EQ(picture.width, 2);
        EXPECT_EQ(picture.pixels, std::vector<uint8_t>(8, 7));
    }
}

} // namespace
} // namespace korvo::test
