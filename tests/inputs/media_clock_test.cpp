// The media clock and the sound: the clock follows what an output actually consumes, runs freely
// when nothing consumes or nothing is audible, and the sound reaches the channel complete, in
// stereo, and to its end.

#include "core/monotonic_clock.h"
#include "audio/audio_channel.h"
#include "channel_consumer.h"
#include "hand_clock.h"
#include "inputs/media/media_clock.h"
#include "inputs/media/media_player.h"
#include "media_clips.h"
#include "support/poll_until.h"
#include "support/sounding_windows.h"
#include "support/temp_dir.h"
#include "support/tone_analysis.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace korvo {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kSecond = MonotonicClock::ticksPerSecond();

struct CorrectionCase {
    std::string name;
    double heardAhead; // seconds the heard sound lies ahead of the clock
    bool consuming;    // the backlog shrank within the last quarter second
    bool audible;
    double expectedShift;

    friend void PrintTo(const CorrectionCase& c, std::ostream* out) { *out << c.name; }
};

class MediaClockCorrection : public testing::TestWithParam<CorrectionCase> {};

TEST_P(MediaClockCorrection, MovesTowardTheSoundHeard)
{
    const CorrectionCase& c = GetParam();
    MediaClock clock;
    const int64_t start = 100 * kSecond;
    clock.setPosition(10.0, start);
    clock.start(start);
    const int64_t now = start + kSecond;
    // Two looks at the backlog: the second smaller when the output consumes.
    clock.correct(now - kSecond / 10, 9600, 0, c.audible);
    const int backlog = c.consuming ? 4800 : 9600;
    const double fed = 11.0 + c.heardAhead + backlog / 48000.0;
    clock.correct(now, backlog, fed, c.audible);
    EXPECT_NEAR(clock.position(now) - 11.0, c.expectedShift, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(MediaClock, MediaClockCorrection,
                         testing::Values(CorrectionCase{"SmallErrorClosesFivePercent", 0.1, true, true, 0.005},
                                         CorrectionCase{"SmallLagClosesFivePercent", -0.2, true, true, -0.01},
                                         CorrectionCase{"LargeErrorJumps", 0.3, true, true, 0.3},
                                         CorrectionCase{"LargeLagJumps", -1.0, true, true, -1.0},
                                         CorrectionCase{"StalledOutputRunsFree", 0.3, false, true, 0},
                                         CorrectionCase{"SilentChannelRunsFree", 0.3, true, false, 0}),
                         [](const testing::TestParamInfo<CorrectionCase>& param) { return param.param.name; });

TEST(MediaClock, ConsumptionCountsForAQuarterSecondOnly)
{
    MediaClock clock;
    clock.setPosition(0, 0);
    clock.start(0);
    clock.correct(kSecond, 9600, 0, true);
    clock.correct(kSecond + 1, 4800, 0, true); // shrinking: consuming from now
    const double before = clock.position(kSecond + kSecond / 2);
    // Half a second later the same backlog means nothing is consumed any more.
    clock.correct(kSecond + kSecond / 2, 4800, 100, true);
    EXPECT_DOUBLE_EQ(clock.position(kSecond + kSecond / 2), before);
    clock.stopAt(2.5);
    EXPECT_FALSE(clock.running());
    EXPECT_DOUBLE_EQ(clock.position(5 * kSecond), 2.5);
}

// A player whose sound goes into a channel at gain 1.
struct SoundRig {
    explicit SoundRig(const std::filesystem::path& clip, MediaPlayer::Options options = {})
    {
        std::string error;
        player = MediaPlayer::open(clip, std::move(options), &error);
        EXPECT_TRUE(player) << error;
        channel.setGain(1.0f);
        player->audioChannel = &channel;
        player->onEnded = [this](uint64_t) { ++ends; };
    }
    ~SoundRig() { player.reset(); }

    AudioChannel channel{"Media test", false, false};
    std::unique_ptr<MediaPlayer> player;
    std::atomic<int> ends{0};
};

TEST(MediaPlayerClock, FollowsAnOutputThatRunsFastAndRunsFreeWhileItStalls)
{
    // The sound tells its own media time: a ramp of t / 20, kept exact by lossless FLAC, so the
    // last sample of a rendered block says where in the media the output is.
    test::TempDir folder;
    const auto clip = folder / "clip.mkv";
    std::string error;
    ASSERT_TRUE(test::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x36:r=25:d=8", "-f", "lavfi", "-i",
                                 "aevalsrc=t/20|t/20:s=48000:d=8", "-c:v", "libx264", "-preset", "ultrafast", "-c:a",
                                 "flac", "-sample_fmt", "s32", clip.string()},
                                &error))
        << error;
    test::HandClock time;
    SoundRig rig(clip, {.now = time.source()});
    ASSERT_TRUE(rig.player);
    MediaPlayer& player = *rig.player;
    player.start();
    ASSERT_TRUE(test::pollUntil([&] { return player.prerolled(); }));
    player.play();
    ASSERT_TRUE(time.awaitStep());

    // The test is the output, its clock 2 % fast: a block of 480 frames every 9.8 ms of the
    // player's time. After each block the player takes a step before its position is read.
    constexpr int kBlock = 480;
    const int64_t started = time.now();
    const auto blockTime = [&](int64_t block) -> int64_t {
        return started + std::llround(static_cast<double>(block) * kBlock * kSecond / (48000 * 1.02));
    };
    float left[kBlock];
    float right[kBlock];
    const double frame = 1 / 25.0;
    int64_t block = 0;
    double heard = 0;
    bool sounding = false; // the channel starts once it has a cushion
    // Past 3 s a clock that ignored the output would be off by more than a picture.
    while (heard < 4.0) {
        time.set(blockTime(++block));
        const int taken = rig.channel.render(left, right, kBlock, nullptr);
        ASSERT_TRUE(time.awaitStep());
        sounding = sounding || taken > 0;
        if (!sounding)
            continue;
        ASSERT_EQ(taken, kBlock) << "the sound ran out at block " << block;
        heard = left[kBlock - 1] * 20 + 1.0 / 48000;
        ASSERT_NEAR(player.position(), heard, frame) << "at " << heard << " s of sound";
    }

    // Nothing consumes: once the backlog has stood still for a quarter second, the clock goes
    // on with the player's time instead of waiting for the sound.
    const auto pass = [&](double seconds) {
        const int64_t end = time.now() + MonotonicClock::secondsToTicks(seconds);
        while (time.now() < end) {
            time.set(std::min(end, blockTime(++block)));
            if (!time.awaitStep())
                return false;
        }
        return true;
    };
    ASSERT_TRUE(pass(0.3));
    const double before = player.position();
    ASSERT_TRUE(pass(0.6));
    EXPECT_NEAR(player.position() - before, 0.6, 1e-6);
    EXPECT_TRUE(player.playing());
}

