#include "audio/block_mixer.h"

#include "audio/audio_channel.h"
#include "engine_test_channels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace korvo {
namespace {

// A plan over channels the test owns, mixed block by block on the test's thread.
struct PlanFixture {
    struct Entry {
        std::unique_ptr<AudioChannel> channel;
        std::unique_ptr<SourceMix> mix = std::make_unique<SourceMix>();
    };

    MixPlan::Source& add(std::unique_ptr<AudioChannel> channel, bool inProgram = true, bool isCue = false)
    {
        Entry& entry = entries.emplace_back(Entry{std::move(channel)});
        plan.sources.push_back({Uuid::generate(), entry.channel.get(), entry.mix.get(), inProgram, isCue});
        return plan.sources.back();
    }

    std::shared_ptr<AudioTapReader> tap(int32_t kind, int32_t sourceIndex = -1)
    {
        auto reader = std::make_shared<AudioTapReader>(48000);
        plan.taps.push_back({kind, sourceIndex, reader});
        return reader;
    }

    std::vector<Entry> entries;
    MixPlan plan;
    BlockMixer mixer;
};

TEST(BlockMixer, ExclusionFadesOutOfMainOver240FramesAndBackIn)
{
    PlanFixture f;
    f.add(test::makeConstantChannel(0.5f, 0.5f));
    f.mixer.mixBlock(&f.plan, 0.5f, false);
    EXPECT_FLOAT_EQ(f.mixer.mainLeft()[0], 0.5f);

    f.entries[0].channel->excludedFromMain = true;
    f.mixer.mixBlock(&f.plan, 0.5f, false);
    const AudioBlock& out = f.mixer.mainLeft();
    EXPECT_LT(out[0], 0.5f);
    EXPECT_GT(out[238], 0.0f);
    EXPECT_EQ(out[239], 0.0f) << "the 240th frame reaches silence";
    EXPECT_EQ(out[479], 0.0f);
    for (int i = 1; i < 240; ++i)
        ASSERT_LT(out[i], out[i - 1]) << i;
    for (float sample : f.mixer.programLeft())
        ASSERT_FLOAT_EQ(sample, 0.5f) << "exclusion never touches the program mix";

    f.entries[0].channel->excludedFromMain = false;
    f.mixer.mixBlock(&f.plan, 0.5f, false);
    EXPECT_GT(out[0], 0.0f);
    EXPECT_LT(out[238], 0.5f);
    EXPECT_FLOAT_EQ(out[239], 0.5f);
    EXPECT_FLOAT_EQ(out[479], 0.5f);
}

TEST(BlockMixer, SourceExcludedFromTheStartIsNeverOnMain)
{
    PlanFixture f;
    f.add(test::makeConstantChannel(0.5f, 0.5f, 2.0, true));
    f.mixer.mixBlock(&f.plan, 0.5f, false);
    for (float sample : f.mixer.mainLeft())
        ASSERT_EQ(sample, 0.0f);
    EXPECT_FLOAT_EQ(f.mixer.programLeft()[0], 0.5f);
}

struct ClipCase {
    const char* name;
    float sourceValue;
    int sources;
    float expected;
};

void PrintTo(const ClipCase& c, std::ostream* out)
{
    *out << c.name;
}

class BlockMixerClipping : public testing::TestWithParam<ClipCase> {};

TEST_P(BlockMixerClipping, MainAndProgramAreClippedAndNeverNaN)
{
    const ClipCase c = GetParam();
    PlanFixture f;
    for (int i = 0; i < c.sources; ++i)
        f.add(test::makeConstantChannel(c.sourceValue, -c.sourceValue));
    f.mixer.mixBlock(&f.plan, 1.0f, false);
    for (int i = 0; i < kEngineBlockFrames; ++i) {
        ASSERT_EQ(f.mixer.mainLeft()[i], c.expected) << i;
        ASSERT_EQ(f.mixer.programLeft()[i], c.expected) << i;
        ASSERT_EQ(f.mixer.mainRight()[i], c.expected == 0.0f ? 0.0f : -c.expected) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BlockMixerClipping,
                         testing::Values(ClipCase{"TwoAtFullScale", 1.0f, 2, 1.0f}, ClipCase{"TwoAtThreeQuarters", 0.75f, 2, 1.0f},
                                         ClipCase{"TwoBelowFullScale", 0.4f, 2, 0.8f},
                                         ClipCase{"Infinite", std::numeric_limits<float>::infinity(), 1, 1.0f},
                                         ClipCase{"NotANumber", std::numeric_limits<float>::quiet_NaN(), 1, 0.0f}),
                         [](const testing::TestParamInfo<ClipCase>& param) { return std::string(param.param.name); });

TEST(BlockMixer, CueCarriesTheSourceBeforeGainAtCueVolumeUnclipped)
{
    PlanFixture f;
    f.add(test::makeConstantChannel(1.5f, -1.5f), false, true);
    f.entries[0].channel->setGain(0.0f);
    const auto result = f.mixer.mixBlock(&f.plan, 1.0f, true);
    EXPECT_TRUE(result.cueHasSignal);
    EXPECT_FLOAT_EQ(f.mixer.cueLeft()[100], 1.5f);
    EXPECT_FLOAT_EQ(f.mixer.cueRight()[100], -1.5f);
    EXPECT_EQ(f.mixer.mainLeft()[100], 0.0f);

    f.mixer.mixBlock(&f.plan, 0.25f, true);
    EXPECT_FLOAT_EQ(f.mixer.cueLeft()[100], 0.375f);

    EXPECT_FALSE(f.mixer.mixBlock(&f.plan, 1.0f, false).cueHasSignal) << "no cue output, no cue";
}

TEST(BlockMixer, MetersShowTheLoudestSourceAndDecay)
{
    PlanFixture f;
    f.add(test::makeConstantChannel(0.2f, 0.2f, 5.0));
    f.add(test::makeConstantChannel(0.1f, 0.1f, 5.0));
    for (int i = 0; i < 10; ++i)
        f.mixer.mixBlock(&f.plan, 0.5f, false);
    EXPECT_NEAR(f.mixer.mainLevel(), 0.448f, 1e-5);
    EXPECT_NEAR(f.mixer.programLevel(), 0.448f, 1e-5);

    // Faded to silence: main follows what reaches the bus, program keeps the source's own level.
    f.entries[0].channel->setGain(0.0f);
    f.entries[1].channel->setGain(0.0f);
    for (int i = 0; i < 10; ++i)
        f.mixer.mixBlock(&f.plan, 0.5f, false);
    EXPECT_NEAR(f.mixer.mainLevel(), 0.448f * 0.6f, 1e-5);
    EXPECT_NEAR(f.mixer.programLevel(), 0.448f, 1e-5);
    for (int i = 0; i < 10; ++i)
        f.mixer.mixBlock(&f.plan, 0.5f, false);
    EXPECT_NEAR(f.mixer.mainLevel(), 0.448f * 0.36f, 1e-5);
}

TEST(BlockMixer, LoudSourceSaturatesTheMeterAndNoPlanDecaysIt)
{
    PlanFixture f;
    f.add(test::makeConstantChannel(0.9f, 0.9f));
    for (int i = 0; i < 10; ++i)
        f.mixer.mixBlock(&f.plan, 0.5f, false);
    EXPECT_EQ(f.mixer.mainLevel(), 1.0f);
    for (int i = 0; i < 10; ++i)
        f.mixer.mixBlock(nullptr, 0.5f, false);
    EXPECT_FLOAT_EQ(f.mixer.mainLevel(), 0.6f);
    EXPECT_FLOAT_EQ(f.mixer.programLevel(), 0.6f);
}

TEST(BlockMixer, ChannelLevelAndPeakDescribeTheSignalBeforeGain)
{
    PlanFixture f;
    f.add(test::makeConstantChannel(0.5f, -0.25f));
    f.entries[0].channel->setGain(0.1f);
    f.mixer.mixBlock(&f.plan, 0.5f, false);
    EXPECT_NEAR(f.entries[0].channel->level.load(), std::sqrt((0.25 + 0.0625) / 2), 1e-6);
    EXPECT_FLOAT_EQ(f.entries[0].channel->peak.load(), 0.5f);
}

TEST(BlockMixer, TapsCarryTheirSignalsAtTheClockPosition)
{
    PlanFixture f;
    f.add(test::makeConstantChannel(0.5f, 0.5f), true);
    f.add(test::makeConstantChannel(0.25f, 0.25f), false);
    f.entries[0].channel->excludedFromMain = true;
    f.entries[1].channel->setGain(0.0f);
    auto program = f.tap(AudioTapSource::programMix);
    auto main = f.tap(AudioTapSource::mainMix);
    auto ownAudio = f.tap(AudioTapSource::input, 1);
    auto missingInput = f.tap(AudioTapSource::input, -1);
    auto unknownKind = f.tap(7);
    for (auto* reader : {program.get(), main.get(), ownAudio.get(), missingInput.get(), unknownKind.get()})
        reader->seek(0);

    f.mixer.mixBlock(&f.plan, 0.5f, false);
    f.mixer.mixBlock(&f.plan, 0.5f, false);
    EXPECT_EQ(f.mixer.clock().samplePosition, 480);

    struct Expect {
        AudioTapReader* reader;
        float value;
    };
    for (const Expect& e : {Expect{program.get(), 0.5f}, Expect{main.get(), 0.0f}, Expect{ownAudio.get(), 0.25f},
                            Expect{missingInput.get(), 0.0f}, Expect{unknownKind.get(), 0.0f}}) {
        std::vector<float> left(960), right(960);
        int64_t start = -1;
        ASSERT_EQ(e.reader->read(left.data(), right.data(), 960, &start), 960);
        EXPECT_EQ(start, 0);
        EXPECT_FLOAT_EQ(left[500], e.value);
        EXPECT_FLOAT_EQ(right[959], e.value);
    }
}

} // namespace
} // namespace korvo
