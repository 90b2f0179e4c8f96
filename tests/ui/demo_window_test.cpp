// The operator's window with the demonstration inputs, under a private Xvfb, driven by synthetic
// mouse input through the X server: what it shows, and clicking a tile, CUT and the T-bar.

#include "main_window_peer.h"
#include "window_rig.h"
#include "x_pointer.h"

#include "support/xvfb_server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace korvo::test {
namespace {


constexpr int screenWidth = 1600, screenHeight = 900;

bool near(const Pixel& p, int red, int green, int blue)
{
    return std::abs(p.red - red) <= 2 && std::abs(p.green - green) <= 2 && std::abs(p.blue - blue) <= 2;
}

// One X server and one window for the suite: Mesa's EGL does not survive a second X server in
// one process. Each test reads the state it starts from.
class DemoWindowTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        xvfb = new XvfbServer(screenWidth, screenHeight);
        if (!xvfb->running())
            return;
        ::setenv("DISPLAY", xvfb->display().c_str(), 1);
        ::setenv("KORVO_UI_DEMO", "1", 1);
        rig = new WindowRig;
        started = rig->start(screenWidth, screenHeight, &startError);
        ::unsetenv("KORVO_UI_DEMO");
        pointer = new XPointer(xvfb->display());
    }

    static void TearDownTestSuite()
    {
        delete pointer;
        delete rig;
        delete xvfb;
    }

    void SetUp() override
    {
        ASSERT_TRUE(xvfb->running()) << xvfb->error();
        ASSERT_TRUE(started) << startError;
        ASSERT_TRUE(pointer->ready());
        frames(3);
    }

    void frames(int count) { rig->frames(count); }
    bool framesUntil(const std::function<bool()>& condition) { return rig->framesUntil(condition); }
    void moveTo(ImVec2 at) { rig->moveTo(*pointer, at); }
    void click(ImVec2 at) { rig->click(*pointer, at); }

    ui::MainWindow::Impl& window() { return ui::MainWindowTestPeer::impl(rig->mainWindow()); }
    const MixerSnapshot& state() { return rig->mixer().state(); }

    // A point inside the Program picture: right of the centre column, level with CUT's bottom.
    struct Point {
        int x, y;
    };
    Point programPoint()
    {
        const float right = window().cutRect.Max.x;
        return {static_cast<int>(right + (static_cast<float>(rig->width()) - right) / 2), static_cast<int>(window().cutRect.Max.y)};
    }

    // A tile's picture a quarter of its width in from the left: until the picture is there the tile
    // shows its kind's icon at its centre, whose strokes are neither the empty tile nor the picture.
    Pixel tilePixel(const Uuid& input)
    {
        const ImRect tile = window().tileRects.at(input);
        return rig->pixel(static_cast<int>(tile.Min.x + tile.GetWidth() / 4), static_cast<int>(tile.GetCenter().y));
    }

    static inline XvfbServer* xvfb = nullptr;
    static inline WindowRig* rig = nullptr;
    static inline XPointer* pointer = nullptr;
    static inline bool started = false;
    static inline std::string startError;
};