TEST(MediaPlayerClock, ASoundOnlyFileEndsWhenItsSoundHasBeenPlayed)
{
    test::TempDir folder;
    test::ClipSpec spec;
    spec.video = false;
    spec.seconds = 1.5;
    SoundRig rig(test::makeClip(folder / "tone.m4a", spec));
    ASSERT_TRUE(rig.player);
    EXPECT_FALSE(rig.player->hasVideo());
    std::atomic<int64_t> consumedAtEnd{-1};
    test::ChannelConsumer* outputSeen = nullptr;
    test::ChannelConsumer output(rig.channel);
    outputSeen = &output;
    rig.player->onEnded = [&](uint64_t) { consumedAtEnd = outputSeen->consumed(); };
    rig.player->start();
    ASSERT_TRUE(test::pollUntil([&] { return rig.player->prerolled(); }));
    rig.player->play();
    ASSERT_TRUE(test::pollUntil([&] { return consumedAtEnd.load() >= 0; }));
    // Decoding was done long before; the end waits until the output has played the sound.
    EXPECT_GT(consumedAtEnd.load(), static_cast<int64_t>(1.4 * 48000));
    EXPECT_GE(rig.player->position(), 1.45);
    EXPECT_FALSE(rig.player->playing());
}

TEST(MediaPlayerClock, ASoundOnlyFileThatEndsWhileTheOutputStallsKeepsItsLastSound)
{
    // A ramp of t, exact in FLAC: a rendered sample says where in the media it lies.
    test::TempDir folder;
    const auto clip = folder / "ramp.flac";
    std::string error;
    ASSERT_TRUE(test::runFfmpeg(
        {"-f", "lavfi", "-i", "aevalsrc=t|t:s=48000:d=0.6", "-c:a", "flac", "-sample_fmt", "s32", clip.string()},
        &error))
        << error;
    test::HandClock time;
    SoundRig rig(clip, {.now = time.source()});
    ASSERT_TRUE(rig.player);
    rig.player->start();
    ASSERT_TRUE(test::pollUntil([&] { return rig.player->prerolled(); }));
    rig.player->play();
    ASSERT_TRUE(time.awaitStep());

    // The test is the output: a block of 480 frames every 10 ms of the player's time, each
    // followed by a step of the player, until 0.2 s of the sound have been taken.
    constexpr int kBlock = 480;
    float left[kBlock];
    float right[kBlock];
    int64_t taken = 0;
    float last = 0;
    const auto renderBlock = [&] {
        const int got = rig.channel.render(left, right, kBlock, nullptr);
        taken += got;
        if (got > 0)
            last = left[got - 1];
        return got;
    };
    const int64_t tenMs = kSecond / 100;
    for (int block = 0; block < 500 && taken < 48000 / 5; ++block) {
        time.set(time.now() + tenMs);
        renderBlock();
        ASSERT_TRUE(time.awaitStep());
    }
    ASSERT_GE(taken, 48000 / 5);

    // The output stalls: the player's time runs on, nothing is taken, and the clock, left to run
    // freely, declares the end before the rest of the sound has been mixed.
    for (int step = 0; step < 500 && rig.ends.load() == 0; ++step) {
        time.set(time.now() + tenMs);
        ASSERT_TRUE(time.awaitStepOr([&] { return rig.ends.load() > 0; }));
    }
    ASSERT_EQ(rig.ends.load(), 1);

    // The output comes back and still mixes the rest of the sound, up to the file's end.
    while (renderBlock() > 0) {}
    EXPECT_EQ(taken, 48000 * 6 / 10);
    EXPECT_NEAR(last, 0.6, 2.0 / 48000);
}

