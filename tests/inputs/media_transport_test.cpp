// The player's transport on numbered clips: where seeks land, what a burst of seeks shows, the
// out point, looping, the end and a play after it, stopping and starting the decode thread,
// rotation and variable frame rates.

#include "core/monotonic_clock.h"
#include "inputs/io/frame_to_bgra.h"
#include "inputs/io/image_files.h"
#include "inputs/media/media_file_input.h"
#include "inputs/media/media_player.h"
#include "hand_clock.h"
#include "media_clips.h"
#include "support/live_threads.h"
#include "support/poll_until.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace korvo {
namespace {

using namespace std::chrono_literals;

// A player on a clip, counting its ends; the channel-less player runs on its own clock.
class PlayerRig {
public:
    // now: the time the player runs on (the process clock when empty).
    explicit PlayerRig(const std::filesystem::path& clip, std::function<int64_t()> now = {})
    {
        std::string error;
        MediaPlayer::Options options{.decodeAudio = false};
        if (now)
            options.now = std::move(now);
        player = MediaPlayer::open(clip, options, &error);
        EXPECT_TRUE(player) << error;
        if (!player)
            return;
        player->onEnded = [this](uint64_t count) {
            endCount = count;
            ++ends;
        };
        player->start();
        EXPECT_TRUE(test::pollUntil([&] { return player->prerolled(); }));
    }

    // Waits for the seek to be done and reads the number in the picture.
    int seekAndRead(double seconds)
    {
        player->seek(seconds);
        EXPECT_TRUE(test::pollUntil([&] { return player->prerolled(); }));
        return shown();
    }
    int shown() const
    {
        const auto frame = player->latestFrame();
        return frame ? test::frameNumber(*frame) : -1;
    }

    std::unique_ptr<MediaPlayer> player;
    std::atomic<int> ends{0};
    std::atomic<uint64_t> endCount{0};
};

// Keeps the number and sequence of every picture it sees, from a thread of its own.
class PictureLog {
public:
    explicit PictureLog(const MediaPlayer& player)
        : thread_([this, &player] {
            int64_t last = 0;
            while (!stop_) {
                const auto frame = player.latestFrame();
                if (frame && frame->sequence != last) {
                    last = frame->sequence;
                    std::lock_guard guard(lock_);
                    seen_.push_back({test::frameNumber(*frame), frame->sequence, frame->timestamp});
                }
                std::this_thread::sleep_for(1ms);
            }
        })
    {
    }
    ~PictureLog()
    {
        stop_ = true;
        thread_.join();
    }
    struct Seen {
        int number;
        int64_t sequence;
        int64_t timestamp;
    };
    std::vector<Seen> seen() const
    {
        std::lock_guard guard(lock_);
        return seen_;
    }

private:
    std::atomic<bool> stop_{false};
    mutable std::mutex lock_;
    std::vector<Seen> seen_;
    std::thread thread_;
};

class MediaTransport : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder_ = new test::TempDir;
        test::ClipSpec spec;
        spec.audio = false;
        clip_ = new std::filesystem::path(test::makeClip(*folder_ / "clip.mp4", spec));
    }
    static void TearDownTestSuite()
    {
        delete clip_;
        delete folder_;
    }
    static const std::filesystem::path& clip() { return *clip_; }

private:
    static inline test::TempDir* folder_ = nullptr;
    static inline std::filesystem::path* clip_ = nullptr;
};

TEST_F(MediaTransport, ASeekShowsThePictureShowingAtTheTarget)
{
    PlayerRig rig(clip()); // 4 s at 25 fps: picture n covers n/25 up to (n+1)/25
    ASSERT_TRUE(rig.player);
    EXPECT_EQ(rig.shown(), 0);
    const struct {
        double target;
        int picture;
    } cases[] = {{0.5, 12},  {1.02, 25}, {1.0398, 25}, {1.04, 26}, // a picture's exact end shows the next
                 {3.99, 99}, {-3, 0},    {2.2, 55}};
    for (const auto& c : cases) {
        rig.player->seek(c.target);
        EXPECT_DOUBLE_EQ(rig.player->position(), std::max(c.target, 0.0)); // at once
        ASSERT_TRUE(test::pollUntil([&] { return rig.player->prerolled(); }));
        EXPECT_EQ(rig.shown(), c.picture) << "seek to " << c.target;
        EXPECT_FALSE(rig.player->playing());
    }
}

