// The manual T-bar: where a move starts, switches its sound, completes and goes back.

#include "mixer_fixture.h"
#include "rendered_gain.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace korvo {
namespace {

using test::renderedGain;

class TBar : public test::MixerTest {
protected:
    void SetUp() override
    {
        MixerTest::SetUp();
        addTiles(camA, camB, clip);
        peer.edit(MixerChange::Buses, [&](MixerSnapshot& s) { s.preview = camB->id; });
        peer.setProgram(camA->id);
        masks.clear();
    }

    std::shared_ptr<test::FakeInput> camA = test::makeCamera("A");
    std::shared_ptr<test::FakeInput> camB = test::makeCamera("B");
    std::shared_ptr<test::FakeInput> clip = test::makeFakeClip("Clip");
};

// One step of the fader and what the mixer shows afterwards.
struct Step {
    double position;
    std::optional<double> stored; // tBarPosition; empty: no move
    bool bOnProgram;
    float gainA, gainB;
};

struct MoveCase {
    const char* name;
    std::vector<Step> steps;
};

class TBarMoves : public TBar, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(TBarMoves, FollowThePosition)
{
    int step = 0;
    for (const Step& s : GetParam().steps) {
        SCOPED_TRACE("step " + std::to_string(step++) + " to " + std::to_string(s.position));
        mixer.setTBar(s.position);
        EXPECT_EQ(mixer.state().tBarPosition, s.stored);
        EXPECT_EQ(mixer.state().program, s.bOnProgram ? camB->id : camA->id);
        EXPECT_EQ(mixer.state().preview, s.bOnProgram ? camA->id : camB->id);
        EXPECT_EQ(renderedGain(*camA->channel), s.gainA);
        EXPECT_EQ(renderedGain(*camB->channel), s.gainB);
        if (s.stored) {
            EXPECT_EQ(mixer.state().fadeSource, camA->id);
        }
    }
    EXPECT_FALSE(mixer.state().fadeSource);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TBarMoves,
    ::testing::Values(
        MoveCase{"AcrossAndBack",
                 {{0.02, std::nullopt, false, 1, 0},
                  {0.5, 0.5, true, 0, 1},
                  {0.3, 0.3, true, 1, 0},
                  {0.98, std::nullopt, true, 0, 1},
                  {0.01, std::nullopt, true, 0, 1}}},
        MoveCase{"CancelledAtTheFoot", {{0.4, 0.4, true, 1, 0}, {0.7, 0.7, true, 0, 1}, {0.02, std::nullopt, false, 1, 0}}},
        MoveCase{"OneThrowCompletes", {{1.0, std::nullopt, true, 0, 1}}},
        MoveCase{"OutOfRangeClamps", {{-3, std::nullopt, false, 1, 0}, {0.2, 0.2, true, 1, 0}, {7, std::nullopt, true, 0, 1}}}),
    [](const auto& named) { return std::string(named.param.name); });

TEST_F(TBar, PositionsThatAreNoNumbersPublishNothing)
{
    const uint64_t before = version();
    mixer.setTBar(std::numeric_limits<double>::quiet_NaN());
    mixer.setTBar(std::numeric_limits<double>::infinity());
    mixer.setTBar(-std::numeric_limits<double>::infinity());
    EXPECT_EQ(version(), before);
    mixer.setTBar(0.4);
    mixer.setTBar(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(mixer.state().tBarPosition, 0.4);
}

// Without a Preview to take, or with Preview already on Program, a move cannot start: nothing is
// stored and nothing is published.
TEST_F(TBar, APositionWithoutAMoveIsNeverStored)
{
    for (const auto& preview : {std::optional<Uuid>(), std::optional<Uuid>(camA->id)}) {
        peer.edit(MixerChange::Buses, [&](MixerSnapshot& s) { s.preview = preview; });
        const uint64_t before = version();
        mixer.setTBar(0.6);
        EXPECT_FALSE(mixer.state().tBarPosition);
        EXPECT_EQ(version(), before);
    }
}

TEST_F(TBar, AMoveToAStoppedClipPrerollsItAndACancelPausesItAgain)
{
    peer.edit(MixerChange::Buses, [&](MixerSnapshot& s) { s.preview = clip->id; });
    clip->transport->in = 3.0;
    mixer.setTBar(0.3);
    EXPECT_EQ(clip->transport->seeks, std::vector<double>{3.0});
    EXPECT_EQ(clip->transport->prerolls, 1);
    EXPECT_EQ(mixer.state().program, clip->id);
    mixer.setTBar(0.0);
    EXPECT_EQ(clip->transport->pauses, 1);
    EXPECT_EQ(mixer.state().program, camA->id);
    EXPECT_EQ(mixer.state().preview, clip->id);
    EXPECT_EQ(mixer.state().fadeDuration, 0);
}

TEST_F(TBar, ACompletedMoveFromAClipPausesIt)
{
    peer.setProgram(clip->id);
    clip->transport->playing = true;
    mixer.setTBar(0.6);
    EXPECT_EQ(clip->transport->pauses, 0);
    mixer.setTBar(1.0);
    EXPECT_EQ(clip->transport->pauses, 1);
}

// A move settled past its middle (by a take to a third input, a scene recall...) pauses the old
// Program clip as a cut would, so that a later take plays it from its cue.
TEST_F(TBar, AMoveSettledPastItsMiddlePausesTheClipItLeft)
{
    auto camC = test::makeCamera("C");
    addTiles(camC);
    peer.setProgram(clip->id);
    clip->transport->playing = true;
    mixer.setTBar(0.7); // B on Program, the clip silent
    EXPECT_EQ(clip->transport->pauses, 0);
    mixer.setPreview(camC->id);
    mixer.cut();
    EXPECT_EQ(mixer.state().program, camC->id);
    EXPECT_EQ(clip->transport->pauses, 1);
    EXPECT_FALSE(clip->transport->playing);
}

// A cut during a move settles it first: below the middle the move's source fades out over the
// cut's 0.3 s and its target is heard at once.
TEST_F(TBar, ACutDuringAMoveSettlesIt)
{
    auto camC = test::makeCamera("C");
    addTiles(camC);
    mixer.setTBar(0.3); // B on Program, A still heard
    EXPECT_EQ(renderedGain(*camA->channel), 1.0f);
    mixer.setPreview(camC->id);
    mixer.cut();
    EXPECT_FALSE(mixer.state().tBarPosition);
    EXPECT_EQ(mixer.state().program, camC->id);
    EXPECT_EQ(mixer.state().preview, camB->id);
    EXPECT_EQ(mixer.state().fadeSource, std::nullopt);
    EXPECT_EQ(renderedGain(*camC->channel), 1.0f);
    EXPECT_EQ(camA->channel->targetGain(), 0.0f);
    EXPECT_EQ(camB->channel->targetGain(), 0.0f); // B left Program with the cut
    // The move is over: the fader starts a new one.
    mixer.setTBar(0.3);
    EXPECT_TRUE(mixer.state().tBarPosition);
}

TEST_F(TBar, AMoveStopsAnEarlierFadesEndFromClearingIt)
{
    mixer.transition(camB->id, {TransitionKind::fade, 1.0}, {});
    mixer.setTBar(0.4); // takes A back
    clock.pass(1.5);
    EXPECT_EQ(mixer.state().tBarPosition, 0.4);
    EXPECT_EQ(mixer.state().fadeSource, camB->id);
}

} // namespace
} // namespace korvo
