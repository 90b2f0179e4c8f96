#include "recording/encode_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace korvo {
namespace {

using namespace std::chrono_literals;

AvFramePtr picture() { return AvFramePtr(av_frame_alloc()); }

TEST(EncodeQueue, ItemsComeOutInOrderAndStopEndsTheTaking)
{
    EncodeQueue queue(2, 0ms);
    ASSERT_TRUE(queue.reservePicture(0));
    queue.pushPicture(picture(), 0);
    queue.pushSound({0.5f, -0.5f}, 0);
    queue.pushRepeat(1);
    queue.stop();
    auto first = queue.take();
    ASSERT_TRUE(first && first->picture);
    EXPECT_EQ(first->frameNumber, 0);
    auto sound = queue.take();
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound->frameNumber, -1);
    EXPECT_EQ(sound->samples, (std::vector<float>{0.5f, -0.5f}));
    auto repeat = queue.take();
    ASSERT_TRUE(repeat);
    EXPECT_FALSE(repeat->picture);
    EXPECT_EQ(repeat->frameNumber, 1);
    EXPECT_FALSE(queue.take()); // stopped and empty
}

TEST(EncodeQueue, AFrameWithoutRoomIsSkippedCountedAndStillEndsTheFile)
{
    EncodeQueue queue(2, 20ms);
    ASSERT_TRUE(queue.reservePicture(0));
    ASSERT_TRUE(queue.reservePicture(1));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(queue.reservePicture(2));
    EXPECT_GE(std::chrono::steady_clock::now() - before, 20ms); // it waited for room first
    EXPECT_EQ(queue.skippedFrames(), 1);
    EXPECT_EQ(queue.frameEnd(), 3); // the file still runs to the skipped frame
    queue.cancelPicture();
    EXPECT_TRUE(queue.reservePicture(3));
    EXPECT_EQ(queue.skippedFrames(), 1);
}

TEST(EncodeQueue, TakingAPictureMakesRoomForOneWaitingToBeQueued)
{
    EncodeQueue queue(1, 10s);
    ASSERT_TRUE(queue.reservePicture(0));
    queue.pushPicture(picture(), 0);
    std::thread encoder([&] { queue.take(); });
    EXPECT_TRUE(queue.reservePicture(1)); // woken by the take, long before the wait ends
    encoder.join();
    EXPECT_EQ(queue.skippedFrames(), 0);
}

TEST(EncodeQueue, OnlyTheFirstErrorIsKept)
{
    EncodeQueue queue(1, 0ms);
    EXPECT_FALSE(queue.failed());
    queue.recordError("disk full");
    queue.recordError("something later");
    EXPECT_TRUE(queue.failed());
    EXPECT_EQ(queue.error(), "disk full");
    queue.reset();
    EXPECT_EQ(queue.error(), "disk full");
}

} // namespace
} // namespace korvo