TEST_F(MediaTransport, ASeekPastTheEndShowsTheLastPictureAndPlayEndsAtOnce)
{
    PlayerRig rig(clip());
    ASSERT_TRUE(rig.player);
    EXPECT_EQ(rig.seekAndRead(60), 99);
    EXPECT_DOUBLE_EQ(rig.player->position(), 4.0); // clamped to the duration
    rig.player->play();
    ASSERT_TRUE(test::pollUntil([&] { return rig.ends.load() == 1; }));
    EXPECT_EQ(rig.shown(), 99);
    EXPECT_EQ(rig.endCount.load(), rig.player->commandCount());
}

TEST(MediaTransportBurst, QuickSeeksShowOnlyTheLastTarget)
{
    // One key picture for the whole clip: every seek decodes from the start, so a seek to 9 s
    // takes hundreds of pictures and is still running when the next one comes.
    test::TempDir folder;
    test::ClipSpec spec;
    spec.audio = false;
    spec.seconds = 10;
    spec.width = 640;
    spec.height = 360;
    spec.keyframeInterval = 1000;
    PlayerRig rig(test::makeClip(folder / "long.mp4", spec));
    ASSERT_TRUE(rig.player);
    const int64_t before = rig.player->latestFrame()->sequence;

    for (double target : {9.0, 8.0, 9.5, 7.0, 5.0})
        rig.player->seek(target);
    ASSERT_TRUE(test::pollUntil([&] { return rig.player->prerolled(); }));
    EXPECT_EQ(rig.shown(), 125);
    EXPECT_EQ(rig.player->latestFrame()->sequence, before + 1) << "an abandoned target was shown";
}

TEST_F(MediaTransport, TheOutPointEndsPlaybackThere)
{
    PlayerRig rig(clip());
    ASSERT_TRUE(rig.player);
    rig.player->setInOut(std::nullopt, 1.0);
    rig.seekAndRead(0.6);
    rig.player->play();
    ASSERT_TRUE(test::pollUntil([&] { return rig.ends.load() == 1; }));
    EXPECT_DOUBLE_EQ(rig.player->position(), 1.0);
    EXPECT_FALSE(rig.player->playing());
    const int last = rig.shown();
    EXPECT_TRUE(last == 24 || last == 25) << last;
    EXPECT_EQ(rig.endCount.load(), 2u); // the seek and the play
}

// A step held up past the out point (a loaded machine) still stops on the out point's picture,
// not on the last one shown before.
TEST_F(MediaTransport, AStepThatComesLateStillStopsOnTheOutPointsPicture)
{
    test::HandClock time;
    PlayerRig rig(clip(), time.source());
    ASSERT_TRUE(rig.player);
    rig.player->setInOut(std::nullopt, 1.0);
    EXPECT_EQ(rig.seekAndRead(0.6), 15);
    rig.player->play();
    ASSERT_TRUE(time.awaitStep());
    time.set(time.now() + 2 * MonotonicClock::ticksPerSecond());
    ASSERT_TRUE(test::pollUntil([&] { return rig.ends.load() == 1; }));
    EXPECT_DOUBLE_EQ(rig.player->position(), 1.0);
    const int last = rig.shown();
    EXPECT_TRUE(last == 24 || last == 25) << last;
}

TEST_F(MediaTransport, LoopingStaysBetweenTheInAndOutPoints)
{
    PlayerRig rig(clip());
    ASSERT_TRUE(rig.player);
    rig.player->setInOut(0.2, 0.6);
    rig.player->looping = true;
    rig.seekAndRead(0.2);
    PictureLog log(*rig.player);
    rig.player->play();

    // Wait for two wraps from the end of the span back to its start.
    const auto wraps = [&] {
        int count = 0;
        const auto seen = log.seen();
        for (size_t i = 1; i < seen.size(); ++i)
            count += seen[i].number < seen[i - 1].number;
        return count;
    };
    ASSERT_TRUE(test::pollUntil([&] { return wraps() >= 2; }));
    for (const auto& picture : log.seen()) {
        EXPECT_GE(picture.number, 5);
        EXPECT_LE(picture.number, 15);
    }
    EXPECT_EQ(rig.ends.load(), 0);

    rig.player->looping = false;
    ASSERT_TRUE(test::pollUntil([&] { return rig.ends.load() == 1; }));
    EXPECT_DOUBLE_EQ(rig.player->position(), 0.6);
}

