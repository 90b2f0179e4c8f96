// Where pictures go: fitting, Program's region, crops, picture-in-picture placement, pixel edges
// and the multiviewer grid.

#include "render/geometry.h"

#include <gtest/gtest.h>

namespace korvo {
namespace {

// Feeds plain numbers to the layout functions and compares the rectangles they return; nothing is
// drawn. Most comparisons go through expectRect, which allows 1e-9 for floating-point rounding and
// tags a failure with the case's name. Many expected values are written as formulas, so the
// margins, gaps and shares behind them can be read from the tests. The tests share no state and
// can run in any order. They also fix the results for degenerate input, such as empty pictures,
// crops that leave nothing and canvases too small for a grid.
void expectRect(const Rect& actual, const Rect& expected, const char* what)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-9) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-9) << what;
    EXPECT_NEAR(actual.width, expected.width, 1e-9) << what;
    EXPECT_NEAR(actual.height, expected.height, 1e-9) << what;
}

struct FitCase {
    const char* name;
    double width, height;
    FitMode mode;
    double destWidth, destHeight;
    // image is where the whole scaled picture lies and may reach beyond the destination; visible
    // is the part of it inside.
    Rect image, visible;
};

TEST(Geometry, FitRect)
{
    const double W = 1920, H = 1080;
    // For 640 x 480 on 1920 x 1080 the side ratios are 3 and 2.25. Fitting takes 2.25, giving 1440
    // x 1080 at x = 240; filling takes 3, giving 1920 x 1440 at y = -180. An empty picture or
    // destination skips both scaling and centring and leaves the natural size at the origin.
    const FitCase cases[] = {
        {"4:3 fitted is pillarboxed", 640, 480, FitMode::fit, W, H, {(W - H * 4 / 3) / 2, 0, H * 4 / 3, H},
         {(W - H * 4 / 3) / 2, 0, H * 4 / 3, H}},
        {"4:3 filled overflows top and bottom", 640, 480, FitMode::fill, W, H, {0, (H - W * 3 / 4) / 2, W, W * 3 / 4},
         {0, 0, W, H}},
        {"stretched fills both ways", 640, 480, FitMode::stretch, W, H, {0, 0, W, H}, {0, 0, W, H}},
        {"another mode keeps the natural size, centred", 640, 480, static_cast<FitMode>(7), W, H,
         {640, 300, 640, 480}, {640, 300, 640, 480}},
        {"larger than the destination at natural size", 4000, 100, static_cast<FitMode>(3), W, H,
         {-1040, 490, 4000, 100}, {0, 490, W, 100}},
        {"an empty picture keeps its size", 0, 480, FitMode::fit, W, H, {0, 0, 0, 480}, {0, 0, 0, 480}},
        {"an empty destination gives the natural size", 640, 480, FitMode::fill, W, 0, {0, 0, 640, 480},
         {0, 0, 640, 480}},
        {"negative sizes count as nothing", -5, 480, FitMode::fit, W, H, {0, 0, 0, 480}, {0, 0, 0, 480}},
    };
    for (const FitCase& c : cases) {
        const FittedRect fitted = fitRect(c.width, c.height, c.mode, c.destWidth, c.destHeight);
        expectRect(fitted.image, c.image, c.name);
        expectRect(fitted.visible, c.visible, c.name);
    }
}

TEST(Geometry, ProgramRegion)
{
    expectRect(programRegion(1920, 1080, false), {0, 0, 1920, 1080}, "hd");
    expectRect(programRegion(3840, 2160, false), {0, 0, 3840, 2160}, "uhd");
    // The middle 3840 of 7680 pixels are used, starting at (7680 - 3840) / 2 = 1920.
    expectRect(programRegion(7680, 2160, false), {1920, 0, 3840, 2160}, "dual 4K");
    expectRect(programRegion(7680, 2160, true), {0, 0, 7680, 2160}, "dual 4K stretched");
}

TEST(Geometry, CropRect)
{
    expectRect(cropRect(1000, 500, {}), {0, 0, 1000, 500}, "no crop");
    // The crop's order is left, right, top, bottom: x = 0.1 * 1000, width = (1 - 0.1 - 0.2) * 1000
    // = 700, height = (1 - 0.1 - 0.3) * 500 = 300.
    expectRect(cropRect(1000, 500, {0.1, 0.2, 0.1, 0.3}), {100, 50, 700, 300}, "crop");
    // Left and right together take 1.1 of the width; such a crop is dropped and the whole picture
    // returned. The next line shows that a sum of exactly 1 counts the same.
    expectRect(cropRect(1000, 500, {0.6, 0.5, 0, 0}), {0, 0, 1000, 500}, "nothing left");
    expectRect(cropRect(1000, 500, {0, 0, 0.5, 0.5}), {0, 0, 1000, 500}, "exactly nothing left");
    expectRect(cropRect(0, 500, {0.1, 0, 0, 0}), {0, 0, 0, 500}, "empty picture");
}

