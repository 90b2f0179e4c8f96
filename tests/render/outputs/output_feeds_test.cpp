// The recording and stream feeds over a running output manager: what frames they build, the
// sizes and formats a request becomes, and an input's own frame passed through.

#include "output_rig.h"

#include "render/outputs/output_feeds.h"
#include "support/poll_until.h"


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

} // namespace
} // namespace korvo::test