TEST_F(MediaTransport, ASpanOfFiftyMillisecondsOrLessPlaysOnce)
{
    PlayerRig rig(clip());
    ASSERT_TRUE(rig.player);
    rig.player->setInOut(1.00, 1.04);
    rig.player->looping = true;
    rig.seekAndRead(1.0);
    rig.player->play();
    ASSERT_TRUE(test::pollUntil([&] { return rig.ends.load() == 1; }));
    EXPECT_DOUBLE_EQ(rig.player->position(), 1.04);
}

TEST_F(MediaTransport, LoopingFromAnInPointAtOrPastTheEndPlaysOnce)
{
    for (const double in : {4.0, 10.0}) {
        PlayerRig rig(clip());
        ASSERT_TRUE(rig.player);
        rig.player->setInOut(in, std::nullopt);
        rig.player->looping = true;
        rig.seekAndRead(3.9);
        rig.player->play();
        ASSERT_TRUE(test::pollUntil([&] { return rig.ends.load() == 1; })) << in;
        // Stopped at the end, with nothing spinning after it.
        PictureLog log(*rig.player);
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(rig.ends.load(), 1) << in;
        EXPECT_FALSE(rig.player->playing()) << in;
        EXPECT_LE(log.seen().size(), 1u) << in;
    }
}

TEST_F(MediaTransport, TimesThatAreNoNumberAreIgnored)
{
    PlayerRig rig(clip());
    ASSERT_TRUE(rig.player);
    EXPECT_EQ(rig.seekAndRead(1.0), 25);
    for (const double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        rig.player->seek(bad);
        rig.player->setInOut(bad, bad);
        EXPECT_TRUE(rig.player->prerolled());
        EXPECT_DOUBLE_EQ(rig.player->position(), 1.0);
    }
    // The player still plays and ends at the end of the media.
    rig.player->play();
    ASSERT_TRUE(test::pollUntil([&] { return rig.ends.load() == 1; }));
    EXPECT_EQ(rig.shown(), 99);

    // A valid point stays when the next call brings no number for it.
    rig.player->setInOut(2.0, 3.0);
    rig.player->setInOut(std::nan(""), std::nan(""));
    rig.player->play();
    ASSERT_TRUE(test::pollUntil([&] { return rig.ends.load() == 2; }));
    EXPECT_DOUBLE_EQ(rig.player->position(), 3.0);
}

TEST_F(MediaTransport, PlayAfterTheEndStartsAgainFromTheInPoint)
{
    PlayerRig rig(clip());
    ASSERT_TRUE(rig.player);
    rig.seekAndRead(3.7);
    rig.player->play();
    ASSERT_TRUE(test::pollUntil([&] { return rig.ends.load() == 1; }));
    EXPECT_GE(rig.player->position(), 4.0);
    EXPECT_EQ(rig.shown(), 99);

    rig.player->setInOut(2.0, std::nullopt);
    rig.player->play();
    EXPECT_GE(rig.player->position(), 2.0); // already moving on, maybe
    EXPECT_LT(rig.player->position(), 3.0);
    // The picture is read after playback was seen, so it is one shown since the restart.
    int shownPlaying = -1;
    ASSERT_TRUE(test::pollUntil([&] {
        const bool playing = rig.player->playing();
        shownPlaying = rig.shown();
        return playing && shownPlaying >= 51;
    }));
    EXPECT_LT(shownPlaying, 99);
    ASSERT_TRUE(test::pollUntil([&] { return rig.ends.load() == 2; }));

    // Without an in point it starts from the beginning.
    rig.player->setInOut(std::nullopt, std::nullopt);
    rig.player->play();
    EXPECT_LT(rig.player->position(), 1.0);
    ASSERT_TRUE(test::pollUntil([&] { return rig.player->position() > 0.2; }));
    rig.player->pause();
    ASSERT_TRUE(test::pollUntil([&] { return !rig.player->playing(); }));
    EXPECT_LT(rig.player->position(), 3.0);
}

