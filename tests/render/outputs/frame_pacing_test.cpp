// The render thread's pacing as senders see it: exactly one picture a period on the fixed
// clock, and in low-latency mode a fresh picture when a source changes and a repeat every
// one and a half periods while nothing does; and the figures of a second, where a failed send
// counts as a drop.

#include "output_rig.h"

#include "core/monotonic_clock.h"
#include "support/poll_until.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace korvo::test {
namespace {

class FramePacingTest : public OutputRig {
protected:
    // A 25 fps show whose Program is the camera, sent as NDI on output 1.
    void startSending(bool lowLatency)
    {
        show.outputNdiEnabled[1] = true;
        showCamera(0x3060A0);
        startOutputs(lowLatency);
        EXPECT_TRUE(pollUntil([&] { return senders.sender(1, SenderKind::ndi) != nullptr; }));
    }

    std::vector<FakeSender::Picture> waitForPictures(size_t count)
    {
        const auto sender = senders.sender(1, SenderKind::ndi);
        EXPECT_TRUE(pollUntil([&] { return sender->pictures().size() >= count; }, std::chrono::seconds(20)));
        return sender->pictures();
    }
};

TEST_F(FramePacingTest, FixedClockSendsOnePictureEvery40MsAt25Fps)
{
    startSending(false);
    const auto pictures = waitForPictures(26);
    std::vector<int64_t> ticks;
    std::vector<int64_t> arrivals;
    for (const auto& picture : pictures) {
        ticks.push_back(picture.frameTime);
        arrivals.push_back(picture.at);
    }
    // Each picture stands for one tick of the show's clock: 40 ms apart to the nanosecond, or a
    // whole number of periods where a busy machine made the thread miss one.
    size_t onePeriod = 0;
    for (double gap : spacingMs(ticks)) {
        const double periods = gap / 40.0;
        EXPECT_NEAR(periods, std::round(periods), 1e-6) << gap;
        onePeriod += std::round(periods) == 1.0 ? 1 : 0;
    }
    EXPECT_TRUE(std::none_of(pictures.begin(), pictures.end(), [](const auto& p) { return p.repeat; }));
    if (const auto why = timingUnmeasurable())
        GTEST_SKIP() << *why;
    EXPECT_GE(onePeriod, ticks.size() * 9 / 10);
    // They arrive at that rate too, each late by one render and read-back.
    const double seconds = MonotonicClock::ticksToSeconds(arrivals.back() - arrivals[1]);
    EXPECT_NEAR(seconds / static_cast<double>(arrivals.size() - 2) * 1000.0, 40.0, 2.0);
}

TEST_F(FramePacingTest, LowLatencyRepeatsAStillPictureEvery60Ms)
{
    startSending(true);
    const auto pictures = waitForPictures(12);
    std::vector<int64_t> repeats;
    for (const auto& picture : pictures) {
        if (picture.repeat)
            repeats.push_back(picture.at);
    }
    ASSERT_GE(repeats.size(), 8u);
    EXPECT_FALSE(pictures.front().repeat) << "the first picture is fresh";
    const std::vector<double> spacing = spacingMs(repeats);
    const double mean = std::accumulate(spacing.begin(), spacing.end(), 0.0) / static_cast<double>(spacing.size());
    // Never early: repeats every period (40 ms) would be the fault. Arrival times carry each
    // picture's delivery delay, which varies on a busy machine by some milliseconds, so the mean
    // of about ten gaps may fall short of 60 ms by that spread over their number. Each repeat may
    // also be late by the thread's wake-up, and the next one counts from there.
    EXPECT_GE(mean, 55.0);
    if (const auto why = timingUnmeasurable())
        GTEST_SKIP() << *why;
    EXPECT_LE(mean, 68.0);
}

TEST_F(FramePacingTest, LowLatencySendsANewPictureAtOnceButAtMostTwiceAPeriod)
{
    startSending(true);
    waitForPictures(3);
    const auto sender = senders.sender(1, SenderKind::ndi);
    const size_t before = sender->pictures().size();
    // A 100 fps source for about a second.
    const int64_t start = MonotonicClock::ticks();
    for (int i = 0; i < 100; ++i) {
        feed(*camera, i % 2 ? 0xFF0000 : 0x0000FF);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const int64_t end = MonotonicClock::ticks();
    std::vector<int64_t> fresh;
    for (const auto& picture : sender->pictures()) {
        if (!picture.repeat && picture.at > start && picture.at <= end)
            fresh.push_back(picture.at);
    }
    EXPECT_GT(sender->pictures().size(), before);
    // Two fresh pictures a period: 50 a second at 25 fps, and one for each end of the window.
    EXPECT_LE(static_cast<double>(fresh.size()), MonotonicClock::ticksToSeconds(end - start) * 50.0 + 2.0);
    if (const auto why = timingUnmeasurable())
        GTEST_SKIP() << *why;
    EXPECT_GE(fresh.size(), 20u) << "fresh pictures follow the changing source";
    // Rendered at most every half period (20 ms); delivery adds the read-back's few
    // milliseconds of jitter on either side, and a lone stall of the software renderer (on a
    // virtual machine, time the host takes) can hold a picture back onto the next. Pictures sent
    // in pairs bring half the gaps down to a render's length.
    std::vector<double> gaps = spacingMs(fresh);
    ASSERT_FALSE(gaps.empty());
    const auto quarter = gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 4);
    std::nth_element(gaps.begin(), quarter, gaps.end());
    EXPECT_GE(*quarter, 15.0) << "a quarter of the fresh pictures came less than 15 ms apart";
}

TEST_F(FramePacingTest, AFailedSendCountsAsDroppedNotDelivered)
{
    senders.refuseEveryOther = true;
    startSending(false);
    OutputStats stats;
    ASSERT_TRUE(pollUntil([&] {
        stats = outputs->outputStats(1);
        return stats.drops >= 10;
    }, std::chrono::seconds(10)));
    EXPECT_GT(stats.fps, 0.0);
    EXPECT_EQ(outputs->outputStats(0).fps, 0.0);
    EXPECT_EQ(outputs->outputStats(6).drops, 0);
    if (const auto why = timingUnmeasurable())
        GTEST_SKIP() << *why;
    EXPECT_NEAR(stats.fps, 12.5, 2.0) << "only the pictures sent count as frames";
}

} // namespace
} // namespace korvo::test
