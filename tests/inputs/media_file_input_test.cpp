// The media file input on a hand-pumped UI thread: what it is when opened, the transport's
// gains, in and out points, the fade-out-and-pause, the ended signal and its gating by later
// commands, stopping and starting.

#include "core/ui_thread.h"
#include "audio/audio_channel.h"
#include "channel_consumer.h"
#include "inputs/media/media_file_input.h"
#include "media_clips.h"
#include "support/poll_until.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace korvo {
namespace {

using namespace std::chrono_literals;

class MediaFileInputTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder_ = new test::TempDir;
        test::ClipSpec spec;
        spec.seconds = 3;
        clip_ = new std::filesystem::path(test::makeClip(*folder_ / "Opening Titles.mp4", spec));
        spec.audio = false;
        silentClip_ = new std::filesystem::path(test::makeClip(*folder_ / "silent.mp4", spec));
        spec.audio = true;
        spec.video = false;
        toneClip_ = new std::filesystem::path(test::makeClip(*folder_ / "tone.m4a", spec));
    }
    static void TearDownTestSuite()
    {
        delete clip_;
        delete silentClip_;
        delete toneClip_;
        delete folder_;
    }
    void SetUp() override { UiThread::attach(); }
    void TearDown() override { UiThread::shutdown(); }

    std::shared_ptr<MediaFileInput> open(const std::filesystem::path& path)
    {
        std::string error;
        auto input = MediaFileInput::open(path, &error);
        EXPECT_TRUE(input) << error;
        if (input) {
            input->changed.subscribe([this] { ++changes; });
            input->ended.subscribe([this] { ++ends; });
            EXPECT_TRUE(pump([&] { return input->isPrerolled(); }));
        }
        return input;
    }
    // Runs the UI thread's work until the condition holds.
    template <typename Condition>
    bool pump(Condition&& condition, std::chrono::milliseconds limit = 10s)
    {
        return test::pollUntil(
            [&] {
                UiThread::runPending();
                return condition();
            },
            limit);
    }

    static inline test::TempDir* folder_ = nullptr;
    static inline std::filesystem::path* clip_ = nullptr;
    static inline std::filesystem::path* silentClip_ = nullptr;
    static inline std::filesystem::path* toneClip_ = nullptr;
    int changes = 0;
    int ends = 0;
};

TEST_F(MediaFileInputTest, OpensPausedAtTheStartWithItsSoundSilent)
{
    auto input = open(*clip_);
    ASSERT_TRUE(input);
    EXPECT_EQ(input->kind(), InputKind::mediaFile);
    EXPECT_EQ(input->name, "Opening Titles");
    ASSERT_TRUE(input->audioChannel());
    EXPECT_EQ(input->audioChannel()->name, "Media Opening Titles");
    EXPECT_FALSE(input->audioChannel()->followsProgram);
    EXPECT_FALSE(input->audioChannel()->excludedFromMain.load());
    EXPECT_EQ(input->audioChannel()->targetGain(), 0.0f);
    EXPECT_TRUE(input->hasAudio());
    EXPECT_EQ(input->videoSource(), input.get());
    EXPECT_EQ(input->mediaTransport(), input.get());
    EXPECT_FALSE(input->isPlaying());
    EXPECT_DOUBLE_EQ(input->position(), 0);
    EXPECT_NEAR(input->duration(), 3.0, 0.05);
    ASSERT_TRUE(input->latestFrame());
    EXPECT_EQ(test::frameNumber(*input->latestFrame()), 0);
    EXPECT_TRUE(pump([&] { return changes >= 1; })); // the first picture is announced
    int width = 0, height = 0;
    input->videoSize(width, height);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 180);

    const SourceDescriptor descriptor = input->descriptor();
    EXPECT_EQ(descriptor.kind, InputKind::mediaFile);
    EXPECT_EQ(descriptor.name, "Opening Titles");
    EXPECT_EQ(descriptor.mediaAbsolutePath, clip_->string());
    EXPECT_FALSE(descriptor.markIn); // none, not 0
    EXPECT_FALSE(descriptor.markOut);
    input->setInPoint(0.5);
    input->setOutPoint(2.5);
    EXPECT_EQ(input->descriptor().markIn, 0.5);
    EXPECT_EQ(input->descriptor().markOut, 2.5);
}

TEST_F(MediaFileInputTest, PlayHonoursTheMuteAndPrerollIsSilent)
{
    auto input = open(*clip_);
    ASSERT_TRUE(input);
    AudioChannel& channel = *input->audioChannel();
    const struct {
        bool muted;
        bool preroll;
        float gain;
    } cases[] = {{false, false, 1.0f}, {true, false, 0.0f}, {false, true, 0.0f}, {true, true, 0.0f}};
    for (const auto& c : cases) {
        input->audioMuted = c.muted;
        c.preroll ? input->preroll() : input->play();
        EXPECT_TRUE(input->isPlaying());
        EXPECT_EQ(channel.targetGain(), c.gain) << "muted " << c.muted << ", preroll " << c.preroll;
        input->pause();
        EXPECT_FALSE(input->isPlaying());
    }
}