TEST_F(MediaTransport, StopAndStartResumeWherePlaybackWas)
{
    PlayerRig rig(clip());
    ASSERT_TRUE(rig.player);
    rig.seekAndRead(1.0);
    rig.player->play();
    ASSERT_TRUE(test::pollUntil([&] { return rig.player->position() > 1.3; }));
    rig.player->stop();
    EXPECT_FALSE(rig.player->latestFrame()); // a stopped player shows nothing
    EXPECT_FALSE(rig.player->playing());
    const double stoppedAt = rig.player->position();
    EXPECT_GT(stoppedAt, 1.3);

    rig.player->start();
    ASSERT_TRUE(test::pollUntil([&] { return rig.player->position() > stoppedAt + 0.2; }));
    EXPECT_TRUE(rig.player->playing());
    EXPECT_GT(rig.shown(), static_cast<int>(stoppedAt * 25));

    rig.player->pause();
    ASSERT_TRUE(test::pollUntil([&] { return !rig.player->playing(); }));
    const double pausedAt = rig.player->position();
    rig.player->stop();
    rig.player->start();
    ASSERT_TRUE(test::pollUntil([&] { return rig.player->prerolled() && rig.player->latestFrame(); }));
    EXPECT_EQ(rig.shown(), static_cast<int>(pausedAt * 25 + 1e-9));
    EXPECT_FALSE(rig.player->playing());
    EXPECT_DOUBLE_EQ(rig.player->position(), pausedAt);
}

// The decode threads of this process that still run: one that was joined no longer counts, even
// while the kernel still lists it.
int decodeThreads()
{
    return test::liveThreadsNamed("Media decode");
}

TEST_F(MediaTransport, ThreadsJoinOnEveryPath)
{
    // Destroyed while playing, while a long seek runs, while paused, stopped, and never started.
    for (int path = 0; path < 5; ++path) {
        SCOPED_TRACE(path);
        std::string error;
        auto player = MediaPlayer::open(clip(), {}, &error);
        ASSERT_TRUE(player) << error;
        if (path != 4) {
            player->start();
            EXPECT_TRUE(test::pollUntil([] { return decodeThreads() == 1; }));
        }
        if (path == 0)
            player->play();
        if (path == 1)
            player->seek(3.9);
        if (path == 2)
            player->pause();
        if (path == 3) {
            player->stop();
            EXPECT_EQ(decodeThreads(), 0) << "stop joined the thread";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20 * path));
        player.reset();
        EXPECT_EQ(decodeThreads(), 0) << "the player's end joined the thread";
    }
}

TEST(MediaTransportPictures, ADecoderThatCannotKeepUpStillShowsPictures)
{
    // 5000 pictures 10 microseconds apart: decoding falls further behind with every picture.
    test::TempDir folder;
    const auto clip = folder / "fast.mp4";
    std::string error;
    ASSERT_TRUE(test::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x36:r=25:d=200,settb=1/1000000,setpts=N*0.00001/TB",
                                 "-fps_mode", "passthrough", "-c:v", "libx264", "-preset", "ultrafast",
                                 "-video_track_timescale", "1000000", clip.string()},
                                &error))
        << error;
    PlayerRig rig(clip);
    ASSERT_TRUE(rig.player);
    const int64_t before = rig.player->latestFrame()->sequence;
    rig.player->play();
    ASSERT_TRUE(test::pollUntil([&] { return rig.ends.load() == 1; }, std::chrono::seconds(60)));
    // Catching up never ends, yet a picture is shown after every 20 ms of it (dropping every
    // late picture would show about three).
    EXPECT_GE(rig.player->latestFrame()->sequence - before, 10);
}

