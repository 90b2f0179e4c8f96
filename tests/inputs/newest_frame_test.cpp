// The newest frame of a source that is no input (a media player, the countdown clock), and the
// clearing every input's stop needs.

#include "inputs/frame_arrival.h"
#include "inputs/newest_frame.h"

#include <gtest/gtest.h>

namespace korvo {
namespace {

std::shared_ptr<VideoFrame> frameOf(int width, int height)
{
    auto frame = std::make_shared<VideoFrame>();
    frame->width = width;
    frame->height = height;
    return frame;
}

TEST(NewestFrameWithoutInput, PublishesCountsAndTellsASizeChange)
{
    NewestFrame newest;
    const uint64_t arrivedBefore = framesArrived();
    EXPECT_TRUE(newest.publish(frameOf(16, 9)));
    EXPECT_FALSE(newest.publish(frameOf(16, 9)));
    EXPECT_TRUE(newest.publish(frameOf(32, 18)));
    EXPECT_EQ(framesArrived() - arrivedBefore, 3u);
    ASSERT_TRUE(newest.latest());
    EXPECT_EQ(newest.latest()->sequence, 3);
    int width = 0, height = 0;
    newest.size(width, height);
    EXPECT_EQ(width, 32);
    EXPECT_EQ(height, 18);
}

TEST(NewestFrameWithoutInput, ClearingLeavesHoldersTheirFrameAndTheCountGoesOn)
{
    NewestFrame newest;
    newest.publish(frameOf(16, 9));
    const std::shared_ptr<const VideoFrame> held = newest.latest();
    newest.clear();
    EXPECT_FALSE(newest.latest());
    ASSERT_TRUE(held);
    EXPECT_EQ(held->sequence, 1);
    // The next frame is new to a consumer that last saw the one before the clear.
    EXPECT_FALSE(newest.publish(frameOf(16, 9)));
    EXPECT_EQ(newest.latest()->sequence, 2);
}

} // namespace
} // namespace korvo
