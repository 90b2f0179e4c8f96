// The PIP slots: changes at once and animated, the media they start and pause, and PIP Mix.

#include "mixer_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace korvo {
namespace {

using test::kPrerollPoll;

class Pips : public test::MixerTest {
protected:
    void SetUp() override
    {
        MixerTest::SetUp();
        addTiles(camA, camB, clip);
    }

    void show(const Uuid& id, int slot)
    {
        mixer.editPip(slot, [&](PictureInPictureConfig& config) {
            config.inputKey = id;
            config.isEnabled = true;
        });
    }

    const PictureInPictureConfig& slot(int number) const
    {
        return mixer.state().pictureInPictures[static_cast<size_t>(number - 1)];
    }

    std::shared_ptr<test::FakeInput> camA = test::makeCamera("A");
    std::shared_ptr<test::FakeInput> camB = test::makeCamera("B");
    std::shared_ptr<test::FakeInput> clip = test::makeFakeClip("Clip");
};

TEST_F(Pips, SlotNumbersOutsideOneToFiveDoNothing)
{
    const uint64_t before = version();
    for (const int bad : {0, 6, -1}) {
        mixer.togglePIP(bad);
        mixer.editPip(bad, [](PictureInPictureConfig& c) { c.isEnabled = true; });
        mixer.showInPip(camA->id, bad, 0.0);
        mixer.hidePip(bad, 0.0);
    }
    mixer.showInPip(Uuid::generate(), 1, 0.0); // no such input
    EXPECT_EQ(version(), before);
}

TEST_F(Pips, ToggleTwiceRestoresTheSlotAndPublishesTwice)
{
    const PipSlots before = mixer.state().pictureInPictures;
    mixer.togglePIP(2);
    EXPECT_TRUE(slot(2).isEnabled);
    mixer.togglePIP(2);
    EXPECT_TRUE(pipConfigsEqual(mixer.state().pictureInPictures, before));
    EXPECT_EQ(masks, (std::vector<unsigned>{MixerChange::Pips, MixerChange::Pips}));
}

TEST_F(Pips, ATransitionOfNoTimeOrToTheSameLayoutAssignsAtOnce)
{
    mixer.showInPip(camA->id, 1, 0.0);
    EXPECT_TRUE(slot(1).isEnabled);
    EXPECT_FALSE(mixer.state().pipTransitionFrom);
    mixer.beginPIPTransition(mixer.state().pictureInPictures, 2.0);
    EXPECT_FALSE(mixer.state().pipTransitionFrom);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(PipLayouts, AreEqualOnlyFieldByField)
{
    const PipSlots a = defaultPictureInPictures();
    PipSlots b = a;
    EXPECT_TRUE(pipConfigsEqual(a, b));
    b[4].keying.lightWrap = 0.3;
    EXPECT_FALSE(pipConfigsEqual(a, b));
    b = a;
    b[0].cropTop = std::nan("");
    PipSlots c = b;
    EXPECT_FALSE(pipConfigsEqual(b, c)); // a NaN never equals itself
    EXPECT_FALSE(pipConfigsEqual(a, defaultPictureInPictures())); // every record has its own id
}

TEST_F(Pips, AStoppedClipShownInAPipStartsAtItsCueAndTheLayoutWaitsForItsPicture)
{
    clip->transport->in = 4.0;
    clip->transport->prerolled = false;
    mixer.showInPip(clip->id, 3, 1.0);
    EXPECT_EQ(clip->transport->seeks, std::vector<double>{4.0});
    EXPECT_EQ(clip->transport->plays, 1);
    EXPECT_FALSE(slot(3).isEnabled);

    clock.pass(0.2);
    EXPECT_FALSE(slot(3).isEnabled);
    clip->transport->prerolled = true;
    clock.pass(kPrerollPoll);
    ASSERT_TRUE(slot(3).isEnabled);
    ASSERT_TRUE(mixer.state().pipTransitionStart);
    const double began = *mixer.state().pipTransitionStart;
    EXPECT_GT(began, clock.now() - kPrerollPoll); // at the first poll after the picture came
    ASSERT_TRUE(mixer.state().pipTransitionFrom);
    EXPECT_FALSE((*mixer.state().pipTransitionFrom)[2].isEnabled);

    clock.pass(began + 0.99 - clock.now());
    EXPECT_TRUE(mixer.state().pipTransitionStart);
    clock.pass(0.011);
    EXPECT_FALSE(mixer.state().pipTransitionStart);
    EXPECT_FALSE(mixer.state().pipTransitionFrom);
    EXPECT_EQ(mixer.state().pipTransitionDuration, 1.0);
}

TEST_F(Pips, AClipThatNeverPrerollsIsShownAfterHalfASecond)
{
    clip->transport->prerolled = false;
    mixer.showInPip(clip->id, 1, 1.0);
    clock.pass(0.49);
    EXPECT_FALSE(slot(1).isEnabled);
    clock.pass(0.01 + kPrerollPoll + 1e-6);
    EXPECT_TRUE(slot(1).isEnabled);
}

// Where the clip hidden from its only slot stands when the dissolve has ended.
struct HideCase {
    const char* name;
    bool animated;           // hidePip over 2 s; else togglePIP at once
    bool shownAgain;         // shown in another slot before the dissolve ends
    bool onProgram;          // cut to Program before the dissolve ends
    double pausedAfter;      // seconds after the layout changed; < 0: never paused
};

class HidingAClip : public Pips, public ::testing::WithParamInterface<HideCase> {};

TEST_P(HidingAClip, PausesItOnceItHasLeftEveryPicture)
{
    const HideCase& c = GetParam();
    show(clip->id, 2);
    ASSERT_TRUE(clip->transport->playing);
    if (c.animated)
        mixer.hidePip(2, 2.0);
    else
        mixer.togglePIP(2);
    EXPECT_FALSE(slot(2).isEnabled);
    EXPECT_EQ(slot(2).inputKey, clip->id); // the source stays for the next show
    if (c.shownAgain)
        show(clip->id, 4);
    if (c.onProgram)
        mixer.takeDirect(clip->id);
    if (c.pausedAfter == 0) {
        EXPECT_EQ(clip->transport->pauses, 1);
        return;
    }
    clock.pass(1.99);
    EXPECT_EQ(clip->transport->pauses, 0);
    clock.pass(0.02);
    EXPECT_EQ(clip->transport->pauses, c.pausedAfter > 0 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, HidingAClip,
                         ::testing::Values(HideCase{"ToggledOff", false, false, false, 0},
                                           HideCase{"Dissolved", true, false, false, 2.0},
                                           HideCase{"ShownAgain", true, true, false, -1},
                                           HideCase{"TakenToProgram", true, false, true, -1}),
                         [](const auto& named) { return std::string(named.param.name); });

TEST_F(Pips, AClipInTwoSlotsPlaysOnWhenOneIsTurnedOff)
{
    show(clip->id, 1);
    show(clip->id, 2);
    mixer.togglePIP(1);
    EXPECT_EQ(clip->transport->pauses, 0);
    mixer.togglePIP(2);
    EXPECT_EQ(clip->transport->pauses, 1);
}

TEST_F(Pips, AClipOnProgramIsNeverPausedByLeavingAPip)
{
    mixer.takeDirect(clip->id);
    show(clip->id, 5);
    mixer.togglePIP(5);
    mixer.hidePip(5, 1.0);
    clock.pass(1.5);
    EXPECT_EQ(clip->transport->pauses, 0);
}

TEST_F(Pips, HidingKeepsTheSourceSoAToggleShowsItAgain)
{
    show(camB->id, 4);
    mixer.hidePip(4, 0.5);
    clock.pass(0.6);
    EXPECT_FALSE(slot(4).isEnabled);
    mixer.togglePIP(4);
    EXPECT_TRUE(slot(4).isEnabled);
    EXPECT_EQ(slot(4).inputKey, camB->id);
}

// An edit made while a PIP transition waits for its media is kept when the transition goes ahead.
TEST_F(Pips, AnEditWhileATransitionWaitsForItsMediaIsKept)
{
    clip->transport->prerolled = false;
    mixer.showInPip(clip->id, 3, 1.0);
    mixer.editPip(1, [](PictureInPictureConfig& c) { c.centerX = 0.33; });
    mixer.editPip(3, [](PictureInPictureConfig& c) { c.width = 0.5; });
    clock.pass(0.5 + kPrerollPoll + 1e-6);
    EXPECT_EQ(slot(1).centerX, 0.33);
    EXPECT_EQ(slot(3).width, 0.5);
    EXPECT_TRUE(slot(3).isEnabled);
    EXPECT_EQ(slot(3).inputKey, clip->id);
}

// An input removed while a PIP transition waits for its media is not brought back by it.
TEST_F(Pips, AnInputRemovedWhileATransitionWaitsStaysGone)
{
    clip->transport->prerolled = false;
    mixer.showInPip(clip->id, 3, 1.0);
    mixer.removeInput(clip->id);
    clock.pass(0.5 + kPrerollPoll + 1e-6);
    EXPECT_EQ(slot(3).inputKey, std::nullopt);
    for (const auto& config : mixer.state().pictureInPictures)
        EXPECT_NE(config.inputKey, clip->id);
}

TEST_F(Pips, ALaterTransitionOutlivesAnEarlierOnesEndCheck)
{
    mixer.showInPip(camA->id, 1, 1.0);
    clock.pass(0.5);
    mixer.showInPip(camB->id, 2, 2.0);
    clock.pass(0.6); // the first transition's end check runs
    EXPECT_TRUE(mixer.state().pipTransitionStart);
    clock.pass(1.5);
    EXPECT_FALSE(mixer.state().pipTransitionStart);
}

TEST_F(Pips, ArmingAPipMixCameraShowsItInTheFirstTwoSlotsAtOnce)
{
    mixer.selectPipMixCamera(3); // PIP Mix is off: arming works all the same
    EXPECT_EQ(mixer.state().pipMixCamera, 3);
    EXPECT_EQ(slot(1).inputKey, clip->id);
    EXPECT_EQ(slot(2).inputKey, clip->id);
    EXPECT_TRUE(slot(1).isEnabled && slot(2).isEnabled);
    EXPECT_FALSE(mixer.state().pipTransitionFrom);
    EXPECT_EQ(masks, (std::vector<unsigned>{MixerChange::PipMix | MixerChange::Pips}));

    masks.clear();
    mixer.selectPipMixCamera(4);
    EXPECT_TRUE(masks.empty());
}

TEST_F(Pips, InPipMixModeCutAndFadeMoveTheArmedCameraNotTheBuses)
{
    mixer.setPreview(camB->id);
    mixer.setPipMixEnabled(true);
    masks.clear();
    mixer.cut();
    mixer.fade();
    EXPECT_TRUE(masks.empty()); // no camera armed

    mixer.takeDirectAt(2); // arms instead of taking
    EXPECT_FALSE(mixer.state().program);
    EXPECT_EQ(slot(1).inputKey, camB->id);
    mixer.setPipMixEnabled(false);
    mixer.togglePIP(1);
    mixer.togglePIP(2);
    mixer.setPipMixEnabled(true);
    masks.clear();

    mixer.fade();
    EXPECT_TRUE(slot(1).isEnabled);
    ASSERT_TRUE(mixer.state().pipTransitionFrom);
    EXPECT_EQ(mixer.state().pipTransitionDuration, mixer.state().defaultFadeDuration);
    mixer.togglePIP(1);
    mixer.cut();
    EXPECT_TRUE(slot(1).isEnabled);
    EXPECT_FALSE(mixer.state().program);
    EXPECT_EQ(mixer.state().preview, camB->id);
}

TEST_F(Pips, AFarDirectTakeInPipMixModeGoesToProgram)
{
    std::vector<std::shared_ptr<test::FakeInput>> more;
    for (int i = 4; i <= 9; ++i) {
        more.push_back(test::makeCamera("Cam " + std::to_string(i)));
        mixer.addInput(more.back());
    }
    mixer.setPipMixEnabled(true);
    mixer.takeDirectAt(9);
    EXPECT_EQ(mixer.state().program, more.back()->id);
    EXPECT_FALSE(mixer.state().pipMixCamera);
    mixer.takeDirectAt(8);
    EXPECT_EQ(mixer.state().pipMixCamera, 8);
    EXPECT_EQ(mixer.state().program, more.back()->id);
}

TEST_F(Pips, TurningPipMixOffLeavesTheSlots)
{
    mixer.selectPipMixCamera(1);
    masks.clear();
    mixer.setPipMixEnabled(false);
    mixer.setPipMixEnabled(false);
    EXPECT_EQ(masks, (std::vector<unsigned>{MixerChange::PipMix, MixerChange::PipMix}));
    EXPECT_TRUE(slot(1).isEnabled);
    EXPECT_EQ(mixer.state().pipMixCamera, 1);
}

} // namespace
} // namespace korvo
