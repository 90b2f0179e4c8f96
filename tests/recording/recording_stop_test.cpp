// Stopping a recording while its last pictures are still being read back: the feed delivers
// each picture some frames after it was rendered, as the read-back from the graphics card does,
// and the file, written by the real MP4 writer and read back with ffmpeg, must end with the
// pictures rendered up to the stop rather than repeat the one before them.

#include "recording_fakes.h"

#include "core/monotonic_clock.h"
#include "core/ui_thread.h"
#include "mixer/fake_input.h"
#include "mixer/mixer_snapshot.h"
#include "recording/recording_manager.h"
#include "media_probe.h"
#include "support/poll_until.h"
#include "support/temp_dir.h"
#include "test_pictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <optional>
#include <set>
#include <thread>

namespace korvo::test {
namespace {

constexpr auto kFrameTime = std::chrono::milliseconds(40); // 25 frames a second
constexpr auto kReadBack = std::chrono::milliseconds(120); // three frames between render and delivery
constexpr auto kSlowReadBack = std::chrono::milliseconds(400);

class RecordingStop : public testing::Test {
protected:
    void SetUp() override
    {
        UiThread::attach();
        audio.runInRealTime();
        auto camera = std::make_shared<FakeInput>("Cam", InputKind::ndi, Sound::none, false);
        InputEntry entry;
        entry.input = camera;
        entry.id = camera->id;
        entry.kind = InputKind::ndi;
        show->inputs.push_back(entry);
    }

    // The recorder, whose stop waits that long at most for pictures still on their way (by
    // default as long as the product's own stop does).
    void makeRecorder(std::optional<double> stopPicturesWaitSeconds = std::nullopt)
    {
        RecordingManager::Deps deps;
        deps.videoFeed = &feed;
        deps.audioSource = &audio;
        deps.snapshots = [this] { return std::shared_ptr<const MixerSnapshot>(show); };
        if (stopPicturesWaitSeconds)
            deps.stopPicturesWaitSeconds = *stopPicturesWaitSeconds;
        recorder = std::make_unique<RecordingManager>(std::move(deps));
        recorder->recordingFinished.subscribe([this](std::vector<RecordingFileInfo> list) { files = list; });
        // The camera's own file, at the pictures' small size.
        recorder->setRecordProgramEnabled(false);
        recorder->setIsoArmed(show->inputs[0].id, true);
    }
    void TearDown() override
    {
        stopRendering();
        recorder.reset();
        UiThread::shutdown();
    }

    // Renders bar-coded picture n every frame time, stamped with its render time, and delivers
    // each one a read-back later (`readBack`, which the test may change). While held, it neither
    // renders nor delivers, as a render thread held up waiting on the graphics card.
    void startRendering()
    {
        renderer = std::thread([this] {
            std::deque<std::pair<std::shared_ptr<const VideoFrame>, int64_t>> inFlight;
            auto next = std::chrono::steady_clock::now();
            while (!rendererStop) {
                next += kFrameTime;
                if (held) {
                    std::this_thread::sleep_until(next);
                    continue;
                }
                auto frame = makeFrame(PixelFormat::nv12, 320, 180);
                BarcodePainter(*frame).paint(rendered + 1);
                inFlight.emplace_back(frame, MonotonicClock::ticks());
                ++rendered;
                const int64_t readBackTicks =
                    MonotonicClock::secondsToTicks(std::chrono::duration<double>(readBack.load()).count());
                while (!inFlight.empty() && inFlight.front().second + readBackTicks <= MonotonicClock::ticks()) {
                    feed.deliver(1, show->inputs[0].id, inFlight.front().first, inFlight.front().second);
                    inFlight.pop_front();
                    ++delivered;
                }
                std::this_thread::sleep_until(next);
            }
        });
    }
    void stopRendering()
    {
        rendererStop = true;
        if (renderer.joinable())
            renderer.join();
    }

    // The picture numbers of the one file, which closed without an error.
    std::vector<int64_t> recordedPictures()
    {
        EXPECT_EQ(files.size(), 1u);
        if (files.empty())
            return {};
        EXPECT_EQ(files[0].error, "");
        return decodeClip(files[0].path, false).frameNumbers;
    }
    // The file ends with that picture or a later one, short only by pictures dropped as late or
    // skipped by the writer at its end. A picture a loaded machine delivered after idle repetition
    // had filled its slot is dropped and counted as late, one that finds four waiting pushes out
    // the oldest, and one the encoder has no room for in time is skipped, each counted: every
    // picture missing from the file, before its end or after it, is one of those.
    void expectEndsWithAtLeast(const std::vector<int64_t>& pictures, int64_t picture)
    {
        ASSERT_FALSE(pictures.empty());
        const std::set<int64_t> kept(pictures.begin(), pictures.end());
        int64_t missingBefore = 0;
        for (int64_t n = pictures.front(); n < pictures.back(); ++n)
            missingBefore += kept.count(n) == 0 ? 1 : 0;
        const int64_t missingAtEnd = std::max<int64_t>(picture - pictures.back(), 0);
        const RecordingFileInfo& file = files[0];
        EXPECT_LE(missingAtEnd, file.framesLate + file.writerDroppedFrames)
            << "the file ends at picture " << pictures.back() << " of " << picture;
        EXPECT_LE(missingBefore + missingAtEnd,
                  file.framesLate + file.framesQueueDropped + file.writerDroppedFrames)
            << "the file ends at picture " << pictures.back() << " of " << picture << ", " << missingBefore
            << " missing before: more pictures missing than dropped (" << file.framesLate << " late, "
            << file.framesQueueDropped << " from a full queue, " << file.writerDroppedFrames
            << " skipped by the writer)";
    }

