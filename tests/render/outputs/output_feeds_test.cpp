// The recording and stream feeds over a running output manager: what frames they build, the
// sizes and formats a request becomes, an input's own frame passed through, and ten seconds of
// Program as NV12 into the ffmpeg command.

#include "output_rig.h"

#include "render/outputs/output_feeds.h"
#include "support/child_process.h"
#include "support/poll_until.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>

namespace korvo::test {
namespace {

// Every frame a subscription received, kept.
class FrameLog {
public:
    VideoFeedCallback callback()
    {
        return [this](std::shared_ptr<const VideoFrame> frame, int64_t frameTime) {
            std::lock_guard lock(mutex_);
            frames_.push_back({std::move(frame), frameTime});
            arrived_.notify_all();
        };
    }
    bool waitFor(size_t count)
    {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, std::chrono::seconds(20), [&] { return frames_.size() >= count; });
    }
    // Takes the oldest frame, waiting up to 5 s for one.
    std::shared_ptr<const VideoFrame> take()
    {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_for(lock, std::chrono::seconds(5), [&] { return !frames_.empty(); }))
            return nullptr;
        auto frame = std::move(frames_.front().first);
        frames_.pop_front();
        return frame;
    }
    std::pair<std::shared_ptr<const VideoFrame>, int64_t> last()
    {
        std::lock_guard lock(mutex_);
        return frames_.back();
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        frames_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::pair<std::shared_ptr<const VideoFrame>, int64_t>> frames_;
};

class OutputFeedTest : public OutputRig {
protected:
    void SetUp() override
    {
        OutputRig::SetUp();
        if (HasFatalFailure())
            return;
        camera = addFed(show, "Camera");
        show.program = camera->id;
        feed(*camera, 0x0000FF, 320, 180);
        publish(show);
        outputs->setLowLatency(false);
        std::string error;
        ASSERT_TRUE(outputs->start(&error)) << error;
    }

    MixerSnapshot show;
    std::shared_ptr<FedInput> camera;
};

TEST_F(OutputFeedTest, RequestsBecomeEvenSizesAndNv12FromSevenHundredTwentyLines)
{
    struct Case {
        const char* name;
        int32_t source; // 0 Program, 1 the camera, 2 an input the show does not have
        int32_t width, height;
        bool nv12;
        int expectedWidth, expectedHeight;
        PixelFormat expectedFormat;
    };
    const Case cases[] = {
        {"program 1080p NV12", 0, 1920, 1080, true, 1920, 1080, PixelFormat::nv12},
        {"718 lines stay BGRA", 0, 1280, 718, true, 1280, 718, PixelFormat::bgra},
        {"odd sizes are cut to even", 0, 1281, 721, true, 1280, 720, PixelFormat::nv12},
        {"BGRA when not asked", 0, 1280, 720, false, 1280, 720, PixelFormat::bgra},
        {"tiny program", 0, 1, -3, false, 2, 2, PixelFormat::bgra},
        {"input at its own size", 1, 0, 0, true, 320, 180, PixelFormat::bgra},
        {"unknown input at 1080p", 2, 0, 0, true, 1920, 1080, PixelFormat::nv12},
    };
    OutputManagerRecordingFeed feed(outputs.get(), [this] { return std::make_shared<const MixerSnapshot>(show); });
    show.inputCrops[camera->id] = InputCrop{0.1, 0, 0, 0}; // rendered, not passed through
    publish(show);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameLog log;
        RecordingFeedRequest request;
        request.source = c.source == 0 ? 0 : 1;
        request.input = c.source == 1 ? camera->id : Uuid::generate();
        request.width = c.width;
        request.height = c.height;
        request.nv12 = c.nv12;
        const uint64_t id = feed.subscribe(request, log.callback());
        ASSERT_TRUE(log.waitFor(1));
        feed.unsubscribe(id);
        const auto [frame, frameTime] = log.last();
        EXPECT_EQ(frame->width, c.expectedWidth);
        EXPECT_EQ(frame->height, c.expectedHeight);
        EXPECT_EQ(frame->format, c.expectedFormat);
        EXPECT_EQ(frame->matrix, ColorMatrix::bt709);
        EXPECT_FALSE(frame->fullRange);
        EXPECT_GT(frameTime, 0);
        const int rowBytes = frame->width * (c.expectedFormat == PixelFormat::nv12 ? 1 : 4);
        EXPECT_EQ(frame->planes[0].stride, rowBytes);
        if (c.expectedFormat == PixelFormat::nv12) {
            EXPECT_EQ(frame->planes[1].data, frame->planes[0].data + static_cast<size_t>(rowBytes) * c.expectedHeight);
        }
    }
}