TEST(MediaTransportPictures, ARotatedClipPlaysTurned)
{
    test::TempDir folder;
    test::ClipSpec spec;
    spec.seconds = 1;
    const auto upright = test::makeClip(folder / "upright.mp4", spec);
    // The tag turns the picture a quarter counter-clockwise for display.
    const auto turned = folder / "turned.mp4";
    std::string error;
    ASSERT_TRUE(test::runFfmpeg({"-i", upright.string(), "-c", "copy", "-metadata:s:v:0", "rotate=90", turned.string()},
                                &error))
        << error;
    auto input = MediaFileInput::open(turned, &error);
    ASSERT_TRUE(input) << error;
    ASSERT_TRUE(test::pollUntil([&] { return input->isPrerolled() && input->latestFrame(); }));
    int width = 0, height = 0;
    input->videoSize(width, height);
    EXPECT_EQ(width, 180);
    EXPECT_EQ(height, 320);
    input->seek(0.04);
    ASSERT_TRUE(test::pollUntil([&] { return input->isPrerolled(); }));
    const auto frame = input->latestFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->rotation, 270);
    io::BgraImage shown;
    ASSERT_TRUE(io::frameToBgra(nullptr, *frame, shown, true));
    io::savePng(shown, "media_rotated_clip.png");

    // The ffmpeg command turns the same picture the same way.
    const auto reference = folder / "reference.gray";
    ASSERT_TRUE(test::runFfmpeg({"-i", turned.string(), "-vf", "select=eq(n\\,1)", "-frames:v", "1", "-f", "rawvideo",
                                 "-pix_fmt", "gray", reference.string()},
                                &error))
        << error;
    std::ifstream file(reference, std::ios::binary);
    const std::string grey((std::istreambuf_iterator<char>(file)), {});
    ASSERT_EQ(shown.width, 180);
    ASSERT_EQ(shown.height, 320);
    ASSERT_EQ(grey.size(), 180u * 320u);
    double difference = 0;
    for (size_t i = 0; i < grey.size(); ++i)
        difference += std::abs(static_cast<int>(shown.pixels[i * 4 + 1]) - static_cast<uint8_t>(grey[i]));
    EXPECT_LT(difference / static_cast<double>(grey.size()), 8.0);
}

TEST(MediaTransportPictures, AVariableFrameRateClipKeepsItsTimeStamps)
{
    // Pictures 0-9 last 40 ms each, pictures 10-19 100 ms each.
    test::TempDir folder;
    const auto clip = folder / "vfr.mp4";
    std::string error;
    ASSERT_TRUE(test::runFfmpeg({"-f", "lavfi", "-i",
                                 test::numberedPictures(320, 180, 25, 0.8) +
                                     ",settb=1/1000,setpts='if(lt(N\\,10)\\,N*0.04\\,0.4+(N-10)*0.1)/TB'",
                                 "-fps_mode", "passthrough", "-c:v", "libx264", "-preset", "ultrafast", "-crf", "12",
                                 "-video_track_timescale", "1000", clip.string()},
                                &error))
        << error;
    PlayerRig rig(clip);
    ASSERT_TRUE(rig.player);
    const struct {
        double target;
        int picture;
    } cases[] = {{0.39, 9}, {0.45, 10}, {0.75, 13}, {1.05, 16}, {1.399, 19}};
    for (const auto& c : cases)
        EXPECT_EQ(rig.seekAndRead(c.target), c.picture) << "seek to " << c.target;

    // Played from 0.4 s, no picture comes before its time stamp.
    rig.seekAndRead(0.4);
    PictureLog log(*rig.player);
    const int64_t started = MonotonicClock::ticks();
    rig.player->play();
    ASSERT_TRUE(test::pollUntil([&] { return rig.ends.load() == 1; }));
    EXPECT_GE(rig.player->position(), rig.player->duration()); // the last picture lasts 20 ms
    // The end may be reported in the same step that shows the last picture, before the log's
    // thread looked again: the log is read once it has caught up with the picture left showing.
    const auto last = rig.player->latestFrame();
    ASSERT_TRUE(last);
    ASSERT_TRUE(test::pollUntil([&] {
        const auto seen = log.seen();
        return !seen.empty() && seen.back().sequence == last->sequence;
    }));
    const auto seen = log.seen();
    EXPECT_EQ(seen.back().number, 19) << "the last picture stays showing";
    int previous = 9;
    for (const auto& picture : seen) {
        if (picture.number == 10)
            continue; // shown by the seek
        EXPECT_GT(picture.number, previous);
        previous = picture.number;
        const double due = 0.4 + (picture.number - 10) * 0.1 - 0.4;
        EXPECT_GE(MonotonicClock::ticksToSeconds(picture.timestamp - started), due - 0.0025)
            << "picture " << picture.number << " came early";
    }
}

} // namespace
} // namespace korvo