TEST(Geometry, PipPlacementFitsZoomsAndClipsToTheBox)
{
    const double W = 1920, H = 1080;
    // A 16:9 picture in a 16:9 box, cropped 10 % on the left: zoomed 1/0.9, its left tenth
    // outside the box, the rest filling it.
    PipWindow window{0.5, 0.5, 0.25, 0.25, {0.1, 0, 0, 0}};
    PipPlacement pip = pipPlacement(W, H, window, 1920, 1080, FitMode::fit, false);
    ASSERT_TRUE(pip.valid);
    // The window gives the box's centre and size as fractions of the canvas: 0.25 * 1920 = 480
    // wide, starting at 0.5 * 1920 - 240 = 720.
    expectRect(pip.box, {720, 405, 480, 270}, "box");
    EXPECT_NEAR(pip.zoomX, 1 / 0.9, 1e-12);
    // Each axis has its own zoom, so a crop on the left leaves the vertical one at 1.
    EXPECT_NEAR(pip.zoomY, 1, 1e-12);
    // The image is 533.33 wide and starts at 666.67, so its first 53.33 pixels lie left of the box
    // and its right edge meets the box's at 1200.
    EXPECT_NEAR(pip.image.width, 480 / 0.9, 1e-9);
    EXPECT_NEAR(pip.image.x + pip.image.width * 0.1, pip.box.x, 1e-9); // the cut-off tenth ends at the box edge
    EXPECT_NEAR(pip.image.right(), pip.box.right(), 1e-9);
    expectRect(pip.visible, pip.box, "visible");

    // Cropping left and right together by 1 or more is limited to a zoom of 100.
    window.crop = {0.6, 0.5, 0, 0};
    pip = pipPlacement(W, H, window, 1920, 1080, FitMode::fit, false);
    // cropRect ignores a crop this large, while here it still applies, up to the limit.
    EXPECT_NEAR(pip.zoomX, 100, 1e-9);

    // Partly outside the canvas: box and image extend beyond it; drawing clips later.
    window = {0.95, 0.5, 0.28, 0.28, {}};
    pip = pipPlacement(W, H, window, 1920, 1080, FitMode::fit, false);
    // The centre is at 0.95 * 1920 = 1824 and half the width is 268.8, so the right edge lies at
    // 2092.8.
    EXPECT_GT(pip.box.right(), W);
    EXPECT_GT(pip.image.right(), W);
    expectRect(pip.visible, pip.box, "visible beyond the canvas");

    // A 4:3 picture fitted into the 16:9 box is pillarboxed inside it.
    window = {0.5, 0.5, 0.5, 0.5, {}};
    pip = pipPlacement(W, H, window, 640, 480, FitMode::fit, false);
    // The box is 960 x 540 at (480, 270); at its full height a 4:3 picture is 720 wide, which
    // leaves 120 on each side.
    expectRect(pip.image, {480 + (960 - 720) / 2.0, 270, 720, 540}, "pillarboxed");
    expectRect(pip.visible, pip.image, "pillarboxed visible");
}

TEST(Geometry, PipPlacementOfKeyedAndInvalidWindows)
{
    // A keyed picture is stretched to the box, even before its size is known.
    const PipPlacement keyed = pipPlacement(1920, 1080, {0.25, 0.25, 0.5, 0.5, {}}, 0, 0, FitMode::fit, true);
    ASSERT_TRUE(keyed.valid);
    expectRect(keyed.image, {0, 0, 960, 540}, "keyed");
    // A box without width is invalid, and so is a picture without width when the window is not
    // keyed.
    EXPECT_FALSE(pipPlacement(1920, 1080, {0.5, 0.5, 0, 0.5, {}}, 640, 480, FitMode::fit, false).valid);
    EXPECT_FALSE(pipPlacement(1920, 1080, {0.5, 0.5, 0.5, 0.5, {}}, 0, 480, FitMode::fit, false).valid);
}