TEST_F(DemoWindowTest, ShowsTheStripBothPanesAndTheCentreColumn)
{
    // Every tile but the audio device's shows its picture once the output side has rendered it.
    const auto picturesShown = [&] {
        for (const auto& input : rig->mixer().inputs()) {
            if (input->kind() != InputKind::audioDevice && near(tilePixel(input->id), 22, 18, 32))
                return false;
        }
        return true;
    };
    EXPECT_TRUE(framesUntil([&] {
        rig->captureNextFrame();
        rig->frame();
        return picturesShown();
    }));
    std::string error;
    ASSERT_TRUE(rig->savePng("demo_window.png", &error)) << error;

    int previewGreen = 0, programRed = 0;
    const int middle = rig->width() / 2;
    for (int y = 0; y < rig->height(); ++y) {
        for (int x = 0; x < rig->width(); ++x) {
            const Pixel p = rig->pixel(x, y);
            previewGreen += x < middle && near(p, 28, 198, 138);
            programRed += x > middle && near(p, 219, 51, 61);
        }
    }
    EXPECT_GT(previewGreen, 500) << "Preview's green outline";
    EXPECT_GT(programRed, 500) << "Program's red outline";

    const ImRect cut = window().cutRect;
    EXPECT_GT(cut.GetWidth(), 50);
    EXPECT_TRUE(near(rig->pixel(static_cast<int>(cut.Min.x) + 4, static_cast<int>(cut.Min.y) + 4), 42, 36, 56))
        << "CUT stands in the centre column in its raised fill";
    EXPECT_LT(cut.Min.x, middle);
    EXPECT_GT(cut.Max.x, middle);

    ASSERT_EQ(window().tileRects.size(), 6u) << "every demonstration tile is drawn";
    for (const auto& [id, rect] : window().tileRects) {
        EXPECT_GT(rect.Min.y, cut.Max.y) << "tiles lie in the strip below the panes";
        EXPECT_LT(rect.Max.y, rig->height());
    }
}

TEST_F(DemoWindowTest, ClickingATileSetsPreview)
{
    std::shared_ptr<Input> third = rig->mixer().inputAt(3);
    ASSERT_TRUE(third);
    if (state().preview == third->id)
        third = rig->mixer().inputAt(4);
    const std::optional<Uuid> program = state().program;
    click(window().tileRects.at(third->id).GetCenter());
    EXPECT_TRUE(framesUntil([&] { return state().preview == third->id; }));
    EXPECT_EQ(state().program, program) << "Program stays";
}

TEST_F(DemoWindowTest, CutSwapsTheBusesAndTheProgramPaneShowsThePreviewInput)
{
    const std::optional<Uuid> preview = state().preview, program = state().program;
    ASSERT_TRUE(preview && program);
    // The Preview input's own picture, as its tile shows it once its image is there.
    Pixel tileShows, programShows;
    ASSERT_TRUE(framesUntil([&] {
        rig->captureNextFrame();
        rig->frame();
        tileShows = tilePixel(*preview);
        programShows = rig->pixel(programPoint().x, programPoint().y);
        return !near(tileShows, 22, 18, 32) && !near(programShows, 22, 18, 32);
    }));
    ASSERT_FALSE(near(tileShows, programShows.red, programShows.green, programShows.blue));

    click(window().cutRect.GetCenter());
    ASSERT_TRUE(framesUntil([&] { return state().program == preview; }));
    EXPECT_EQ(state().preview, program);
    Pixel now;
    EXPECT_TRUE(framesUntil([&] {
        rig->captureNextFrame();
        rig->frame();
        now = rig->pixel(programPoint().x, programPoint().y);
        return near(now, tileShows.red, tileShows.green, tileShows.blue);
    })) << "the Program pane shows " << now.red << " " << now.green << " " << now.blue << ", not the input's "
        << tileShows.red << " " << tileShows.green << " " << tileShows.blue;
}

TEST_F(DemoWindowTest, DraggingTheTBarPastItsEndCompletesTheMix)
{
    const std::optional<Uuid> preview = state().preview, program = state().program;
    const ImRect bar = window().tbarRect;
    moveTo(ImVec2(bar.Min.x + 6, bar.GetCenter().y));
    rig->press(*pointer);
    bool midway = false;
    for (float x = bar.Min.x + 10; x < bar.Max.x + 60; x += 10) {
        moveTo(ImVec2(x, bar.GetCenter().y));
        midway = midway || state().tBarPosition.has_value();
    }
    rig->release(*pointer);
    EXPECT_TRUE(midway) << "the mix ran while the bar moved";
    EXPECT_TRUE(framesUntil([&] { return state().program == preview; }));
    EXPECT_EQ(state().preview, program);
    EXPECT_FALSE(state().tBarPosition);
    EXPECT_TRUE(window().tbar.flipped) << "the next throw runs back";
}

} // namespace
} // namespace korvo::test
