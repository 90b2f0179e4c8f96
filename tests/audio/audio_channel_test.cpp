#include "audio_channel_rig.h"
#include "case_name.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>
#include <ostream>

namespace korvo {
namespace {

using test::ChannelRig;
using test::RenderedBlock;

bool isSilent(const RenderedBlock& b)
{
    for (size_t i = 0; i < b.left.size(); ++i)
        if (b.left[i] != 0.0f || b.right[i] != 0.0f)
            return false;
    return true;
}

TEST(AudioChannel, NewChannelIsSilentWithGainZero)
{
    ChannelRig rig;
    EXPECT_EQ(rig.channel.gain(), 0.0f);
    EXPECT_EQ(rig.channel.targetGain(), 0.0f);
    const RenderedBlock b = rig.render();
    EXPECT_TRUE(isSilent(b));
    EXPECT_EQ(b.gain, std::vector<float>(480, 0.0f));
    EXPECT_EQ(rig.channel.backlog(), 0);
    EXPECT_EQ(rig.channel.render(nullptr, nullptr, 0, nullptr), 0);
}

struct PrimingCase {
    int pushFrames;
    bool immediate;
    int pushesUntilPlaying; // each push is followed by one rendered block
};

void PrintTo(const PrimingCase& c, std::ostream* out)
{
    *out << c.pushFrames << " frames " << (c.immediate ? "immediate" : "buffered");
}

class Priming : public ::testing::TestWithParam<PrimingCase> {};

TEST_P(Priming, StartsOnceTheThresholdIsQueued)
{
    ChannelRig rig;
    rig.channel.setImmediate(GetParam().immediate);
    int pushes = 0;
    bool playing = false;
    while (!playing && pushes < 10) {
        rig.pushConstant(GetParam().pushFrames);
        ++pushes;
        playing = !isSilent(rig.render());
    }
    EXPECT_EQ(pushes, GetParam().pushesUntilPlaying);
}

// The threshold is the latest push plus one block, at most 4800 frames; immediate: one frame.
INSTANTIATE_TEST_SUITE_P(Thresholds, Priming,
                         ::testing::Values(PrimingCase{480, false, 2}, PrimingCase{3000, false, 2},
                                           PrimingCase{4400, false, 2}, PrimingCase{9600, false, 1},
                                           PrimingCase{1, true, 1}, PrimingCase{100, true, 1}),
                         test::NameByPrintTo{});

TEST(AudioChannel, PausedProducerIsPlayedOneBlockLaterAndFadedOut)
{
    ChannelRig rig;
    rig.pushConstant(100, 1.0f);
    EXPECT_TRUE(isSilent(rig.render())); // a push arrived: wait for more
    const RenderedBlock b = rig.render(); // none arrived: play what is queued
    EXPECT_EQ(b.taken, 100);
    for (int i = 0; i < 36; ++i)
        ASSERT_EQ(b.left[i], 1.0f) << i;
    for (int i = 36; i < 100; ++i)
        ASSERT_FLOAT_EQ(b.left[i], static_cast<float>(100 - i) / 65.0f) << i;
    for (int i = 100; i < 480; ++i)
        ASSERT_EQ(b.left[i], 0.0f) << i;
    EXPECT_EQ(rig.channel.backlog(), 0);
}

TEST(AudioChannel, UnderrunFadesOutAndTheRestartFadesIn)
{
    ChannelRig rig;
    rig.pushConstant(480, 1.0f);
    rig.render();
    rig.pushConstant(480, 1.0f);
    EXPECT_EQ(rig.render().left[0], 1.0f);
    rig.pushConstant(10, 1.0f);
    rig.render();
    // 10 frames left: they fade out with gains 10/11 ... 1/11, the other 470 are silence.
    const RenderedBlock under = rig.render();
    EXPECT_EQ(under.taken, 10);
    for (int i = 0; i < 10; ++i)
        ASSERT_FLOAT_EQ(under.left[i], static_cast<float>(10 - i) / 11.0f) << i;
    for (int i = 10; i < 480; ++i)
        ASSERT_EQ(under.right[i], 0.0f) << i;
    // Not playing any more: one new push of 480 waits for a second one.
    rig.pushConstant(480, 1.0f);
    EXPECT_TRUE(isSilent(rig.render()));
    rig.pushConstant(480, 1.0f);
    const RenderedBlock restart = rig.render();
    for (int i = 0; i < 64; ++i)
        ASSERT_NEAR(restart.left[i], static_cast<float>(i + 1) / 65.0f, 1e-5f) << i;
    for (int i = 64; i < 480; ++i)
        ASSERT_NEAR(restart.left[i], 1.0f, 1e-5f) << i;
}

TEST(AudioChannel, FlushDiscardsTheQueueAndRestartsWithoutFadeIn)
{
    ChannelRig rig;
    rig.pushConstant(960, 0.25f);
    rig.render();
    rig.render();
    rig.render();
    rig.render(); // underrun: a later start would fade in
    rig.pushConstant(5000, 0.25f);
    EXPECT_NEAR(rig.render().left[100], 0.25f, 1e-6f);
    rig.channel.flush();
    EXPECT_EQ(rig.channel.backlog(), 0);
    EXPECT_TRUE(isSilent(rig.render()));
    EXPECT_EQ(rig.channel.backlog(), 0);
    rig.pushConstant(960, 0.75f);
    EXPECT_TRUE(isSilent(rig.render()));
    rig.pushConstant(960, 0.75f);
    const RenderedBlock b = rig.render();
    EXPECT_EQ(b.left[0], 0.75f);
    EXPECT_EQ(b.left[479], 0.75f);
    EXPECT_EQ(rig.channel.backlog(), 1440);
}

// Plays a ramp in steady blocks (one push of 480 per block) and collects the output.
class SteadyRamp {
public:
    ChannelRig rig;
    std::vector<float> out;

