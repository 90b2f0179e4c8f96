// The lower-third clips on a mixer with stand-in media inputs and a clock the test moves: adding,
// pinning, showing, the end of a clip, and that only a slot showing the clip is ever taken off.

#include "core/ui_thread.h"
#include "mixer/fake_input.h"
#include "mixer/manual_clock.h"
#include "mixer/mixer_state.h"
#include "show/lower_thirds_manager.h"
#include "support/stderr_capture.h"

#include <gtest/gtest.h>

namespace korvo::test {
namespace {

class LowerThirdsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UiThread::shutdown();
        UiThread::attach();
        mixer.addInput(camera);
        manager.setMixer(&mixer);
        manager.changed.subscribe([this] { ++changes; });
    }
    void TearDown() override
    {
        manager.clear();
        UiThread::shutdown();
    }

    const PictureInPictureConfig& pip(int slot) const
    {
        return mixer.state().pictureInPictures[static_cast<size_t>(slot - 1)];
    }
    bool shows(int slot, const Uuid& id) const { return pip(slot).isEnabled && pip(slot).inputKey == id; }
    // Lets media newly shown preroll and the PIP transition begin.
    void settle() { clock.pass(1.0); }

    StderrCapture logs;
    ManualClock clock;
    MixerState mixer{nullptr, &clock};
    std::shared_ptr<FakeInput> camera = makeCamera("Camera");
    LowerThirdsManager manager;
    int changes = 0;
};

TEST_F(LowerThirdsTest, AddPinsToAValidSlotAndNeverTwice)
{
    struct Case {
        int pip;
        int pinned;
    };
    int added = 0;
    for (const Case c : {Case{0, 1}, Case{6, 1}, Case{-3, 1}, Case{3, 3}, Case{5, 5}}) {
        auto clip = makeFakeClip("Clip " + std::to_string(c.pip));
        clip->transport->looping = true;
        ASSERT_TRUE(manager.addClip(clip, c.pip));
        ++added;
        EXPECT_EQ(manager.clips().back().pip, c.pinned) << c.pip;
        EXPECT_FALSE(clip->transport->looping) << "a clip plays once";
        EXPECT_EQ(mixer.auxInputs().back(), clip);
        EXPECT_FALSE(pip(c.pinned).isEnabled) << "adding does not show";
        EXPECT_EQ(logs.count("lower third Clip " + std::to_string(c.pip) + " added on PIP " + std::to_string(c.pinned)),
                  1);
    }
    EXPECT_EQ(manager.clipCount(), added);
    EXPECT_EQ(changes, added);
    EXPECT_EQ(mixer.inputs().size(), 1u) << "no tile";
}

TEST_F(LowerThirdsTest, RefusedClipsChangeNothing)
{
    auto clip = makeFakeClip("Clip");
    ASSERT_TRUE(manager.addClip(clip, 1));
    changes = 0;
    LowerThirdsManager unattached;
    EXPECT_FALSE(unattached.addClip(makeFakeClip("Early"), 1)) << "before the mixer";
    EXPECT_FALSE(manager.addClip(clip, 2)) << "the same clip again";
    EXPECT_FALSE(manager.addClip(makeSilentStill("Still"), 1)) << "a still";
    auto tile = makeFakeClip("Tile");
    mixer.addInput(tile);
    EXPECT_FALSE(manager.addClip(tile, 1)) << "a tile";
    EXPECT_FALSE(manager.addClip(nullptr, 1));
    EXPECT_EQ(manager.clipCount(), 1);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(mixer.auxInputs().size(), 1u);
    EXPECT_EQ(logs.count("added on PIP"), 1);
}

TEST_F(LowerThirdsTest, ShowAndHideByNumber)
{
    auto first = makeFakeClip("First");
    auto second = makeFakeClip("Second");
    ASSERT_TRUE(manager.addClip(first, 2));
    ASSERT_TRUE(manager.addClip(second, 4));
    for (const int n : {0, 3, -1}) {
        manager.show(n);
        manager.hide(n);
    }
    settle();
    for (int slot = 1; slot <= 5; ++slot)
        EXPECT_FALSE(pip(slot).isEnabled) << "numbers out of range do nothing";

    manager.show(2);
    settle();
    EXPECT_TRUE(shows(4, second->id));
    EXPECT_GT(second->transport->plays + second->transport->prerolls, 0) << "the mixer starts the clip";
    EXPECT_DOUBLE_EQ(mixer.state().pipTransitionDuration, mixer.state().defaultFadeDuration);
    manager.hide(2);
    settle();
    EXPECT_FALSE(pip(4).isEnabled);
    EXPECT_EQ(manager.clipCount(), 2);
}

