// The window's arithmetic without a window: strip geometry and scrolling, the T-bar's hand-offs to
// the mixer, grabbing PIPs, the playhead and the clock texts.

#include "ui/logic/layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvo::ui::logic {
namespace {

// Feeds literal numbers to the layout, T-bar, PIP and transport helpers and compares what they
// return, so no window has to be drawn. The strip tests build a StripLayout through make and query
// it, while the PIP and transport-input tests fill a MixerSnapshot by hand. The T-bar tests are
// sequences on one TBarState: what a drag returns depends on the drags before it, so their lines
// can't be reordered.
TEST(StripLayoutTest, TileSizesFollowTheClampedScaleAndTheSlotNeverShrinks)
{
    struct Case {
        double tileScale;
        float uiScale;
        float tileWidth, tileHeight, slotWidth, gap, margin;
    };
    // A tile measures 140 by 79 at scale 1. Asking for 0.5 gives 98 = 140 × 0.7 and asking for 2.0
    // gives 336 = 140 × 1.6 × 1.5, so the limits show in the expected widths. Heights are rounded:
    // 79 × 0.7 = 55.3 becomes 55. Gap and margin follow the UI scale alone.
    for (const Case& c : {Case{1.0, 1.0f, 140, 79, 140, 10, 16}, Case{0.5, 1.0f, 98, 55, 140, 10, 16},
                          Case{2.0, 1.5f, 336, 190, 336, 15, 24}}) {
        SCOPED_TRACE(testing::Message() << "tile scale " << c.tileScale << ", UI scale " << c.uiScale);
        const StripLayout layout = StripLayout::make(c.tileScale, c.uiScale);
        EXPECT_FLOAT_EQ(layout.tileWidth, c.tileWidth);
        EXPECT_FLOAT_EQ(layout.tileHeight, c.tileHeight);
        EXPECT_FLOAT_EQ(layout.slotWidth, c.slotWidth);
        EXPECT_FLOAT_EQ(layout.gap, c.gap);
        EXPECT_FLOAT_EQ(layout.margin, c.margin);
    }
}

TEST(StripLayoutTest, ContentWidthCountsMarginsSlotsAddTilesAndGaps)
{
    const StripLayout layout = StripLayout::make(1.0, 1.0f);
    EXPECT_FLOAT_EQ(layout.contentWidth(0, 96, 0), 32);
    // Two margins of 16, three slots of 140, five add tiles of 96, and seven gaps of 10 between
    // the eight items. With no items at all the gaps count as zero, leaving just the margins.
    EXPECT_FLOAT_EQ(layout.contentWidth(3, 96, 5), 32 + 420 + 480 + 70);
    EXPECT_FLOAT_EQ(layout.contentWidth(0, 140, 5), 32 + 700 + 40);
}

TEST(StripLayoutTest, SlotsMeetInTheMiddleOfTheirGap)
{
    const StripLayout layout = StripLayout::make(1.0, 1.0f);
    struct Case {
        float x;
        int count;
        int index;
    };
    // Slot 0 spans 16 to 156 and slot 1 starts at 166, so the border lies at 161, which already
    // belongs to slot 1. Positions beyond either end clamp to the nearest slot; an empty strip
    // gives -1.
    for (const Case& c : {Case{0, 5, 0}, Case{160, 5, 0}, Case{161, 5, 1}, Case{-500, 5, 0}, Case{99999, 5, 4},
                          Case{100, 0, -1}, Case{311, 3, 2}}) {
        SCOPED_TRACE(testing::Message() << "x " << c.x << " of " << c.count);
        EXPECT_EQ(layout.indexAt(c.x, c.count), c.index);
    }
}

TEST(StripLayoutTest, ScrollMetricsNeedMoreThanHalfAPixelToScroll)
{
    const StripScroll barely = stripScrollMetrics(1000, 999.6f, 0);
    // The small overflow is still reported as it is, but the fraction stays 0. The tolerance
    // absorbs the float rounding of 999.6.
    EXPECT_NEAR(barely.maxScroll, 0.4f, 1e-4);
    EXPECT_FALSE(barely.canScroll);
    EXPECT_EQ(barely.fraction, 0);

    // An offset of 750 lies past the maximum of 1500 - 1000 = 500, so the fraction stops at 1.
    const StripScroll end = stripScrollMetrics(1500, 1000, 750);
    EXPECT_FLOAT_EQ(end.maxScroll, 500);
    EXPECT_TRUE(end.canScroll);
    EXPECT_FLOAT_EQ(end.fraction, 1);

    EXPECT_FLOAT_EQ(stripScrollOffset(0.5f, 1500, 1000), 250);
    EXPECT_FLOAT_EQ(stripScrollOffset(2.0f, 1500, 1000), 500);
    // Content narrower than the view must give 0, not half of -200.
    EXPECT_FLOAT_EQ(stripScrollOffset(0.5f, 800, 1000), 0);
}

TEST(StripLayoutTest, ReorderNeedsTwoDifferentTiles)
{
    EXPECT_FALSE(reorderIndices(2, 2, 5));
    EXPECT_FALSE(reorderIndices(0, 5, 5));
    EXPECT_FALSE(reorderIndices(-1, 2, 5));
    // The pair keeps the order from, to, even when moving left. The extra parentheses stop the
    // macro from splitting its arguments at the comma inside the braces.
    EXPECT_EQ(reorderIndices(4, 0, 5), (std::pair{4, 0}));
}

TEST(StripLayoutTest, MultiviewerTilesMoveOnlyInsideTheList)
{
    const Uuid a = Uuid::generate();
    MultiviewerConfig config;
    config.tileInputKeys = {a, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_FALSE(moveElement(config, 0, -1));
    EXPECT_FALSE(moveElement(config, 3, 1));
    // The move swaps neighbours: the input goes to tile 1 and that tile's empty entry comes back
    // to tile 0.
    ASSERT_TRUE(moveElement(config, 0, 1));
    EXPECT_EQ(config.tileInputKeys[1], a);
    EXPECT_FALSE(config.tileInputKeys[0]);
}

TEST(TBarStateTest, AFullThrowSendsItsStepsOnceCompletesAndFlips)
{
    TBarState bar;
    EXPECT_EQ(bar.drag(0.02), std::nullopt) << "resting at the start sends nothing";
    EXPECT_EQ(bar.drag(0.5), 0.5);
    EXPECT_EQ(bar.drag(0.5), std::nullopt) << "no repeats";
    // Close to an end the value snaps to it, so 0.98 sends a full 1.0 and the transition can
    // complete.
    EXPECT_EQ(bar.drag(0.98), 1.0);
    EXPECT_TRUE(bar.flipped);
    // The next transition counts from zero again, which is why staying at 0.98 sends nothing more.
    EXPECT_EQ(bar.lastSent, 0.0);
    EXPECT_EQ(bar.drag(0.98), std::nullopt) << "the far end is now the start";
    // Once flipped, progress is one minus the position: 1 - 0.4 = 0.6.
    EXPECT_EQ(bar.drag(0.4), 0.6) << "the flipped bar runs back";
}

TEST(TBarStateTest, DraggingBackToTheStartCancelsTheTransition)
{
    TBarState bar;
    ASSERT_EQ(bar.drag(0.5), 0.5);
    // The 0.0 has to be sent once because 0.5 went out before it; after that, resting at the start
    // is silent again.
    EXPECT_EQ(bar.drag(0.01), 0.0);
    EXPECT_FALSE(bar.flipped);
    EXPECT_EQ(bar.drag(0.0), std::nullopt);
}

TEST(TBarStateTest, FollowsTransitionsFromElsewhereOnlyWhileNotDragged)
{
    TBarState bar;
    bar.follow(true, 0.25);
    EXPECT_DOUBLE_EQ(bar.position, 0.25);
    // This drag both flips the bar and leaves it held, so the follow after it must not move it.
    bar.drag(0.98);
    bar.follow(false, 0);
    EXPECT_DOUBLE_EQ(bar.position, 0.98) << "held by the operator";
    bar.dragging = false;
    bar.follow(false, 0);
    EXPECT_DOUBLE_EQ(bar.position, 1.0) << "rests at the flipped end";
    bar.follow(true, 0.25);
    // A flipped bar shows outside progress mirrored: 1 - 0.25.
    EXPECT_DOUBLE_EQ(bar.position, 0.75);
}

// Gives each test a fresh snapshot with two known inputs. The ids are declared below the
// constructor, but their initialisers still run before its body uses them.
class PipGrabTest : public testing::Test {
protected:
    PipGrabTest()
    {
        for (const Uuid& id : {a, b})
            snapshot.inputs.push_back(InputEntry{nullptr, id, InputKind::ndi});
    }
    // Enables a slot as a square around its centre. Slots count from 1 while the array counts from
    // 0, so slot must be at least 1.
    void place(int slot, const Uuid& input, double cx, double cy, double size)
    {
        PictureInPictureConfig& pip = snapshot.pictureInPictures[static_cast<size_t>(slot - 1)];
        pip.inputKey = input;
        pip.isEnabled = true;
        pip.centerX = cx;
        pip.centerY = cy;
        pip.width = pip.height = size;
    }
    Uuid a = Uuid::generate();
    Uuid b = Uuid::generate();
    MixerSnapshot snapshot;
};

TEST_F(PipGrabTest, TheHigherSlotWinsWhereTwoOverlap)
{
    // Slot 2 covers 0.3 to 0.7 on both axes and slot 4 covers 0.4 to 0.8. The point 0.7, 0.3 is a
    // corner of slot 2 and lies above slot 4; 0 means no slot was hit.
    place(2, a, 0.5, 0.5, 0.4);
    place(4, b, 0.6, 0.6, 0.4);
    EXPECT_EQ(hitTestPip(snapshot, 0.55, 0.55), 4);
    EXPECT_EQ(hitTestPip(snapshot, 0.35, 0.35), 2);
    EXPECT_EQ(hitTestPip(snapshot, 0.7, 0.3), 2) << "edges count";
    EXPECT_EQ(hitTestPip(snapshot, 0.05, 0.05), 0);
}

TEST_F(PipGrabTest, DisabledSlotsAndSlotsWithoutTheirInputAreNeverHit)
{
    // This id is in no input list, so the slot is passed over although it is enabled.
    place(4, Uuid::generate(), 0.5, 0.5, 0.4);
    place(3, a, 0.5, 0.5, 0.4);
    // Index 2 is slot 3. It is switched off after place, which would enable it again.
    snapshot.pictureInPictures[2].isEnabled = false;
    EXPECT_EQ(hitTestPip(snapshot, 0.5, 0.5), 0);
}

TEST(PipDragTest, CentresStayOnThePictureAndSizesFollowTheCanvas)
{
    // With a picture of zero height there is nothing to divide by, so the centre stays where it
    // was.
    EXPECT_EQ(dragPipCentre(0.3, 0.4, 10, 10, 200, 0), (std::pair{0.3, 0.4}));
    // Pixels become fractions of the picture: 0.5 + 50 / 200 = 0.75 and 0.5 - 25 / 100 = 0.25.
    EXPECT_EQ(dragPipCentre(0.5, 0.5, 50, -25, 200, 100), (std::pair{0.75, 0.25}));
    EXPECT_EQ(dragPipCentre(0.9, 0.1, 100, -100, 200, 100), (std::pair{1.0, 0.0}));
    // The dual4k canvas doubles the dragged size; the result is then held between 0.05 and 1.0, so
    // 0.7 gives 1.0 and not 1.4.
    EXPECT_DOUBLE_EQ(pipSizeFromDrag(0.3, CanvasMode::dual4k), 0.6);
    EXPECT_DOUBLE_EQ(pipSizeFromDrag(0.01, CanvasMode::hd), 0.05);
    EXPECT_DOUBLE_EQ(pipSizeFromDrag(0.7, CanvasMode::dual4k), 1.0);
}

TEST(TransportLogicTest, PlayheadStaysInsideTheBar)
{
    EXPECT_FLOAT_EQ(playheadX(5, 10, 100), 50);
    // At the end the playhead stops 2 short of the width. A bar narrower than that gives 0, not a
    // negative position.
    EXPECT_FLOAT_EQ(playheadX(10, 10, 100), 98);
    EXPECT_FLOAT_EQ(playheadX(3, 0, 100), 0);
    EXPECT_FLOAT_EQ(playheadX(5, 10, 1), 0);
}

TEST(TransportLogicTest, ClockTexts)
{
    struct Case {
        double seconds;
        const char* recording;
    };
    // Fractions are cut off, not rounded, and hours appear from 3600 s on. Negative and NaN times
    // read as zero.
    for (const Case& c : {Case{0, "00:00"}, Case{-5, "00:00"}, Case{59.9, "00:59"}, Case{3599.5, "59:59"},
                          Case{3600, "1:00:00"}, Case{36000, "10:00:00"},
                          Case{std::numeric_limits<double>::quiet_NaN(), "00:00"}}) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(formatRecordingClock(c.seconds), c.recording);
    }
    // Transport time has no hours field, so minutes run past 59. The huge value is capped at 1e15
    // s before it is split into minutes and seconds.
    EXPECT_EQ(formatTransportTime(7500), "125:00");
    EXPECT_EQ(formatTransportTime(1e300), "16666666666666:40") << "an absurd length still prints";
}

TEST(TransportLogicTest, PreviewsMediaWinsOverProgramsAndOtherKindsDoNotCount)
{
    MixerSnapshot snapshot;
    const Uuid camera = Uuid::generate(), clip = Uuid::generate(), other = Uuid::generate();
    snapshot.inputs.push_back(InputEntry{nullptr, camera, InputKind::ndi});
    snapshot.inputs.push_back(InputEntry{nullptr, clip, InputKind::mediaFile, false, true, true});
    snapshot.auxInputs.push_back(InputEntry{nullptr, other, InputKind::mediaFile, false, true, true});
    snapshot.preview = camera;
    snapshot.program = clip;
    // Preview holds a camera, which is not media, so the choice falls to Program's clip.
    EXPECT_EQ(transportInput(snapshot), clip);
    snapshot.preview = other;
    // Program still holds the clip here; Preview wins, and its input is found among the aux
    // inputs.
    EXPECT_EQ(transportInput(snapshot), other);
    snapshot.preview = snapshot.program = camera;
    EXPECT_EQ(transportInput(snapshot), std::nullopt);
}

} // namespace
} // namespace korvo::ui::logic
