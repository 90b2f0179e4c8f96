// The multiviewer (PREVIEW, PROGRAM and a grid of labelled inputs framed in their tally colours)
// and the sync test's flashing card, probed where their layout puts them. Pictures are kept as
// PNG files in the build folder.

#include "compositor_fixture.h"
#include "render/geometry.h"
#include "render_fixture.h"

#include <fmt/format.h>

#include <cmath>

namespace korvo::test {
namespace {

const std::array<int, 4> programRed{219, 51, 61, 255};
const std::array<int, 4> previewGreen{28, 198, 138, 255};
const std::array<int, 4> otherGrey{77, 77, 77, 255};
const std::array<int, 4> emptyGrey{38, 38, 38, 255};

Rect onPixels(const Rect& r)
{
    const double x0 = std::round(r.x);
    const double y0 = std::round(r.y);
    return {x0, y0, std::round(r.right()) - x0, std::round(r.bottom()) - y0};
}

class MultiviewerTest : public CompositorTest {
protected:
    static constexpr int output = 3;

    OutputContent multiviewer() const
    {
        OutputContent content;
        content.kind = ContentKind::multiviewer;
        content.outputNumber = output;
        return content;
    }

    // Where the multiviewer of that size and tile count puts its pictures.
    static MultiviewerLayout layoutOf(int width, int height, int tiles)
    {
        return multiviewerLayout(width, height, tiles, 16.0 / 9.0, height / 1080.0);
    }

    // The tile's frame, one pixel outside its picture's left edge half-way down: the line is 2s
    // wide and centred on the edge, so that pixel is covered by s (at most 1), over black.
    static ::testing::AssertionResult framed(const Picture& picture, const Rect& tile, std::array<int, 4> colour,
                                             double scale = 1)
    {
        const Rect p = onPixels(tile);
        const double cover = std::min(scale, 1.0);
        for (size_t c = 0; c < 3; ++c)
            colour[c] = static_cast<int>(std::lround(colour[c] * cover));
        return pixelNear(picture, static_cast<int>(p.x) - 1, static_cast<int>(p.y + p.height / 2), colour, 3);
    }

    // The picture's colour a third of the way in, clear of the label.
    static ::testing::AssertionResult shows(const Picture& picture, const Rect& tile, std::array<int, 4> colour)
    {
        const Rect p = onPixels(tile);
        return pixelNear(picture, static_cast<int>(p.x + p.width * 2 / 3), static_cast<int>(p.y + p.height / 3),
                         colour, 3);
    }

    // The label's box lies in the bottom-left corner: dimmed picture with white text in it.
    static ::testing::AssertionResult labelled(const Picture& picture, const Rect& tile, double scale)
    {
        const Rect p = onPixels(tile);
        int bright = 0;
        const int left = static_cast<int>(p.x + 4 * scale);
        const int bottom = static_cast<int>(p.bottom() - 4 * scale);
        for (int y = bottom - static_cast<int>(20 * scale); y < bottom; ++y)
            for (int x = left; x < left + static_cast<int>(40 * scale); ++x)
                bright += picture.at(x, y)[0] > 200 && picture.at(x, y)[1] > 200 && picture.at(x, y)[2] > 200;
        if (bright < 3)
            return ::testing::AssertionFailure() << "no label text at (" << left << ", " << bottom << ")";
        return ::testing::AssertionSuccess();
    }

