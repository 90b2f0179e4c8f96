// Ten seconds of Program from the stream feed, as NV12, into the ffmpeg command: one frame per
// tick of a 25 fps show.

#include "output_rig.h"

#include "render/outputs/output_feeds.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <unistd.h>

namespace korvo::test {
namespace {

class OutputFeedTest : public OutputRig {
protected:
    void SetUp() override
    {
        OutputRig::SetUp();
        if (HasFatalFailure())
            return;
        showCamera(0x0000FF);
        startOutputs(false);
    }
};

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
                         "1280x720", "-framerate", "25", "-i", "pipe:0", "-c:v", "libx264", "-preset", "ultrafast", "-threads", "2",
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
    int64_t skipped = 0; // ticks the render thread missed (a busy machine)
    while (written < 250) {
        const auto frame = log.take();
        ASSERT_TRUE(frame) << "the feed stopped after " << written << " frames";
        ASSERT_EQ(frame->format, PixelFormat::nv12);
        EXPECT_GT(frame->sequence, lastIndex);
        skipped += frame->sequence - lastIndex - 1;
        lastIndex = frame->sequence;
        const size_t bytes = static_cast<size_t>(frame->width) * static_cast<size_t>(frame->height) * 3 / 2;
        ASSERT_EQ(::write(pipeFds[1], frame->planes[0].data, bytes), static_cast<ssize_t>(bytes));
        ++written;
    }
    feed.unsubscribe(id);
    ::close(pipeFds[1]);
    if (timingMeasurable()) {
        EXPECT_LE(skipped, 25) << "at most one tick in ten missed, on a busy machine";
    }
    ASSERT_EQ(ffmpeg.waitForExit(std::chrono::minutes(2)), 0) << ffmpeg.output();

    ChildProcess ffprobe({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                          "stream=nb_read_frames", "-of", "csv=p=0", movie.string()},
                         ChildProcess::Options{.outputFile = folder / "ffprobe.txt"});
    ASSERT_EQ(ffprobe.waitForExit(std::chrono::minutes(1)), 0) << ffprobe.output();
    EXPECT_EQ(std::stoi(ffprobe.output()), 250);
}

} // namespace
} // namespace korvo::test
