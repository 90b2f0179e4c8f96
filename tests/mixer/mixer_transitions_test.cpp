// Preview and Program, cuts and fades with their media preroll and their sound, on a clock the
// test moves by hand.

#include "mixer_fixture.h"
#include "rendered_gain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace korvo {
namespace {

using test::MixerTest;
using test::renderedGain;
using test::renderedGainAfter;

using test::kPrerollPoll;

class Transitions : public MixerTest {
protected:
    void SetUp() override
    {
        MixerTest::SetUp();
        addTiles(camA, camB, clip, still);
    }

    void setBuses(std::optional<Uuid> preview, std::optional<Uuid> program)
    {
        peer.edit(MixerChange::Buses, [&](MixerSnapshot& s) {
            s.preview = preview;
            s.program = program;
        });
        if (program)
            peer.setProgram(program);
        masks.clear();
    }

    void setDefaultFade(double seconds)
    {
        peer.edit(MixerChange::DefaultFade, [&](MixerSnapshot& s) { s.defaultFadeDuration = seconds; });
        masks.clear();
    }

    std::shared_ptr<test::FakeInput> camA = test::makeCamera("A");
    std::shared_ptr<test::FakeInput> camB = test::makeCamera("B");
    std::shared_ptr<test::FakeInput> clip = test::makeFakeClip("Clip");
    std::shared_ptr<test::FakeInput> still = test::makeSilentStill("Still");
};

// Which tile a bus names in a table row.
enum class Tile { none, a, b };

struct CutCase {
    const char* name;
    Tile preview, program;
    Tile previewAfter, programAfter;
    bool publishes;
};

class CutBuses : public Transitions, public ::testing::WithParamInterface<CutCase> {
protected:
    std::optional<Uuid> idOf(Tile tile) const
    {
        if (tile == Tile::a)
            return camA->id;
        if (tile == Tile::b)
            return camB->id;
        return std::nullopt;
    }
};

TEST_P(CutBuses, SwapPreviewAndProgram)
{
    const CutCase& c = GetParam();
    setBuses(idOf(c.preview), idOf(c.program));
    const uint64_t before = version();
    mixer.cut();
    EXPECT_EQ(mixer.state().preview, idOf(c.previewAfter));
    EXPECT_EQ(mixer.state().program, idOf(c.programAfter));
    EXPECT_EQ(version(), before + (c.publishes ? 1 : 0));
    EXPECT_FALSE(mixer.state().fadeStart);
}

INSTANTIATE_TEST_SUITE_P(Cases, CutBuses,
                         ::testing::Values(CutCase{"EmptyPreview", Tile::none, Tile::b, Tile::none, Tile::b, false},
                                           CutCase{"Swap", Tile::a, Tile::b, Tile::b, Tile::a, true},
                                           CutCase{"NoProgram", Tile::a, Tile::none, Tile::none, Tile::a, true},
                                           CutCase{"PreviewIsProgram", Tile::a, Tile::a, Tile::a, Tile::a, true}),
                         [](const auto& named) { return std::string(named.param.name); });

TEST_F(Transitions, ARefusedTransitionNeitherCommitsNorCallsDone)
{
    int done = 0;
    EXPECT_FALSE(mixer.transition(Uuid::generate(), {TransitionKind::cut, 0}, [&] { ++done; }));
    auto aux = test::makeFakeClip("Lower third");
    mixer.addAuxInput(aux);
    masks.clear();
    EXPECT_FALSE(mixer.transition(aux->id, {TransitionKind::cut, 0}, [&] { ++done; }));
    EXPECT_EQ(done, 0);
    EXPECT_FALSE(mixer.state().program);
    EXPECT_TRUE(masks.empty());
}

TEST_F(Transitions, AFadeRecordsItsSourceAndClearsItAtTheEnd)
{
    setBuses(camB->id, camA->id);
    const double start = clock.now();
    std::vector<std::pair<Uuid, TransitionStyle>> committed;
    mixer.hooks.onProgramCommitted = [&](const Uuid& program, TransitionStyle style) {
        EXPECT_EQ(mixer.state().program, program); // the buses are updated first
        committed.emplace_back(program, style);
    };
    int done = 0;
    EXPECT_TRUE(mixer.transition(camB->id, {TransitionKind::fade, 1.5}, [&] { ++done; }));
    EXPECT_EQ(done, 1);
    ASSERT_EQ(committed.size(), 1u);
    EXPECT_EQ(committed[0].second.kind, TransitionKind::fade);
    const MixerSnapshot& s = mixer.state();
    EXPECT_EQ(s.program, camB->id);
    EXPECT_EQ(s.preview, camA->id);
    EXPECT_EQ(s.fadeSource, camA->id);
    EXPECT_EQ(s.fadeStart, start);
    EXPECT_EQ(s.fadeDuration, 1.5);
    EXPECT_EQ(masks, (std::vector<unsigned>{MixerChange::Transition | MixerChange::Buses}));

    clock.pass(1.49);
    EXPECT_TRUE(mixer.state().fadeStart);
    clock.pass(0.02);
    EXPECT_FALSE(mixer.state().fadeStart);
    EXPECT_FALSE(mixer.state().fadeSource);
    EXPECT_EQ(mixer.state().fadeDuration, 1.5);
    EXPECT_EQ(masks.back(), MixerChange::Transition);
}

TEST_F(Transitions, AnEarlierFadesEndLeavesALaterFadeRunning)
{
    setBuses(camB->id, camA->id);
    mixer.transition(camB->id, {TransitionKind::fade, 1.0}, {});
    clock.pass(0.5);
    mixer.transition(camA->id, {TransitionKind::fade, 1.0}, {});
    clock.pass(0.6); // the first fade's end check has run
    EXPECT_EQ(mixer.state().fadeSource, camB->id);
    EXPECT_TRUE(mixer.state().fadeStart);
    clock.pass(0.5);
    EXPECT_FALSE(mixer.state().fadeStart);
}

TEST_F(Transitions, AFadeToProgramItselfRecordsNoFadeAndSetsTheSoundAtOnce)
{
    setBuses(camA->id, camA->id);
    camA->channel->setGain(0.25f);
    EXPECT_TRUE(mixer.transition(camA->id, {TransitionKind::fade, 2.0}, {}));
    EXPECT_FALSE(mixer.state().fadeStart);
    EXPECT_EQ(mixer.state().fadeDuration, 0);
    EXPECT_EQ(renderedGain(*camA->channel), 1.0f);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

struct PrerollCase {
    const char* name;
    double prerolledAfter; // seconds until the clip reports its first picture; < 0: never
    double waitingAt;      // still waiting this long after the request
    double committedBy;    // committed this long after the request
};

class FadePreroll : public Transitions, public ::testing::WithParamInterface<PrerollCase> {};

TEST_P(FadePreroll, AStoppedClipPrerollsFromItsInPointBeforeTheFadeCommits)
{
    const PrerollCase& c = GetParam();
    setBuses(clip->id, camA->id);
    clip->transport->in = 12.5;
    clip->transport->prerolled = false;
    int done = 0;
    const double requested = clock.now();
    EXPECT_TRUE(mixer.transition(clip->id, {TransitionKind::fade, 1.0}, [&] { ++done; }));
    EXPECT_EQ(clip->transport->seeks, std::vector<double>{12.5});
    EXPECT_EQ(clip->transport->prerolls, 1);
    EXPECT_EQ(mixer.state().program, camA->id);

    // While it waits, neither a second transition nor the T-bar goes ahead.
    EXPECT_FALSE(mixer.transition(camB->id, {TransitionKind::cut, 0}, {}));
    mixer.setTBar(0.6);
    EXPECT_FALSE(mixer.state().tBarPosition);
    EXPECT_EQ(mixer.state().program, camA->id);

    if (c.prerolledAfter >= 0) {
        clock.pass(c.prerolledAfter);
        clip->transport->prerolled = true;
    }
    clock.pass(requested + c.waitingAt - clock.now());
    EXPECT_EQ(done, 0);
    EXPECT_EQ(mixer.state().program, camA->id);
    clock.pass(requested + c.committedBy - clock.now());
    EXPECT_EQ(done, 1);
    EXPECT_EQ(mixer.state().program, clip->id);
    EXPECT_EQ(mixer.state().fadeSource, camA->id);
    EXPECT_GE(*mixer.state().fadeStart, requested + c.waitingAt);
    EXPECT_EQ(clip->transport->plays, 0); // prerolling already started it
    EXPECT_TRUE(mixer.transition(camB->id, {TransitionKind::cut, 0}, {}));
}

INSTANTIATE_TEST_SUITE_P(Cases, FadePreroll,
                         ::testing::Values(PrerollCase{"ReadyAfterATenth", 0.105, 0.105, 0.105 + kPrerollPoll + 1e-6},
                                           PrerollCase{"NeverReady", -1, 0.49, 0.5 + kPrerollPoll + 1e-6}),
                         [](const auto& named) { return std::string(named.param.name); });

TEST_F(Transitions, AClipRemovedWhileItPrerollsIsNeverCommitted)
{
    setBuses(clip->id, camA->id);
    clip->transport->prerolled = false;
    int done = 0;
    mixer.transition(clip->id, {TransitionKind::fade, 1.0}, [&] { ++done; });
    mixer.removeInput(clip->id);
    clock.pass(0.6);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(mixer.state().program, camA->id);
    EXPECT_TRUE(mixer.transition(camB->id, {TransitionKind::cut, 0}, {})); // no longer pending
}

// A cut: the outgoing sound fades linearly over 0.3 s, the incoming one is on at once.
TEST_F(Transitions, ACutFadesTheOutgoingCameraAndSwitchesTheIncomingOnAtOnce)
{
    setBuses(camB->id, camA->id);
    camB->channel->setGain(0.0f);
    mixer.cut();
    EXPECT_EQ(renderedGain(*camB->channel), 1.0f);
    EXPECT_EQ(camA->channel->targetGain(), 0.0f);
    EXPECT_NEAR(renderedGainAfter(*camA->channel, 0.15), 0.5f, 0.04f);
    EXPECT_EQ(renderedGainAfter(*camA->channel, 0.15), 0.0f);
}

TEST_F(Transitions, ACutToAMutedCameraLeavesItSilent)
{
    setBuses(camB->id, camA->id);
    mixer.setInputMuted(true, camB->id);
    camB->channel->setGain(0.25f);
    mixer.cut();
    EXPECT_EQ(renderedGain(*camB->channel), 0.0f);
}

// Where the outgoing clip stands when its sound has faded out.
struct OutgoingClipCase {
    const char* name;
    bool inPipAtCut;       // shown in an enabled slot when the cut came
    bool backOnProgram;    // cut back to it before its fade ended
    bool paused;
};

class OutgoingClip : public Transitions, public ::testing::WithParamInterface<OutgoingClipCase> {};

TEST_P(OutgoingClip, IsPausedAfterItsSoundFadedUnlessStillOnAir)
{
    const OutgoingClipCase& c = GetParam();
    setBuses(camA->id, clip->id);
    clip->transport->playing = true;
    clip->channel->setGain(1.0f);
    if (c.inPipAtCut)
        mixer.editPip(1, [&](PictureInPictureConfig& slot) {
            slot.inputKey = clip->id;
            slot.isEnabled = true;
        });
    mixer.cut();
    if (c.backOnProgram)
        mixer.cut();
    EXPECT_EQ(clip->transport->pauses, 0);
    renderedGainAfter(*clip->channel, 0.31);
    clock.pass(0.01);
    EXPECT_EQ(clip->transport->pauses, c.paused ? 1 : 0);
    EXPECT_EQ(clip->transport->playing, !c.paused);
    // Paused, it stays silent, so that the sound its channel still holds is not heard after
    // the fade; on air, it is heard.
    EXPECT_EQ(renderedGain(*clip->channel), c.paused ? 0.0f : 1.0f);
}

INSTANTIATE_TEST_SUITE_P(Cases, OutgoingClip,
                         ::testing::Values(OutgoingClipCase{"OffAir", false, false, true},
                                           OutgoingClipCase{"InAPip", true, false, false},
                                           OutgoingClipCase{"BackOnProgram", false, true, false}),
                         [](const auto& named) { return std::string(named.param.name); });

// FADE with a default of 0 s still prerolls, records a fade of 0 s and switches the sound at once.
TEST_F(Transitions, AFadeOfNoLengthSwitchesTheSoundAtOnce)
{
    setDefaultFade(0);
    setBuses(camA->id, clip->id);
    clip->transport->playing = true;
    mixer.fade();
    EXPECT_EQ(mixer.state().program, camA->id);
    EXPECT_EQ(mixer.state().fadeDuration, 0);
    EXPECT_TRUE(mixer.state().fadeStart);
    EXPECT_EQ(clip->transport->pauses, 1); // at once, without the cut's fade
    EXPECT_EQ(renderedGain(*clip->channel), 0.0f);
    EXPECT_EQ(renderedGain(*camA->channel), 1.0f);

    clip->transport->prerolled = false;
    mixer.fade(); // back to the stopped clip: it prerolls first
    EXPECT_EQ(clip->transport->prerolls, 1);
    EXPECT_EQ(mixer.state().program, camA->id);
    clip->transport->prerolled = true;
    clock.pass(kPrerollPoll);
    EXPECT_EQ(mixer.state().program, clip->id);
    EXPECT_EQ(mixer.state().fadeDuration, 0);
    EXPECT_EQ(renderedGain(*camA->channel), 0.0f);
}

TEST_F(Transitions, AFadeCrossesTheSoundWithEqualPower)
{
    setBuses(camB->id, camA->id);
    mixer.transition(camB->id, {TransitionKind::fade, 1.0}, {});
    const float outgoing = renderedGainAfter(*camA->channel, 0.5);
    const float incoming = renderedGainAfter(*camB->channel, 0.5);
    // Halfway along an equal-power curve both stand near 0.707, not at 0.5.
    EXPECT_NEAR(outgoing, 0.707f, 0.03f);
    EXPECT_NEAR(incoming, 0.707f, 0.03f);
    EXPECT_EQ(renderedGainAfter(*camA->channel, 0.51), 0.0f);
    EXPECT_EQ(renderedGainAfter(*camB->channel, 0.51), 1.0f);
}

TEST_F(Transitions, ACommitClearsTheActiveScene)
{
    setBuses(camB->id, camA->id);
    peer.edit(MixerChange::Scenes, [](MixerSnapshot& s) {
        s.activeScene = Uuid::generate();
        s.sceneKeying = ChromaKeyConfig{};
    });
    masks.clear();
    mixer.cut();
    EXPECT_FALSE(mixer.state().activeScene);
    EXPECT_FALSE(mixer.state().sceneKeying);
    EXPECT_EQ(masks, (std::vector<unsigned>{MixerChange::Scenes | MixerChange::Transition | MixerChange::Buses}));
}

// Lengths from show files and remote control saturate before they reach timers and fades.
struct LengthCase {
    const char* name;
    double seconds;
    double recorded;
};

class FadeLengths : public Transitions, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(FadeLengths, AreBounded)
{
    const LengthCase& c = GetParam();
    setBuses(camB->id, camA->id);
    mixer.transition(camB->id, {TransitionKind::fade, c.seconds}, {});
    EXPECT_EQ(mixer.state().fadeDuration, c.recorded);
    const float outgoing = renderedGain(*camA->channel);
    if (c.recorded > 0) {
        EXPECT_GT(outgoing, 0.99f); // an hour's fade has barely begun
    } else {
        EXPECT_EQ(outgoing, 0.0f);
    }
    clock.pass(c.recorded + 0.01);
    EXPECT_EQ(mixer.state().fadeStart.has_value(), c.recorded == 0); // a fade of 0 s is never ended

    PipSlots shown = mixer.state().pictureInPictures;
    shown[0].inputKey = camA->id;
    shown[0].isEnabled = true;
    mixer.beginPIPTransition(shown, c.seconds);
    EXPECT_EQ(mixer.state().pipTransitionDuration, c.recorded);
    EXPECT_EQ(mixer.state().pictureInPictures[0].isEnabled, true);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FadeLengths,
    ::testing::Values(LengthCase{"Huge", 1e300, kLongestTransitionSeconds},
                      LengthCase{"Infinite", std::numeric_limits<double>::infinity(), kLongestTransitionSeconds},
                      LengthCase{"NotANumber", std::numeric_limits<double>::quiet_NaN(), 0},
                      LengthCase{"Negative", -4, 0}),
    [](const auto& named) { return std::string(named.param.name); });

TEST_F(Transitions, SetPreviewAndProgramTakeOnlyTiles)
{
    auto aux = test::makeFakeClip("Lower third");
    mixer.addAuxInput(aux);
    masks.clear();
    mixer.setPreview(aux->id);
    mixer.setProgram(Uuid::generate());
    EXPECT_TRUE(masks.empty());

    mixer.setPreviewByIndex(2);
    EXPECT_EQ(mixer.state().preview, camB->id);
    mixer.setPreviewByIndex(2);
    mixer.setPreviewByIndex(5);
    EXPECT_EQ(masks, (std::vector<unsigned>{MixerChange::Buses}));

    camA->channel->setGain(0.0f);
    mixer.setProgram(camA->id);
    EXPECT_EQ(renderedGain(*camA->channel), 1.0f);
    EXPECT_FALSE(mixer.state().fadeStart);
    mixer.setPreview(std::nullopt);
    EXPECT_FALSE(mixer.state().preview);
}

TEST_F(Transitions, ADirectTakeCutsAndFadesEveryPipOut)
{
    setBuses(std::nullopt, camA->id);
    mixer.editPip(2, [&](PictureInPictureConfig& slot) {
        slot.inputKey = still->id;
        slot.isEnabled = true;
    });
    mixer.takeDirect(camB->id);
    EXPECT_EQ(mixer.state().program, camB->id);
    EXPECT_FALSE(mixer.state().fadeStart);
    EXPECT_FALSE(mixer.state().pictureInPictures[1].isEnabled);
    EXPECT_EQ(mixer.state().pictureInPictures[1].inputKey, still->id);
    ASSERT_TRUE(mixer.state().pipTransitionFrom);
    EXPECT_TRUE((*mixer.state().pipTransitionFrom)[1].isEnabled);
    EXPECT_EQ(mixer.state().pipTransitionDuration, mixer.state().defaultFadeDuration);

    masks.clear();
    mixer.takeDirect(Uuid::generate());
    EXPECT_TRUE(masks.empty());
}

TEST_F(Transitions, ADirectTakeWithoutPipsStartsNoPipTransition)
{
    mixer.takeDirectAt(2);
    EXPECT_EQ(mixer.state().program, camB->id);
    EXPECT_FALSE(mixer.state().pipTransitionFrom);
    EXPECT_EQ(masks, (std::vector<unsigned>{MixerChange::Transition | MixerChange::Buses}));
}

TEST_F(Transitions, TheMixerGoneFirstLeavesItsTimersHarmless)
{
    int commits = 0;
    {
        MixerState shortLived(nullptr, &clock);
        shortLived.hooks.onProgramCommitted = [&](const Uuid&, TransitionStyle) { ++commits; };
        auto prerolling = test::makeFakeClip("Late clip");
        prerolling->transport->prerolled = false;
        shortLived.addInput(prerolling);
        shortLived.addInput(camA);
        shortLived.transition(camA->id, {TransitionKind::fade, 1.0}, {});
        shortLived.transition(prerolling->id, {TransitionKind::fade, 1.0}, {});
    }
    clock.pass(2.0);
    EXPECT_EQ(commits, 1);
}

} // namespace
} // namespace korvo