    // The label's pixels: the bottom strip of the tile's picture.
    static std::vector<uint8_t> labelStrip(const Picture& picture, const Rect& tile)
    {
        const Rect p = onPixels(tile);
        std::vector<uint8_t> strip;
        for (int y = static_cast<int>(p.bottom()) - 30; y < static_cast<int>(p.bottom()); ++y)
            for (int x = static_cast<int>(p.x); x < static_cast<int>(p.right()); ++x)
                for (int c : picture.at(x, y))
                    strip.push_back(static_cast<uint8_t>(c));
        return strip;
    }
};

TEST_F(MultiviewerTest, FourTilesWithTallyAndLabels)
{
    MixerSnapshot show;
    const Uuid red = addStill(show, solidImage(64, 36, 0xFF0000), "Red");
    const Uuid green = addStill(show, solidImage(64, 36, 0x00FF00), "Green");
    const Uuid blue = addStill(show, solidImage(64, 36, 0x0000FF), "Blue");
    show.program = blue;
    show.preview = green;
    show.pictureInPictures[0].inputKey = red;
    show.pictureInPictures[0].isEnabled = true;
    show.pictureInPictures[0].centerX = show.pictureInPictures[0].centerY = 0.5;
    show.multiviewerConfigs[output] = {4, {red, green, blue, std::nullopt}};
    compositor->setInputNames({{red, "Cam 1"}, {green, "Cam 2"}, {blue, "Slides"}});

    RenderedContent info;
    const Picture picture = render(show, multiviewer(), 1920, 1080, &info);
    keepPicture("multiviewer_4_tiles", picture.bgra, 1920, 1080);
    const MultiviewerLayout layout = layoutOf(1920, 1080, 4);

    EXPECT_TRUE(shows(picture, layout.previewPicture, {0, 255, 0, 255}));
    EXPECT_TRUE(framed(picture, layout.previewPicture, previewGreen));
    EXPECT_TRUE(labelled(picture, layout.previewPicture, 1));
    // The PROGRAM tile is the program composition, its picture-in-picture window included.
    EXPECT_TRUE(shows(picture, layout.programPicture, {0, 0, 255, 255}));
    const Rect program = onPixels(layout.programPicture);
    EXPECT_TRUE(pixelNear(picture, static_cast<int>(program.x + program.width / 2),
                          static_cast<int>(program.y + program.height / 2), {255, 0, 0, 255}, 3));
    EXPECT_TRUE(framed(picture, layout.programPicture, programRed));
    EXPECT_TRUE(labelled(picture, layout.programPicture, 1));

    ASSERT_EQ(layout.cells.size(), 4u);
    EXPECT_TRUE(shows(picture, layout.cells[0], {255, 0, 0, 255}));
    EXPECT_TRUE(framed(picture, layout.cells[0], otherGrey)) << "neither on Program nor Preview";
    EXPECT_TRUE(framed(picture, layout.cells[1], previewGreen)) << "the Preview input";
    EXPECT_TRUE(framed(picture, layout.cells[2], programRed)) << "the Program input";
    EXPECT_TRUE(shows(picture, layout.cells[3], {0, 0, 0, 255})) << "an empty tile is black";
    EXPECT_TRUE(framed(picture, layout.cells[3], emptyGrey));
    for (const Rect& cell : layout.cells)
        EXPECT_TRUE(labelled(picture, cell, 1));
    EXPECT_TRUE(info.opaque);
}

TEST_F(MultiviewerTest, SixteenTilesAtSevenTwentyLines)
{
    MixerSnapshot show;
    MultiviewerConfig config{16, {}};
    OutputCompositor::NameTable names;
    std::vector<std::array<int, 4>> colours;
    for (int i = 0; i < 16; ++i) {
        const auto level = static_cast<uint32_t>(40 + i * 13);
        const uint32_t rgb = (level << 16) | ((255 - level) << 8) | (i % 2 ? 255u : 0u);
        const Uuid id = addStill(show, solidImage(32, 18, rgb), fmt::format("Input {}", i + 1));
        config.tileInputKeys.push_back(id);
        names[id] = fmt::format("Cam {}", i + 1);
        colours.push_back({static_cast<int>(level), static_cast<int>(255 - level), i % 2 ? 255 : 0, 255});
    }
    show.program = config.tileInputKeys[5];
    show.preview = config.tileInputKeys[5];
    show.multiviewerConfigs[output] = config;
    compositor->setInputNames(names);

    const Picture picture = render(show, multiviewer(), 1280, 720);
    keepPicture("multiviewer_16_tiles", picture.bgra, 1280, 720);
    const MultiviewerLayout layout = layoutOf(1280, 720, 16);
    ASSERT_EQ(layout.cells.size(), 16u);
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_TRUE(shows(picture, layout.cells[i], colours[i])) << "tile " << i;
        EXPECT_TRUE(framed(picture, layout.cells[i], i == 5 ? programRed : otherGrey, 720.0 / 1080))
            << "tile " << i << ": on Program and Preview the Program colour wins";
        EXPECT_TRUE(labelled(picture, layout.cells[i], 720.0 / 1080)) << "tile " << i;
    }
}

TEST_F(MultiviewerTest, TilesBeyondTheKeysAndRemovedInputsAreDim)
{
    MixerSnapshot show;
    const Uuid one = addStill(show, solidImage(32, 18, 0xFFFF00), "One");
    const Uuid two = addStill(show, solidImage(32, 18, 0xFF00FF), "Two");
    const Uuid removed = Uuid::generate();
    show.multiviewerConfigs[output] = {8, {one, removed, two}};
    const Picture picture = render(show, multiviewer(), 960, 540, nullptr, 1.0);
    const MultiviewerLayout layout = multiviewerLayout(960, 540, 8, 16.0 / 9.0, 1.0);
    ASSERT_EQ(layout.cells.size(), 8u);
    EXPECT_TRUE(shows(picture, layout.cells[0], {255, 255, 0, 255}));
    EXPECT_TRUE(framed(picture, layout.cells[0], otherGrey));
    EXPECT_TRUE(shows(picture, layout.cells[2], {255, 0, 255, 255}));
    for (size_t i : {1u, 3u, 4u, 5u, 6u, 7u}) {
        EXPECT_TRUE(shows(picture, layout.cells[i], {0, 0, 0, 255})) << "tile " << i;
        EXPECT_TRUE(framed(picture, layout.cells[i], emptyGrey)) << "tile " << i;
    }
    // Empty tiles and tiles of unnamed inputs all read as a dash.
    EXPECT_EQ(labelStrip(picture, layout.cells[1]), labelStrip(picture, layout.cells[3]));
    EXPECT_EQ(labelStrip(picture, layout.cells[1]), labelStrip(picture, layout.cells[7]));
}

TEST_F(MultiviewerTest, LabelsAreUpperCase)
{
    MixerSnapshot show;
    const Uuid camera = addStill(show, solidImage(32, 18, 0x000000), "Camera");
    show.multiviewerConfigs[output] = {4, {camera}};
    const auto labelOf = [&](const std::string& name) {
        compositor->setInputNames({{camera, name}});
        return labelStrip(render(show, multiviewer(), 960, 540), layoutOf(960, 540, 4).cells[0]);
    };
    EXPECT_EQ(labelOf("Cam 2"), labelOf("CAM 2"));
    EXPECT_NE(labelOf("CAM 2"), labelOf("CAM 3"));
    EXPECT_EQ(labelOf(""), labelOf("\xE2\x80\x94")) << "an empty name reads as a dash";
}

// The rows holding text brighter than the card's grey, top and bottom.
std::pair<int, int> inkedRows(const Picture& picture, int background)
{
    int top = -1, bottom = -1;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            if (picture.at(x, y)[0] > background + 20) {
                top = top < 0 ? y : top;
                bottom = y;
                break;
            }
    return {top, bottom};
}

TEST_F(MultiviewerTest, SyncTestCardFlashes)
{
    MixerSnapshot show;
    OutputContent card;
    card.kind = ContentKind::syncTestCard;
    float level = 0.7f;
    int64_t askedFor = -1;
    compositor->setFlashLevelSource([&](int64_t frameTime) {
        askedFor = frameTime;
        return level;
    });

    RenderedContent info;
    Picture picture = render(show, card, 640, 360, &info);
    EXPECT_TRUE(info.animating) << "drawn every frame";
    EXPECT_GT(askedFor, 0) << "the flash level is asked for the frame's time";
    for (int y = 0; y < 360; y += 7)
        for (int x = 0; x < 640; x += 7)
            ASSERT_TRUE(pixelNear(picture, x, y, {179, 179, 179, 255}, 1)) << "a bright card is plain";

    level = 0.2f;
    picture = render(show, card, 1920, 1080);
    keepPicture("sync_test_card_dark", picture.bgra, 1920, 1080);
    EXPECT_TRUE(pixelNear(picture, 10, 10, {51, 51, 51, 255}, 1));
    int brightest = 0;
    for (int x = 0; x < 1920; ++x)
        brightest = std::max(brightest, picture.at(x, 540)[0]);
    EXPECT_NEAR(brightest, 51 * 0.7 + 0.3 * 255, 4) << "the title is white at 30 % over the grey";
    const auto [top, bottom] = inkedRows(picture, 51);
    ASSERT_GE(top, 0) << "the title is drawn (the icon only where an icon font exists)";
    EXPECT_NEAR((top + bottom) / 2.0, 540, 12) << "centred";

    // At 720 lines text is two thirds as large.
    const Picture small = render(show, card, 1280, 720);
    const auto [smallTop, smallBottom] = inkedRows(small, 51);
    EXPECT_NEAR(static_cast<double>(smallBottom - smallTop) / (bottom - top), 2.0 / 3, 0.08);

    level = 3;
    EXPECT_TRUE(pixelNear(render(show, card, 64, 36), 5, 5, {255, 255, 255, 255}, 0)) << "clamped to white";
    compositor->setFlashLevelSource({});
    EXPECT_TRUE(pixelNear(render(show, card, 640, 360), 5, 5, {0, 0, 0, 255}, 0)) << "no flash source: dark";
}

} // namespace
} // namespace korvo::test