TEST(Geometry, IntersectionAndPixelEdges)
{
    expectRect(intersectRects({0, 0, 10, 10}, {5, 2, 10, 4}), {5, 2, 5, 4}, "overlap");
    // Rectangles that miss each other on one axis lose both sizes, although their rows overlap
    // here.
    expectRect(intersectRects({0, 0, 10, 10}, {12, 2, 10, 4}), {12, 2, 0, 0}, "apart");
    // The four results are edges, not a size: left and top round down, right and bottom round up,
    // so partly covered pixels are included. The next case clamps them to the 100 x 40 surface.
    EXPECT_EQ(pixelRect(2.25, 3.5, 7.01, 8.0, 100, 100), (PixelRect{2, 3, 8, 8}));
    EXPECT_EQ(pixelRect(-4.5, -1, 120.2, 50.5, 100, 40), (PixelRect{0, 0, 100, 40}));
    EXPECT_TRUE(pixelRect(150, 0, 160, 10, 100, 100).isEmpty());
}

TEST(Geometry, MultiviewerGrid)
{
    struct Case {
        int tiles, columns, rows;
    };
    // The grid may hold more cells than asked for: 6 tiles give 4 x 2 = 8, and 0 tiles still give
    // one row of two.
    for (const Case c : {Case{4, 2, 2}, Case{6, 4, 2}, Case{8, 4, 2}, Case{12, 4, 3}, Case{16, 4, 4}, Case{0, 2, 1}}) {
        const MultiviewerLayout layout = multiviewerLayout(1920, 1080, c.tiles, 16.0 / 9.0, 1.0);
        EXPECT_EQ(layout.columns, c.columns) << c.tiles;
        EXPECT_EQ(layout.rows, c.rows) << c.tiles;
        EXPECT_EQ(layout.cells.size(), static_cast<size_t>(c.columns * c.rows)) << c.tiles;
    }
    const MultiviewerLayout layout = multiviewerLayout(1920, 1080, 4, 16.0 / 9.0, 1.0);
    // The outer margin is 8 and the gap 6. That leaves two top tiles of 949 each and 1058 of
    // height, of which the top row takes 42 %, or 444.36.
    const double usable = 1920 - 16, top = (usable - 6) / 2, grid = 1080 - 16 - 6;
    expectRect(layout.previewTile, {8, 8, top, 0.42 * grid}, "preview tile");
    expectRect(layout.programTile, {8 + top + 6, 8, top, 0.42 * grid}, "program tile");
    // The tile is wider than 16:9, so the picture is as high as the tile, centred.
    const double pictureHeight = 0.42 * grid, pictureWidth = pictureHeight * 16 / 9;
    expectRect(layout.previewPicture, {8 + (top - pictureWidth) / 2, 8, pictureWidth, pictureHeight},
               "preview picture");
    // The second cell of the first grid row, and a 4:3 Program picture.
    const double cellWidth = (usable - 6) / 2, cellHeight = (grid - 0.42 * grid - 6) / 2;
    // Cells run along the rows, so index 1 lies right of index 0. Each cell holds the picture's
    // rectangle within its tile, not the tile itself.
    const Rect second = aspectRect(16.0 / 9.0, {8 + cellWidth + 6, 0.42 * grid + 8 + 6, cellWidth, cellHeight});
    expectRect(layout.cells[1], second, "cell 1");
    const MultiviewerLayout square = multiviewerLayout(1920, 1080, 4, 4.0 / 3.0, 2.0);
    EXPECT_NEAR(square.programPicture.width / square.programPicture.height, 4.0 / 3.0, 1e-9);
    // Without an aspect the picture is empty and sits at the tile's corner rather than its centre.
    expectRect(multiviewerLayout(1920, 1080, 4, 0, 1).programPicture, {8 + top + 6, 8, 0, 0}, "no aspect");
    for (const Rect& cell : multiviewerLayout(10, 10, 4, 1.7, 1).cells) // too small for margins: no pictures
        EXPECT_EQ(cell.width, 0);
}

TEST(Geometry, AspectRectIsCentredAndEmptyForNoArea)
{
    // 1000 wide at 16:9 is 562.5 high, which leaves 218.75 above and below.
    expectRect(aspectRect(16.0 / 9.0, {0, 0, 1000, 1000}), {0, 500 - 281.25, 1000, 562.5}, "letterbox");
    expectRect(aspectRect(1.0, {10, 20, 300, 100}), {110, 20, 100, 100}, "pillarbox");
    // With no area or no positive aspect the result is an empty rectangle at the area's own
    // corner.
    expectRect(aspectRect(1.0, {10, 20, 0, 100}), {10, 20, 0, 0}, "no width");
    expectRect(aspectRect(-1.0, {10, 20, 300, 100}), {10, 20, 0, 0}, "no aspect");
}

} // namespace
} // namespace korvo
