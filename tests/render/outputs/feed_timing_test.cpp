// Ten seconds of Program from the stream feed, as NV12, into the ffmpeg command: one frame per
// tick of a 25 fps show, each showing Program as it was (red, then blue from half way).

#include "output_rig.h"

#include "render/outputs/output_feeds.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <unistd.h>

namespace korvo::test {
namespace {

using OutputFeedTest = LiveOutputRig;

constexpr auto kFrozen = std::chrono::seconds(10);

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
                         "-threads", "2", movie.string()},
                        options);
    ::close(pipeFds[0]);
    ASSERT_TRUE(ffmpeg.started());

    FrameLog log;
    OutputManagerStreamFeed stream(outputs.get());
    const uint64_t id = stream.subscribe(StreamFeedRequest{1280, 720, 25, 1}, log.callback());
    // The first pictures of a new size and format make the software renderer compile its passes
    // (a few ticks late); the ten seconds start after them.
    int64_t lastIndex = -1;
    std::chrono::steady_clock::time_point lastArrival;
    for (FrameLog::Arrival arrival = log.take(); arrival.frame; arrival = log.take()) {
        lastIndex = arrival.frame->sequence;
        lastArrival = arrival.at;
        if (lastIndex >= 25)
            break;
    }
    int written = 0;
    int64_t skipped = 0;    // ticks the render thread missed (a busy machine)
    int64_t longestRun = 0; // the most of them in a row
    std::chrono::steady_clock::duration longestGap{}; // between two pictures' arrivals
    // Program turns from red to blue half way: every frame shows one of the two, red first.
    // Limited-range BT.709 at 720 lines: red Y 63 Cb 102 Cr 240, blue Y 32 Cb 240 Cr 118.
    std::vector<char> colours;
    while (written < 250) {
        const FrameLog::Arrival arrival = log.take(kFrozen);
        const auto& frame = arrival.frame;
        ASSERT_TRUE(frame) << "the feed stopped after " << written << " frames";
        longestGap = std::max(longestGap, arrival.at - lastArrival);
        lastArrival = arrival.at;
        ASSERT_EQ(frame->format, PixelFormat::nv12);
        ASSERT_EQ(frame->width, 1280);
        ASSERT_EQ(frame->height, 720);
        EXPECT_GT(frame->sequence, lastIndex);
        skipped += frame->sequence - lastIndex - 1;
        longestRun = std::max(longestRun, frame->sequence - lastIndex - 1);
        lastIndex = frame->sequence;
        const uint8_t* luma = frame->planes[0].data + 360 * 1280 + 640;
        const uint8_t* chroma = frame->chromaPlane().data + 180 * 1280 + 640;
        const auto near = [](int value, int expected) { return std::abs(value - expected) <= 3; };
        if (near(luma[0], 63) && near(chroma[0], 102) && near(chroma[1], 240))
            colours.push_back('r');
        else if (near(luma[0], 32) && near(chroma[0], 240) && near(chroma[1], 118))
            colours.push_back('b');
        else
            ADD_FAILURE() << "frame " << written << ": Y " << int{luma[0]} << " Cb " << int{chroma[0]} << " Cr "
                          << int{chroma[1]};
        const size_t bytes = static_cast<size_t>(frame->width) * static_cast<size_t>(frame->height) * 3 / 2;
        ASSERT_EQ(::write(pipeFds[1], frame->planes[0].data, bytes), static_cast<ssize_t>(bytes));
        if (++written == 125)
            feed(*camera, 0x0000FF);
    }
    const std::string sequence(colours.begin(), colours.end());
    EXPECT_EQ(sequence.front(), 'r');
    EXPECT_EQ(sequence.back(), 'b');
    EXPECT_EQ(sequence.find('r', sequence.find('b')), std::string::npos) << "red after blue: " << sequence;
    stream.unsubscribe(id);
    ::close(pipeFds[1]);
    // A loaded machine under a sanitizer misses many ticks, but a few in a row at most: a second
    // without a picture is a frozen feed. The ticks' numbers are the render thread's own, and one
    // that froze and then caught up tick by tick would number its pictures on without a gap: the
    // pictures' arrivals on the test's clock show it.
    EXPECT_LE(longestRun, 25) << "Program froze";
    EXPECT_LE(longestGap, std::chrono::seconds(1))
        << "Program froze: no picture for "
        << std::chrono::duration_cast<std::chrono::milliseconds>(longestGap).count() << " ms";
    ASSERT_EQ(ffmpeg.waitForExit(std::chrono::minutes(2)), 0) << ffmpeg.output();

    ChildProcess ffprobe({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                          "stream=nb_read_frames", "-of", "csv=p=0", movie.string()},
                         ChildProcess::Options{.outputFile = folder / "ffprobe.txt"});
    ASSERT_EQ(ffprobe.waitForExit(std::chrono::minutes(1)), 0) << ffprobe.output();
    EXPECT_EQ(std::stoi(ffprobe.output()), 250);
    if (const auto why = timingUnmeasurable())
        GTEST_SKIP() << *why;
    EXPECT_LE(skipped, 25) << "at most one tick in ten missed, on a busy machine";
}

} // namespace
} // namespace korvo::test
