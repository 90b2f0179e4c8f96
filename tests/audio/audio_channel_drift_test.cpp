#include "audio_channel_rig.h"
#include "case_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>
#include <ostream>

namespace korvo {
namespace {

using test::ChannelRig;

// A producer and the engine, one block at a time: before each block the producer pushes
// `pushPerBlock` frames of a steady signal, then the channel renders 480. The drift check runs
// every 100 blocks (one second of rendering).
class DriftRig {
public:
    ChannelRig rig;
    int blocksRendered = 0;
    int silentSamplesAfterStart = 0; // signal lost after the channel first played: underruns
    std::vector<int> backlogAfterBlock{0};

    void run(int blocks, int pushPerBlock)
    {
        for (int i = 0; i < blocks; ++i) {
            if (pushPerBlock > 0)
                rig.pushConstant(pushPerBlock, 0.5f);
            const auto b = rig.render();
            ++blocksRendered;
            for (const float v : b.left) {
                if (v > 0.49f)
                    started = true;
                else if (started)
                    ++silentSamplesAfterStart;
            }
            backlogAfterBlock.push_back(rig.channel.backlog());
        }
    }

    // Frames read from the channel during blocks (from, to], given what was pushed meanwhile.
    double framesReadPerBlock(int from, int to, int pushPerBlock) const
    {
        const int pushed = (to - from) * pushPerBlock;
        return static_cast<double>(pushed - (backlogAfterBlock[static_cast<size_t>(to)] - backlogAfterBlock[static_cast<size_t>(from)]))
            / (to - from);
    }

private:
    bool started = false;
};

TEST(AudioChannelDrift, ACushionAboveHalfASecondIsCutInOneStep)
{
    DriftRig d;
    d.rig.pushConstant(30000, 0.5f);
    d.run(100, 480);
    EXPECT_EQ(d.backlogAfterBlock[99], 30000);
    // The smallest cushion of the second (30000) is cut to 1920 frames.
    EXPECT_EQ(d.backlogAfterBlock[100], 1920);
    d.run(100, 480);
    EXPECT_EQ(d.backlogAfterBlock[200], 1920);
    EXPECT_EQ(d.silentSamplesAfterStart, 0);
}

TEST(AudioChannelDrift, AModerateCushionIsReadFastUntilItIsSmall)
{
    DriftRig d;
    d.rig.pushConstant(10000, 0.5f);
    d.run(100, 480);
    EXPECT_DOUBLE_EQ(d.framesReadPerBlock(1, 100, 480), 480.0);
    d.run(100, 480);
    EXPECT_NEAR(d.framesReadPerBlock(100, 200, 480), 480 * 1.005, 0.05);
    // 8080 frames too many at 2.4 a block: back to real time once a second's minimum is under 1920.
    d.run(3500, 480);
    const int settledAt = d.blocksRendered - 200;
    EXPECT_LT(d.backlogAfterBlock[static_cast<size_t>(settledAt)], 1920);
    EXPECT_GT(d.backlogAfterBlock[static_cast<size_t>(settledAt)], 1400);
    EXPECT_NEAR(d.framesReadPerBlock(settledAt, d.blocksRendered, 480), 480.0, 0.01);
    EXPECT_EQ(d.silentSamplesAfterStart, 0);
}

TEST(AudioChannelDrift, ASlowProducerIsReadSlowAndNeverRunsDry)
{
    DriftRig d;
    d.run(6000, 479); // 0.2 % slower than the engine for a minute
    EXPECT_EQ(d.silentSamplesAfterStart, 0);
    // The thin cushion (under 240 frames) switched the reading to 0.996 at some check, and a
    // cushion above 1920 switched it back: both directions are seen.
    bool grew = false, shrank = false;
    for (int second = 2; second < 60; ++second) {
        const double read = d.framesReadPerBlock(second * 100 + 1, second * 100 + 99, 479);
        grew |= std::abs(read - 480 * 0.996) < 0.05;
        shrank |= std::abs(read - 480.0) < 0.05;
    }
    EXPECT_TRUE(grew);
    EXPECT_TRUE(shrank);
    for (const int backlog : d.backlogAfterBlock)
        ASSERT_LT(backlog, 2500);
}

struct Restart {
    int silentBlocks; // blocks without audio between the underrun and the next push
    double expectedRead;
};

void PrintTo(const Restart& c, std::ostream* out)
{
    *out << "after " << c.silentBlocks << " silent blocks";
}

class RestartAfterUnderrun : public ::testing::TestWithParam<Restart> {};

TEST_P(RestartAfterUnderrun, AQuickRestartReadsSlow)
{
    DriftRig d;
    d.run(5, 480);
    d.run(2, 0); // the queue runs dry: underrun
    d.run(GetParam().silentBlocks, 0);
    d.run(2, 480); // primed again
    const int from = d.blocksRendered;
    d.run(50, 480);
    EXPECT_LT(d.blocksRendered, 100); // no drift check in between
    EXPECT_NEAR(d.framesReadPerBlock(from, d.blocksRendered, 480), GetParam().expectedRead, 0.05);
}

// Within 0.2 s (9600 frames) of rendering after the underrun: 0.996; later: real time.
INSTANTIATE_TEST_SUITE_P(Underruns, RestartAfterUnderrun,
                         ::testing::Values(Restart{0, 480 * 0.996}, Restart{15, 480 * 0.996}, Restart{20, 480.0},
                                           Restart{30, 480.0}),
                         test::NameByPrintTo{});

TEST(AudioChannelDrift, ANegativeCushionIsNoReasonToDrop)
{
    // 400 ms of delay and a producer at 400 frames per block: once the delay's silence has
    // played, less is queued than the delay holds, so the cushion is negative for a whole second.
    DriftRig d;
    d.rig.channel.delayMs = 400.0f;
    d.rig.pushConstant(4400, 0.5f);
    d.run(199, 400);
    const int before = d.backlogAfterBlock[199];
    EXPECT_GT(before, 5000);
    d.run(1, 400); // the drift check of the second with only negative cushions: drop nothing
    EXPECT_NEAR(d.backlogAfterBlock[200], before + 400 - 480 * 0.996, 1.0);
    d.run(50, 400);
    EXPECT_NEAR(d.framesReadPerBlock(150, 250, 400), 480 * 0.996, 0.05);
    EXPECT_EQ(d.silentSamplesAfterStart, 0);
}

TEST(AudioChannelDrift, InterpolationStaysSmoothAcrossTheRingsEnd)
{
    // A 100 Hz sine read at 1.005 past the ring's end (262144 frames) several times: a wrong
    // index anywhere shows as a jump in the second difference.
    ChannelRig rig;
    int64_t frame = 0;
    auto pushSine = [&](int frames) {
        std::vector<float> samples(static_cast<size_t>(frames));
        for (float& v : samples)
            v = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 100.0 * static_cast<double>(frame++) / 48000.0));
        const float* planes[] = {samples.data(), samples.data()};
        rig.channel.push(planes, 2, frames, 48000, 0);
    };
    pushSine(10000);
    std::vector<float> out;
    for (int block = 0; block < 1300; ++block) {
        pushSine(block % 5 == 0 ? 483 : 482);
        const auto b = rig.render();
        if (block > 100)
            out.insert(out.end(), b.left.begin(), b.left.end());
    }
    double worst = 0;
    for (size_t i = 1; i + 1 < out.size(); ++i)
        worst = std::max(worst, std::abs(static_cast<double>(out[i + 1]) - 2.0 * out[i] + out[i - 1]));
    EXPECT_LT(worst, 2e-3); // a 100 Hz sine of 0.5 bends by at most 9e-4 per frame
}

TEST(AudioChannelDrift, ImmediateChannelsNeverCorrect)
{
    DriftRig d;
    d.rig.channel.setImmediate(true);
    d.rig.pushConstant(30000, 0.5f);
    d.run(300, 480);
    EXPECT_EQ(d.backlogAfterBlock[300], 30000 - 480 + 480);
}

} // namespace
} // namespace korvo
