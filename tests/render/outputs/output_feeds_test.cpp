// The recording and stream feeds over a running output manager: what frames they build, the
// sizes and formats a request becomes, and an input's own frame passed through.

#include "output_rig.h"

#include "render/outputs/output_feeds.h"
#include "core/monotonic_clock.h"
#include "support/poll_until.h"

#include "../render_fixture.h"

#include <cstdlib>
#include <utility>
#include <vector>

namespace korvo::test {
namespace {

using OutputFeedTest = LiveOutputRig;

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
    show.inputCrops[camera->id] = InputCrop{0.1, 0, 0, 0}; // rendered, not passed through
    publish(show);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameLog log;
        OutputManagerRecordingFeed feed(outputs.get(), [this] { return std::make_shared<const MixerSnapshot>(show); });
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
    FrameLog log;
    OutputManagerRecordingFeed feed(outputs.get(), [this] { return std::make_shared<const MixerSnapshot>(show); });
    RecordingFeedRequest request;
    request.source = 1;
    request.input = camera->id;
    request.width = 0;
    const uint64_t id = feed.subscribe(request, log.callback());
    ASSERT_TRUE(log.waitFor(1));
    feed.unsubscribe(id);
    EXPECT_EQ(log.last().first, camera->latestFrame());
}

// A UYVY picture of that size whose luma alternates pixel by pixel: black (16) where x + y is
// even, white (235) where it is odd; its colour neutral.
std::shared_ptr<const VideoFrame> uyvyCheckerboard(int width, int height)
{
    const size_t stride = static_cast<size_t>(width) * 2;
    auto bytes = std::make_shared<std::vector<uint8_t>>(stride * static_cast<size_t>(height), 128);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            (*bytes)[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 2 + 1] = (x + y) % 2 ? 235 : 16;
    }
    auto frame = std::make_shared<VideoFrame>();
    frame->width = width;
    frame->height = height;
    frame->format = PixelFormat::uyvy;
    frame->sequence = 1;
    frame->timestamp = MonotonicClock::ticks();
    frame->planes[0] = {bytes->data(), static_cast<int>(stride)};
    frame->owner = bytes;
    return frame;
}

// An ISO of an input larger than the canvas, or upright, whose frames are drawn rather than passed
// through (UYVY, as NDI delivers): asked for as the recorder asks (the input's size, NV12), it comes
// at the input's size with every pixel its own, not drawn at the canvas's size and scaled up.
TEST_F(OutputFeedTest, AnIsoLargerThanTheCanvasOrUprightKeepsItsOnePixelDetail)
{
    struct Case {
        const char* name;
        int width, height;
    };
    for (const Case& c : {Case{"uhd", 3840, 2160}, Case{"upright", 1080, 1920}}) {
        SCOPED_TRACE(c.name);
        const auto source = addFed(show, c.name);
        source->publish(uyvyCheckerboard(c.width, c.height));
        publish(show);
        FrameLog log;
        OutputManagerRecordingFeed feed(outputs.get(), [this] { return std::make_shared<const MixerSnapshot>(show); });
        RecordingFeedRequest request;
        request.source = 1;
        request.input = source->id;
        request.width = c.width;
        request.height = c.height;
        request.nv12 = true;
        const uint64_t id = feed.subscribe(request, log.callback());
        ASSERT_TRUE(log.waitFor(1));
        // A pass that began before the show with the source was published draws the tap's first
        // frame without it: the frame checked is the first that shows the source at all.
        const int y0 = c.height / 2;
        const int x0 = c.width / 2 + (c.width / 2 + y0 + 1) % 2; // a white pixel: x0 + y0 odd
        std::shared_ptr<const VideoFrame> frame;
        const bool shown = pollUntil(
            [&] {
                frame = log.last().first;
                const uint8_t* luma = frame->planes[0].data;
                return frame->format == PixelFormat::nv12 && frame->width == c.width && frame->height == c.height &&
                       luma[static_cast<size_t>(y0) * frame->planes[0].stride + x0] > 128;
            },
            kFrameWait);
        feed.unsubscribe(id);
        ASSERT_EQ(frame->format, PixelFormat::nv12);
        ASSERT_EQ(frame->width, c.width);
        ASSERT_EQ(frame->height, c.height);
        ASSERT_TRUE(shown) << "no frame shows the source";
        // A patch at the centre and one at the bottom right corner, kept as a picture.
        constexpr int kPatch = 64;
        std::vector<uint8_t> kept;
        int wrong = 0;
        for (const auto& [left, top] : {std::pair{(c.width - kPatch) / 2, (c.height - kPatch) / 2},
                                       std::pair{c.width - kPatch, c.height - kPatch}}) {
            for (int y = top; y < top + kPatch; ++y) {
                for (int x = left; x < left + kPatch; ++x) {
                    const uint8_t luma = frame->planes[0].data[static_cast<size_t>(y) * frame->planes[0].stride + x];
                    wrong += std::abs(luma - ((x + y) % 2 ? 235 : 16)) > 24 ? 1 : 0;
                    kept.insert(kept.end(), {luma, luma, luma, 255});
                }
            }
        }
        keepPicture(std::string("iso_detail_") + c.name, kept, kPatch, 2 * kPatch);
        EXPECT_EQ(wrong, 0) << "pixels of the two patches that lost their own luma";
    }
}

TEST_F(OutputFeedTest, SubscriptionIdsCountFromOneAndUnknownOnesAreIgnored)
{
    FrameLog log; // outlives the feed, whose subscriptions deliver to it until it goes
    OutputManagerStreamFeed feed(outputs.get());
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

} // namespace
} // namespace korvo::test