    template <typename Condition>
    bool pumpUntil(Condition&& condition, std::chrono::seconds limit = std::chrono::seconds(120))
    {
        return pollUntil([&] {
            UiThread::runPending();
            return condition();
        }, limit);
    }

    TempDir folder;
    FakeAudio audio;
    FakeFeed feed;
    std::shared_ptr<MixerSnapshot> show = std::make_shared<MixerSnapshot>();
    std::unique_ptr<RecordingManager> recorder;
    std::vector<RecordingFileInfo> files;
    std::thread renderer;
    std::atomic<bool> rendererStop{false};
    std::atomic<int64_t> rendered{0};
    std::atomic<int64_t> delivered{0};
    std::atomic<bool> held{false};
    std::atomic<std::chrono::milliseconds> readBack{kReadBack};
};

// However late a loaded machine's read-backs come, within the stop's wait.
TEST_F(RecordingStop, TheFileEndsWithThePicturesRenderedUpToTheStop)
{
    makeRecorder(60.0);
    ASSERT_TRUE(recorder->start(folder.path()));
    startRendering();
    // A second into the recording: its file is open and its pictures have their slots.
    ASSERT_TRUE(pumpUntil([&] { return recorder->elapsedSeconds() >= 1.0; }));
    // The read-back slows down for a moment: the first pictures it holds up come after idle
    // repetition filled their slots, and are dropped as late.
    readBack = kSlowReadBack;
    const int64_t slowFrom = delivered;
    ASSERT_TRUE(pumpUntil([&] { return delivered >= slowFrom + 15; }));
    readBack = kReadBack;
    ASSERT_TRUE(pumpUntil([&] { return delivered >= slowFrom + 25; }));
    // The pictures rendered by now; the last three are still on their way.
    const int64_t lastRendered = rendered;
    recorder->stop();
    ASSERT_TRUE(pumpUntil([&] { return !files.empty(); }));
    EXPECT_EQ(feed.subscribers(), 0u) << "the closed recording still takes pictures";
    stopRendering();
    const std::vector<int64_t> pictures = recordedPictures();
    ASSERT_GE(pictures.size(), 25u);
    expectEndsWithAtLeast(pictures, lastRendered);
}

// Read-backs held up past the stop for longer than a silent feed's file runs behind real time
// still end the file: the stop waits for them, within its wait, instead of repeating an earlier
// picture over their slots.
TEST_F(RecordingStop, ReadBacksHeldUpPastTheStopStillEndTheFile)
{
    makeRecorder(60.0);
    ASSERT_TRUE(recorder->start(folder.path()));
    startRendering();
    ASSERT_TRUE(pumpUntil([&] { return recorder->elapsedSeconds() >= 1.0 && delivered >= 10; }));
    held = true;
    const int64_t lastRendered = rendered;
    recorder->stop();
    const auto released = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    pumpUntil([&] { return std::chrono::steady_clock::now() >= released; });
    held = false;
    ASSERT_TRUE(pumpUntil([&] { return !files.empty(); }));
    stopRendering();
    const std::vector<int64_t> pictures = recordedPictures();
    ASSERT_GE(pictures.size(), 25u);
    expectEndsWithAtLeast(pictures, lastRendered);
}

// Pictures that never come hold the stop up for its wait and no longer: the file closes, its last
// slots repeating the last picture that came. Closing the small file takes a moment; a loaded
// machine may take some seconds.
TEST_F(RecordingStop, PicturesThatNeverComeHoldTheStopOnlyForItsWait)
{
    makeRecorder();
    const auto wait = std::chrono::duration<double>(RecordingManager::Deps{}.stopPicturesWaitSeconds);
    ASSERT_TRUE(recorder->start(folder.path()));
    startRendering();
    ASSERT_TRUE(pumpUntil([&] { return recorder->elapsedSeconds() >= 1.0 && delivered >= 10; }));
    stopRendering(); // the pictures still on their way stay there
    ASSERT_LT(delivered.load(), rendered.load());
    const auto stopped = std::chrono::steady_clock::now();
    recorder->stop();
    ASSERT_TRUE(pumpUntil([&] { return !files.empty(); }));
    const std::chrono::duration<double> stopHeld = std::chrono::steady_clock::now() - stopped;
    EXPECT_GE(stopHeld, wait);
    EXPECT_LT(stopHeld, wait + std::chrono::seconds(10));
    const std::vector<int64_t> pictures = recordedPictures();
    ASSERT_FALSE(pictures.empty());
    expectEndsWithAtLeast(pictures, delivered.load());
    EXPECT_LE(pictures.back(), delivered.load());
}

} // namespace
} // namespace korvo::test