struct ChannelCase {
    std::string name;
    std::string source; // a lavfi audio source
    double leftLevel;   // RMS of the rendered sound
    double rightLevel;

    friend void PrintTo(const ChannelCase& c, std::ostream* out) { *out << c.name; }
};

class SoundLayout : public testing::TestWithParam<ChannelCase> {};

TEST_P(SoundLayout, ReachesBothSidesWithTheStandardDownmix)
{
    const ChannelCase& c = GetParam();
    test::TempDir folder;
    const auto clip = folder / "sound.flac";
    std::string error;
    ASSERT_TRUE(test::runFfmpeg({"-f", "lavfi", "-i", c.source, "-c:a", "flac", clip.string()}, &error)) << error;
    SoundRig rig(clip);
    ASSERT_TRUE(rig.player);
    test::ChannelConsumer output(rig.channel);
    rig.player->start();
    ASSERT_TRUE(test::pollUntil([&] { return rig.player->prerolled(); }));
    rig.player->play();
    ASSERT_TRUE(test::pollUntil([&] { return rig.ends.load() == 1; }));

    // A second of the 10 ms blocks in which the clip sounds on either side, after the first tenth
    // of a second: where its decoder was held up on a loaded machine the output played silence,
    // which says nothing of the downmix.
    const std::vector<float> sounding = test::soundingWindows(output.rendered(), 48000, 2);
    ASSERT_GE(sounding.size(), 2u * 48000 * 11 / 10) << "the clip is heard for 1.1 s";
    const std::vector<float> second(sounding.begin() + 2 * 4800, sounding.begin() + 2 * 4800 + 2 * 48000);
    EXPECT_NEAR(test::toneLevel(test::channelOf(second, 2, 0), 48000), c.leftLevel, 0.01);
    EXPECT_NEAR(test::toneLevel(test::channelOf(second, 2, 1), 48000), c.rightLevel, 0.01);
}

// A sine of amplitude 0.4 has an RMS level of 0.283; the standard downmix takes centre and
// surround channels at -3 dB (0.707).
INSTANTIATE_TEST_SUITE_P(
    MediaPlayerClock, SoundLayout,
    testing::Values(
        ChannelCase{"MonoOnBothSidesAtFullLevel", "aevalsrc=0.4*sin(2*PI*1000*t):s=44100:d=2:c=mono", 0.283, 0.283},
        ChannelCase{"CentreOfFivePointOneToBothSides", "aevalsrc=0|0|0.4*sin(2*PI*1000*t)|0|0|0:s=48000:d=2:c=5.1",
                    0.2, 0.2},
        ChannelCase{"BackLeftOfFivePointOneToTheLeft", "aevalsrc=0|0|0|0|0.4*sin(2*PI*1000*t)|0:s=48000:d=2:c=5.1",
                    0.2, 0.0},
        ChannelCase{"StereoAsItIs", "aevalsrc=0.4*sin(2*PI*1000*t)|0.2*sin(2*PI*500*t):s=96000:d=2:c=stereo",
                    0.283, 0.141}),
    [](const testing::TestParamInfo<ChannelCase>& param) { return param.param.name; });

} // namespace
} // namespace korvo