TEST_F(OutputFeedTest, RecordingAnInputGetsItsOwnFrameUnchanged)
{
    OutputManagerRecordingFeed feed(outputs.get(), [this] { return std::make_shared<const MixerSnapshot>(show); });
    FrameLog log;
    RecordingFeedRequest request;
    request.source = 1;
    request.input = camera->id;
    request.width = 0;
    const uint64_t id = feed.subscribe(request, log.callback());
    ASSERT_TRUE(log.waitFor(1));
    feed.unsubscribe(id);
    EXPECT_EQ(log.last().first, camera->latestFrame());
}

TEST_F(OutputFeedTest, SubscriptionIdsCountFromOneAndUnknownOnesAreIgnored)
{
    OutputManagerStreamFeed feed(outputs.get());
    FrameLog log;
    StreamFeedRequest request{64, 36, 25, 1};
    EXPECT_EQ(feed.subscribe(request, log.callback()), 1u);
    EXPECT_EQ(feed.subscribe(request, log.callback()), 2u);
    feed.unsubscribe(1);
    feed.unsubscribe(1);
    feed.unsubscribe(77);
    EXPECT_EQ(feed.subscribe(request, log.callback()), 3u);
    ASSERT_TRUE(log.waitFor(2));
    // Frames kept by the subscriber outlive the subscriptions and the feed.
}

TEST_F(OutputFeedTest, TenSecondsOfProgramAsNv12MakeTwoHundredFiftyFramesForFfmpeg)
{
    TempDir folder;
    const auto movie = folder / "program.mp4";
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    ChildProcess::Options options;
    options.inputFd = pipeFds[0];
    options.outputFile = folder / "ffmpeg.log";
    ChildProcess ffmpeg({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "nv12", "-s",
                         "1280x720", "-framerate", "25", "-i", "pipe:0", "-c:v", "libx264", "-preset", "ultrafast",
                         movie.string()},
                        options);
    ::close(pipeFds[0]);
    ASSERT_TRUE(ffmpeg.started());

    OutputManagerStreamFeed feed(outputs.get());
    FrameLog log;
    const uint64_t id = feed.subscribe(StreamFeedRequest{1280, 720, 25, 1}, log.callback());
    // The first pictures of a new size and format make the software renderer compile its passes
    // (a few ticks late); the ten seconds start after them.
    int64_t lastIndex = -1;
    while (auto frame = log.take()) {
        lastIndex = frame->sequence;
        if (lastIndex >= 25)
            break;
    }
    int written = 0;
    while (written < 250) {
        const auto frame = log.take();
        ASSERT_TRUE(frame) << "the feed stopped after " << written << " frames";
        ASSERT_EQ(frame->format, PixelFormat::nv12);
        EXPECT_EQ(frame->sequence, lastIndex + 1) << "no tick is skipped";
        lastIndex = frame->sequence;
        const size_t bytes = static_cast<size_t>(frame->width) * static_cast<size_t>(frame->height) * 3 / 2;
        ASSERT_EQ(::write(pipeFds[1], frame->planes[0].data, bytes), static_cast<ssize_t>(bytes));
        ++written;
    }
    feed.unsubscribe(id);
    ::close(pipeFds[1]);
    ASSERT_EQ(ffmpeg.waitForExit(std::chrono::minutes(2)), 0) << ffmpeg.output();

    ChildProcess ffprobe({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                          "stream=nb_read_frames", "-of", "csv=p=0", movie.string()},
                         ChildProcess::Options{.outputFile = folder / "ffprobe.txt"});
    ASSERT_EQ(ffprobe.waitForExit(std::chrono::minutes(1)), 0) << ffprobe.output();
    EXPECT_EQ(std::stoi(ffprobe.output()), 250);
}

} // namespace
} // namespace korvo::test
