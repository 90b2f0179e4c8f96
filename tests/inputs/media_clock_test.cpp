// The media clock and the sound: the clock follows what an output actually consumes, runs freely
// when nothing consumes or nothing is audible, and the sound reaches the channel complete, in
// stereo, and to its end.

#include "core/monotonic_clock.h"
#include "audio/audio_channel.h"
#include "channel_consumer.h"
#include "inputs/media/media_clock.h"
#include "inputs/media/media_player.h"
#include "media_clips.h"
#include "support/poll_until.h"
#include "support/temp_dir.h"
#include "support/tone_analysis.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <mutex>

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
    explicit SoundRig(const std::filesystem::path& clip)
    {
        std::string error;
        player = MediaPlayer::open(clip, {}, &error);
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
    ASSERT_TRUE(test::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x36:r=25:d=14", "-f", "lavfi", "-i",
                                 "aevalsrc=t/20|t/20:s=48000:d=14", "-c:v", "libx264", "-preset", "ultrafast", "-c:a",
                                 "flac", "-sample_fmt", "s32", clip.string()},
                                &error))
        << error;
    SoundRig rig(clip);
    ASSERT_TRUE(rig.player);
    MediaPlayer& player = *rig.player;

    // An output whose clock runs 2 % fast: over 10 s it plays 0.2 s more than the wall clock
    // passes, five pictures of this clip.
    std::mutex lock;
    std::vector<std::pair<double, double>> samples; // media time heard, player position
    double unsettledSince = 0;
    double lastPosition = -1;
    test::ChannelConsumer output(rig.channel, 1.02, [&](const test::ChannelConsumer::Block& block) {
        // A late block (the machine is loaded) or an underrun interrupts the sound for a moment,
        // and the clock closes such a gap gradually: blocks half a second clear of one count.
        const double now = MonotonicClock::now();
        if (block.late > 0.002 || block.taken < test::ChannelConsumer::kBlock)
            unsettledSince = now;
        // The position is published by the decode thread at every step; one that has not moved
        // since the last block comes from a decode thread the loaded machine held back.
        const double position = player.position();
        const bool published = position != lastPosition;
        lastPosition = position;
        if (now - unsettledSince < 0.5 || !published)
            return;
        std::lock_guard guard(lock);
        samples.emplace_back(block.lastLeft * 20 + 1.0 / 48000, position);
    });
    player.start();
    ASSERT_TRUE(test::pollUntil([&] { return player.prerolled(); }));
    player.play();
    ASSERT_TRUE(test::pollUntil([&] { return output.consumed() >= 10 * 48000 * 102 / 100; }, 20s));

    const double frame = 1 / 25.0;
    {
        std::lock_guard guard(lock);
        int checked = 0;
        double latest = 0;
        for (const auto& [heard, position] : samples) {
            if (heard < 1.0)
                continue;
            ASSERT_NEAR(position, heard, frame) << "at " << heard << " s of sound";
            ++checked;
            latest = heard;
        }
        // Enough of them, also from where a clock that ignored the output would be off by more
        // than a picture (a loaded machine under a sanitizer leaves few settled blocks).
        EXPECT_GE(checked, 10);
        EXPECT_GT(latest, 3.0);
    }

    // Nothing consumes: once the backlog has stood still for a quarter second, the clock goes
    // on with the wall clock instead of waiting for the sound.
    output.stall(true);
    std::this_thread::sleep_for(300ms);
    const double before = player.position();
    const double start = MonotonicClock::now();
    std::this_thread::sleep_for(600ms);
    const double ran = player.position() - before;
    const double passed = MonotonicClock::now() - start;
    EXPECT_GT(ran, passed - 0.1);
    EXPECT_LT(ran, passed + 0.1);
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

    const std::vector<float> rendered = output.rendered();
    const auto left = test::fromOnset(test::channelOf(rendered, 2, 0), 48000, 0.01f, 0.1);
    const auto right = test::fromOnset(test::channelOf(rendered, 2, 1), 48000, 0.01f, 0.1);
    const auto window = [](std::vector<float> side) {
        side.resize(std::min<size_t>(side.size(), 48000));
        return side;
    };
    EXPECT_NEAR(test::toneLevel(window(left), 48000), c.leftLevel, 0.01);
    EXPECT_NEAR(test::toneLevel(window(right), 48000), c.rightLevel, 0.01);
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