TEST_F(LowerThirdsTest, AClipAtItsEndLeavesWithTheDefaultFadeAndStaysListed)
{
    auto clip = makeFakeClip("Clip");
    ASSERT_TRUE(manager.addClip(clip, 1));
    manager.show(1);
    settle();
    ASSERT_TRUE(shows(1, clip->id));
    const double before = clock.now();
    clip->transport->ended.emit();
    settle();
    EXPECT_FALSE(pip(1).isEnabled);
    EXPECT_DOUBLE_EQ(mixer.state().pipTransitionDuration, mixer.state().defaultFadeDuration);
    EXPECT_GE(mixer.state().pipTransitionStart.value_or(0), before);
    EXPECT_EQ(manager.clipCount(), 1);
    // It can be shown again.
    manager.show(1);
    settle();
    EXPECT_TRUE(shows(1, clip->id));
}

// A slot that shows something else (a camera put there by the operator) is never taken off on a
// clip's behalf: not at the clip's end, nor on hide, removeClip or clear.
TEST_F(LowerThirdsTest, OnlyASlotShowingTheClipIsTakenOff)
{
    using Action = void (*)(LowerThirdsManager&, FakeInput&);
    struct Case {
        const char* name;
        Action action;
    };
    for (const Case c : {Case{"end", [](LowerThirdsManager&, FakeInput& clip) { clip.transport->ended.emit(); }},
                         Case{"hide", [](LowerThirdsManager& m, FakeInput&) { m.hide(1); }},
                         Case{"remove", [](LowerThirdsManager& m, FakeInput& clip) { m.removeClip(clip.id); }},
                         Case{"clear", [](LowerThirdsManager& m, FakeInput&) { m.clear(); }}}) {
        auto clip = makeFakeClip("Clip");
        ASSERT_TRUE(manager.addClip(clip, 1));
        mixer.showInPip(camera->id, 1);
        settle();
        ASSERT_TRUE(shows(1, camera->id));
        c.action(manager, *clip);
        settle();
        EXPECT_TRUE(shows(1, camera->id)) << c.name;
        manager.clear();
        mixer.hidePip(1, 0.0);
    }
}

TEST_F(LowerThirdsTest, RemoveFadesItsSlotOutAndClearSwitchesAllOffAtOnce)
{
    auto a = makeFakeClip("A");
    auto b = makeFakeClip("B");
    auto c = makeFakeClip("C");
    ASSERT_TRUE(manager.addClip(a, 1));
    ASSERT_TRUE(manager.addClip(b, 2));
    ASSERT_TRUE(manager.addClip(c, 3));
    manager.show(1);
    manager.show(2);
    manager.show(3);
    settle();
    ASSERT_TRUE(shows(1, a->id) && shows(2, b->id) && shows(3, c->id));

    const double removedAt = clock.now();
    changes = 0;
    manager.removeClip(a->id);
    settle();
    EXPECT_FALSE(pip(1).isEnabled);
    EXPECT_DOUBLE_EQ(mixer.state().pipTransitionDuration, mixer.state().defaultFadeDuration);
    EXPECT_GE(mixer.state().pipTransitionStart.value_or(0), removedAt);
    EXPECT_EQ(mixer.findAnyInput(a->id), nullptr);
    EXPECT_EQ(manager.clipCount(), 2);
    EXPECT_EQ(changes, 1);
    // Its end no longer reaches the manager.
    manager.show(1);
    a->transport->ended.emit();

    manager.clear();
    EXPECT_FALSE(pip(2).isEnabled) << "at once, without a fade";
    EXPECT_FALSE(pip(3).isEnabled);
    EXPECT_TRUE(mixer.auxInputs().empty());
    EXPECT_EQ(manager.clipCount(), 0);
    EXPECT_EQ(changes, 2);
    // Ends of removed clips do nothing.
    b->transport->ended.emit();
    manager.removeClip(b->id);
    EXPECT_EQ(changes, 2);
}

TEST_F(LowerThirdsTest, RepinningChangesOnlyWhatDiffers)
{
    auto clip = makeFakeClip("Clip");
    ASSERT_TRUE(manager.addClip(clip, 2));
    changes = 0;
    for (const int slot : {2, 0, 6})
        manager.setClipPip(clip->id, slot);
    manager.setClipPip(Uuid::generate(), 3);
    EXPECT_EQ(changes, 0);
    manager.setClipPip(clip->id, 5);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(manager.clips().front().pip, 5);
}

} // namespace
} // namespace korvo::test