    void blocks(int count)
    {
        for (int i = 0; i < count; ++i) {
            rig.pushRamp(480);
            const RenderedBlock b = rig.render();
            out.insert(out.end(), b.left.begin(), b.left.end());
        }
    }
};

struct DelayChange {
    int blocksAtDelay;    // blocks rendered with 200 ms before it goes back to 0
    int zerosExpected;    // silence inserted meanwhile
    int skippedExpected;  // queued frames skipped when the delay goes back to 0
};

void PrintTo(const DelayChange& c, std::ostream* out)
{
    *out << c.blocksAtDelay << " blocks at the delay";
}

class DelayChanges : public ::testing::TestWithParam<DelayChange> {};

TEST_P(DelayChanges, InsertSilenceThenRemoveItAndSkipTheRest)
{
    SteadyRamp s;
    s.blocks(4);
    const float lastBefore = s.out.back();
    s.out.clear();
    s.rig.channel.delayMs = 200.0f;
    s.blocks(GetParam().blocksAtDelay);
    int zeros = 0;
    while (zeros < static_cast<int>(s.out.size()) && s.out[static_cast<size_t>(zeros)] == 0.0f)
        ++zeros;
    EXPECT_EQ(zeros, GetParam().zerosExpected);
    // Nothing was lost while the delay grew: the ramp continues right after the silence.
    if (zeros < static_cast<int>(s.out.size())) {
        EXPECT_EQ(s.out[static_cast<size_t>(zeros)], lastBefore + 1.0f);
    }
    const float lastDelayed = zeros < static_cast<int>(s.out.size()) ? s.out.back() : lastBefore;

    s.out.clear();
    s.rig.channel.delayMs = 0.0f;
    s.blocks(2);
    EXPECT_EQ(s.out.front(), lastDelayed + 1.0f + static_cast<float>(GetParam().skippedExpected));
    for (size_t i = 1; i < s.out.size(); ++i)
        ASSERT_EQ(s.out[i], s.out[i - 1] + 1.0f) << i;
}

INSTANTIATE_TEST_SUITE_P(Delay, DelayChanges,
                         ::testing::Values(DelayChange{20, 9600, 9600},    // fully inserted, then skipped
                                           DelayChange{5, 2400, 2400},     // 7200 unplayed silence removed first
                                           DelayChange{25, 9600, 9600}),
                         test::NameByPrintTo{});

struct DelayValue {
    float ms;
    int frames;
};

void PrintTo(const DelayValue& c, std::ostream* out)
{
    *out << "delay of " << c.ms << " ms";
}

class DelayValues : public ::testing::TestWithParam<DelayValue> {};

TEST_P(DelayValues, ClampedToTheRange)
{
    SteadyRamp s;
    s.rig.channel.delayMs = GetParam().ms;
    s.blocks(GetParam().frames / 480 + 3);
    int zeros = 0;
    while (s.out[static_cast<size_t>(zeros)] == 0.0f)
        ++zeros;
    // 480 frames of waiting for the second push, then the delay.
    EXPECT_EQ(zeros, 480 + GetParam().frames);
    EXPECT_EQ(s.out[static_cast<size_t>(zeros)], 1.0f);
}

INSTANTIATE_TEST_SUITE_P(Delay, DelayValues,
                         ::testing::Values(DelayValue{-5.0f, 0}, DelayValue{0.0f, 0}, DelayValue{10.0f, 480},
                                           DelayValue{600.0f, 24000}, DelayValue{500.0f, 24000},
                                           DelayValue{std::numeric_limits<float>::quiet_NaN(), 0},
                                           DelayValue{std::numeric_limits<float>::infinity(), 24000},
                                           DelayValue{-std::numeric_limits<float>::infinity(), 0}),
                         test::NameByPrintTo{});

struct BadPush {
    const char* what;
    bool nullPlanes;
    int channels;
    int frames;
    int rate;
};

void PrintTo(const BadPush& c, std::ostream* out)
{
    *out << c.what;
}

class PushArguments : public ::testing::TestWithParam<BadPush> {};

TEST_P(PushArguments, OutsideTheLimitsAreIgnored)
{
    AudioChannel channel("Test", false, false);
    const std::vector<float> samples(1000, 0.5f);
    const float* planes[] = {samples.data(), samples.data()};
    const auto& p = GetParam();
    channel.push(p.nullPlanes ? nullptr : planes, p.channels, p.frames, p.rate, 0);
    EXPECT_EQ(channel.backlog(), 0) << p.what;
}

INSTANTIATE_TEST_SUITE_P(
    Limits, PushArguments,
    ::testing::Values(BadPush{"null planes", true, 2, 480, 48000}, BadPush{"no channels", false, 0, 480, 48000},
                      BadPush{"negative channels", false, -2, 480, 48000}, BadPush{"no frames", false, 2, 0, 48000},
                      BadPush{"negative frames", false, 2, -480, 48000}, BadPush{"no rate", false, 2, 480, 0},
                      BadPush{"rate below 8000", false, 2, 480, 7999}, BadPush{"rate above 384000", false, 2, 480, 384001},
                      BadPush{"absurd rate", false, 2, 480, 2000000000}, BadPush{"negative rate", false, 2, 480, -48000}),
    test::NameByPrintTo{});

TEST(AudioChannel, RatesAtTheLimitsAreResampled)
{
    for (const int rate : {8000, 384000}) {
        AudioChannel channel("Test", false, false);
        const std::vector<float> samples(static_cast<size_t>(rate / 10), 0.5f);
        const float* planes[] = {samples.data()};
        channel.push(planes, 1, static_cast<int>(samples.size()), rate, 0);
        EXPECT_NEAR(channel.backlog(), 4800, 200) << rate; // 0.1 s, less the look-ahead
    }
}

TEST(AudioChannel, MonoPushAtAnotherRateFeedsBothSides)
{
    ChannelRig rig;
    std::vector<float> tone(441);
    for (int block = 0; block < 20; ++block) {
        for (size_t k = 0; k < tone.size(); ++k)
            tone[k] = static_cast<float>(0.5 * std::sin(0.05 * static_cast<double>(block * 441 + static_cast<int>(k))));
        const float* planes[] = {tone.data()};
        rig.channel.push(planes, 1, 441, 44100, 0);
    }
    EXPECT_NEAR(rig.channel.backlog(), 20 * 480, 40);
    const RenderedBlock b = rig.render();
    EXPECT_EQ(b.left, b.right);
    EXPECT_FALSE(isSilent(b));
}

TEST(AudioChannel, HugePushesFillTheRingAndNoMore)
{
    for (const int rate : {8000, 44100, 48000}) {
        AudioChannel channel("Test", false, false);
        const std::vector<float> samples(600000, 0.1f);
        const float* planes[] = {samples.data(), samples.data()};
        channel.push(planes, 2, static_cast<int>(samples.size()), rate, 0);
        EXPECT_EQ(channel.backlog(), 262144) << rate;
        std::vector<float> l(480), r(480), g(480);
        EXPECT_EQ(channel.render(l.data(), r.data(), 480, g.data()), 480);
        EXPECT_NEAR(l[479], 0.1f, 1e-5f);
        // Room for what was just read (less the interpolator's margin) and no more.
        channel.push(planes, 2, 1000, 48000, 0);
        EXPECT_EQ(channel.backlog(), 262144 - 480 + 464) << rate;
    }
}

} // namespace
} // namespace korvo