TEST_F(MediaFileInputTest, MarkingHereNeverCrossesTheOtherPoint)
{
    auto input = open(*clip_);
    ASSERT_TRUE(input);
    input->setOutPoint(1.0);
    input->seek(2.0);
    ASSERT_TRUE(pump([&] { return input->isPrerolled(); }));
    input->markInHere();
    EXPECT_EQ(input->inPoint(), 1.0);

    input->setOutPoint(std::nullopt);
    input->setInPoint(1.5);
    input->seek(0.5);
    ASSERT_TRUE(pump([&] { return input->isPrerolled(); }));
    input->markOutHere();
    EXPECT_EQ(input->outPoint(), 1.5);

    input->seek(2.0);
    ASSERT_TRUE(pump([&] { return input->isPrerolled(); }));
    input->markOutHere();
    EXPECT_EQ(input->outPoint(), 2.0);
    input->setLooping(true);
    EXPECT_TRUE(input->isLooping());
}

TEST_F(MediaFileInputTest, EndedIsEmittedOnceUnlessACommandCameAfterTheEnd)
{
    auto input = open(*silentClip_);
    ASSERT_TRUE(input);
    EXPECT_FALSE(input->hasAudio());
    input->seek(2.8);
    input->play();
    ASSERT_TRUE(pump([&] { return ends == 1; }));
    EXPECT_FALSE(input->isPlaying());
    UiThread::runPending();
    EXPECT_EQ(ends, 1);

    // The operator presses play just after the end: that end is not reported, and playback
    // starts again from the in point.
    input->setInPoint(2.6);
    input->play();
    ASSERT_TRUE(test::pollUntil([&] { return input->player().playing(); }));
    ASSERT_TRUE(test::pollUntil([&] { return !input->player().playing(); }));
    input->play();
    EXPECT_GE(input->position(), 2.6);
    EXPECT_LT(input->position(), 3.0);
    UiThread::runPending(); // runs the report of the end, which the play made stale
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(input->isPlaying());
    ASSERT_TRUE(pump([&] { return ends == 2; }));
}

TEST_F(MediaFileInputTest, FadeOutAndMutePausesOnceTheSoundIsGone)
{
    auto input = open(*clip_);
    ASSERT_TRUE(input);
    AudioChannel& channel = *input->audioChannel();
    test::ChannelConsumer output(channel); // fades run as the output renders

    // Until the output has rendered past a fade of 0.2 s begun now (the channel takes a request
    // at its next block, and a completion is handed over at the block after the fade's end).
    const auto pastTheFade = [&] {
        const int64_t end = output.renderedFrames() + 48000 / 5 + 3 * test::ChannelConsumer::kBlock;
        return pump([&] { return output.renderedFrames() >= end; });
    };

    // Paused: nothing happens, the gain the mixer gave stays.
    channel.setGain(1.0f);
    input->fadeOutAndMute(0.2);
    EXPECT_EQ(channel.targetGain(), 1.0f);
    ASSERT_TRUE(pastTheFade());
    EXPECT_EQ(channel.targetGain(), 1.0f);
    EXPECT_FALSE(input->isPlaying());

    input->play();
    input->fadeOutAndMute(0.2);
    EXPECT_EQ(channel.targetGain(), 0.0f);
    EXPECT_TRUE(input->isPlaying());
    ASSERT_TRUE(pump([&] { return !input->isPlaying(); }));
    EXPECT_EQ(channel.targetGain(), 1.0f); // ready for the next play

    // A play during the fade cancels the pause.
    input->play();
    input->fadeOutAndMute(0.2);
    input->play();
    ASSERT_TRUE(pastTheFade());
    EXPECT_TRUE(input->isPlaying());
    EXPECT_EQ(channel.targetGain(), 1.0f);
}

TEST_F(MediaFileInputTest, FadeOutAndMuteWithoutSoundTimesThePause)
{
    auto input = open(*silentClip_);
    ASSERT_TRUE(input);
    input->play();
    input->fadeOutAndMute(0.1);
    EXPECT_TRUE(input->isPlaying());
    ASSERT_TRUE(pump([&] { return !input->isPlaying(); }));
    ASSERT_TRUE(test::pollUntil([&] { return !input->player().playing(); })); // the pause took effect
    const double pausedAt = input->position();
    std::this_thread::sleep_for(100ms);
    EXPECT_DOUBLE_EQ(input->position(), pausedAt);
}

TEST_F(MediaFileInputTest, ASoundFileHasNoPictureButPlays)
{
    auto input = open(*toneClip_);
    ASSERT_TRUE(input);
    EXPECT_FALSE(input->videoSource());
    int width = -1, height = -1;
    input->videoSize(width, height);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
    ASSERT_TRUE(input->audioChannel());
    input->play();
    ASSERT_TRUE(pump([&] { return input->position() > 0.2; }));
    EXPECT_TRUE(input->isPlaying());
}

TEST_F(MediaFileInputTest, StopLetsThePictureGoAndStartShowsItAgain)
{
    auto input = open(*clip_);
    ASSERT_TRUE(input);
    input->seek(1.0);
    ASSERT_TRUE(pump([&] { return input->isPrerolled(); }));
    input->stop();
    EXPECT_FALSE(input->latestFrame());
    input->start();
    ASSERT_TRUE(pump([&] { return input->latestFrame() != nullptr; }));
    EXPECT_EQ(test::frameNumber(*input->latestFrame()), 25);
    input->restart();
    ASSERT_TRUE(pump([&] { return input->latestFrame() != nullptr; }));
    EXPECT_DOUBLE_EQ(input->position(), 1.0);
}

} // namespace
} // namespace korvo
