#include "audio_channel_rig.h"

#include "core/ui_thread.h"
#include "case_name.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <limits>
#include <vector>
#include <ostream>

namespace korvo {
namespace {

using test::ChannelRig;

class ChannelGain : public ::testing::Test {
protected:
    void SetUp() override { UiThread::attach(); }
    void TearDown() override { UiThread::shutdown(); }

    // Renders `blocks` blocks and returns the per-sample gain.
    std::vector<float> gains(int blocks)
    {
        std::vector<float> all;
        for (int i = 0; i < blocks; ++i) {
            const auto b = rig.render();
            all.insert(all.end(), b.gain.begin(), b.gain.end());
        }
        return all;
    }

    ChannelRig rig;
};

struct FadeCase {
    const char* what;
    float from;
    float to;
    double seconds;
    AudioChannel::FadeCurve curve;
    double (*shape)(double t); // the gain at fraction t of the fade
};

void PrintTo(const FadeCase& c, std::ostream* out)
{
    *out << c.what;
}

class Fades : public ChannelGain, public ::testing::WithParamInterface<FadeCase> {};

TEST_P(Fades, FollowTheirCurveAndCompleteExactlyOnce)
{
    const FadeCase& c = GetParam();
    rig.channel.setGain(c.from);
    gains(1);
    int completions = 0;
    rig.channel.fadeTo(c.to, c.seconds, [&] { ++completions; }, c.curve);
    EXPECT_EQ(rig.channel.targetGain(), c.to);
    const auto length = static_cast<int64_t>(std::llround(c.seconds * 48000));
    const std::vector<float> g = gains(static_cast<int>(length / 480) + 2);
    for (int64_t s = 1; s <= length; ++s) {
        const double t = static_cast<double>(s) / static_cast<double>(length);
        ASSERT_NEAR(g[static_cast<size_t>(s - 1)], c.shape(t), 2e-6) << c.what << " sample " << s;
    }
    ASSERT_EQ(g[static_cast<size_t>(length - 1)], c.to);
    for (size_t i = static_cast<size_t>(length); i < g.size(); ++i)
        ASSERT_EQ(g[i], c.to);
    EXPECT_EQ(rig.channel.gain(), c.to);
    EXPECT_EQ(completions, 0); // only ever on the UI thread
    UiThread::runPending();
    EXPECT_EQ(completions, 1);
    gains(10);
    UiThread::runPending();
    EXPECT_EQ(completions, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Curves, Fades,
    ::testing::Values(
        FadeCase{"equal-power out over 0.3 s", 1.0f, 0.0f, 0.3, AudioChannel::FadeCurve::equalPower,
                 [](double x) { return std::cos(x * std::numbers::pi / 2); }},
        FadeCase{"equal-power in", 0.0f, 1.0f, 0.1, AudioChannel::FadeCurve::equalPower,
                 [](double x) { return std::sin(x * std::numbers::pi / 2); }},
        FadeCase{"linear down", 0.8f, 0.2f, 0.05, AudioChannel::FadeCurve::linear,
                 [](double x) { return 0.8 - 0.6 * x; }},
        FadeCase{"ends mid-block", 0.0f, 1.0f, 0.0151, AudioChannel::FadeCurve::linear,
                 [](double x) { return x; }}),
    test::NameByPrintTo{});

TEST_F(ChannelGain, SetGainDuringAFadeCancelsItAndItsCompletion)
{
    rig.channel.setGain(1.0f);
    gains(1);
    int completions = 0;
    rig.channel.fadeTo(0.0f, 0.3, [&] { ++completions; }, AudioChannel::FadeCurve::equalPower);
    gains(5);
    rig.channel.setGain(0.5f);
    EXPECT_EQ(rig.channel.gain(), 0.5f);
    EXPECT_EQ(rig.channel.targetGain(), 0.5f);
    const std::vector<float> g = gains(40);
    EXPECT_EQ(g, std::vector<float>(g.size(), 0.5f));
    UiThread::runPending();
    EXPECT_EQ(completions, 0);
}

TEST_F(ChannelGain, OnlyTheLatestOfTwoUntakenFadesRunsAndItStartsFromTheCurrentGain)
{
    rig.channel.setGain(1.0f);
    gains(1);
    int first = 0, second = 0;
    rig.channel.fadeTo(0.0f, 0.1, [&] { ++first; });
    rig.channel.fadeTo(0.5f, 0.1, [&] { ++second; });
    const std::vector<float> g = gains(11);
    EXPECT_FLOAT_EQ(g[0], 1.0f - 0.5f / 4800.0f);
    EXPECT_FLOAT_EQ(g[2399], 0.75f);
    EXPECT_EQ(g[4799], 0.5f);
    UiThread::runPending();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

TEST_F(ChannelGain, AFadeAfterAnUntakenSetStartsFromThatSet)
{
    rig.channel.setGain(1.0f);
    gains(1);
    rig.channel.setGain(0.2f);
    rig.channel.fadeTo(0.6f, 0.01, nullptr);
    const std::vector<float> g = gains(2);
    EXPECT_FLOAT_EQ(g[0], 0.2f + 0.4f / 480.0f);
    EXPECT_FLOAT_EQ(g[479], 0.6f);
}

TEST_F(ChannelGain, AFadeAfterAnUntakenFadeWithAStartKeepsThatStart)
{
    rig.channel.setGain(1.0f);
    gains(1);
    rig.channel.setGain(0.2f);
    rig.channel.fadeTo(0.6f, 0.01, nullptr);
    rig.channel.fadeTo(0.0f, 0.01, nullptr);
    const std::vector<float> g = gains(1);
    EXPECT_FLOAT_EQ(g[0], 0.2f - 0.2f / 480.0f);
}

TEST_F(ChannelGain, ZeroOrNegativeSecondsSetTheGainAndPostAtOnce)
{
    for (const double seconds : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        int completions = 0;
        rig.channel.fadeTo(0.7f, seconds, [&] { ++completions; });
        EXPECT_EQ(rig.channel.gain(), 0.7f);
        EXPECT_EQ(rig.channel.targetGain(), 0.7f);
        UiThread::runPending();
        EXPECT_EQ(completions, 1) << seconds;
        EXPECT_EQ(gains(1), std::vector<float>(480, 0.7f));
        rig.channel.setGain(0.0f);
    }
}

TEST_F(ChannelGain, DestroyingTheChannelDropsAStoredCompletion)
{
    int completions = 0;
    {
        AudioChannel channel("Gone", false, false);
        channel.fadeTo(1.0f, 1.0, [&] { ++completions; });
    }
    UiThread::runPending();
    EXPECT_EQ(completions, 0);
}

} // namespace
} // namespace korvo
