// The show's frame clock: exact tick times at every rate, however long the show runs, skipped
// ticks counted one by one, and a restart when the rate or the mode changes.

#include "render/outputs/frame_pacer.h"

#include "core/monotonic_clock.h"

#include <gtest/gtest.h>

#include <string>

namespace korvo {
namespace {

constexpr int64_t kSecond = MonotonicClock::ticksPerSecond();

struct Rate {
    const char* name;
    int num;
    int den;
};

class FramePacerRateTest : public testing::TestWithParam<Rate> {};

TEST_P(FramePacerRateTest, TicksStayExactAfterYearsOfShow)
{
    const Rate rate = GetParam();
    FramePacer pacer;
    const int64_t epoch = 123'456'789;
    pacer.update(epoch, rate.num, rate.den, false);
    // Ten years of ticks: the nanosecond clock times the rate is far beyond 64 bits there.
    const int64_t far = int64_t{10} * 365 * 24 * 3600 * rate.num / rate.den;
    for (const int64_t index : {int64_t{0}, int64_t{1}, int64_t{1000}, far, far + 7}) {
        SCOPED_TRACE(index);
        // `num` ticks always last exactly `den` seconds.
        EXPECT_EQ(pacer.tickTime(index + rate.num) - pacer.tickTime(index), rate.den * kSecond);
        EXPECT_GT(pacer.tickTime(index + 1), pacer.tickTime(index));
        EXPECT_EQ(pacer.tickIndexAt(pacer.tickTime(index)), index);
        EXPECT_EQ(pacer.tickIndexAt(pacer.tickTime(index + 1) - 1), index);
    }
    EXPECT_EQ(pacer.tickTime(0), epoch);
    EXPECT_GT(pacer.tickTime(far), epoch + (far / rate.num) * rate.den * kSecond - 1);
}

INSTANTIATE_TEST_SUITE_P(Rates, FramePacerRateTest,
                         testing::Values(Rate{"p23_98", 24000, 1001}, Rate{"p25", 25, 1}, Rate{"p29_97", 30000, 1001},
                                         Rate{"p50", 50, 1}, Rate{"p59_94", 60000, 1001}, Rate{"p60", 60, 1}),
                         [](const testing::TestParamInfo<Rate>& rate) { return std::string(rate.param.name); });

TEST(FramePacerTest, TakesTheNewestDueTickAndCountsEverySkippedOne)
{
    FramePacer pacer;
    const int64_t epoch = kSecond;
    pacer.update(epoch, 25, 1, false);
    const int64_t period = kSecond / 25;

    const FramePacer::Due first = pacer.take(epoch);
    EXPECT_TRUE(first.due);
    EXPECT_EQ(first.index, 0);
    EXPECT_EQ(first.skipped, 0);
    EXPECT_FALSE(pacer.take(epoch + period - 1).due);
    EXPECT_EQ(pacer.nextDue(), epoch + period);

    // 100 ms late: ticks 1 and 2 were never taken.
    const FramePacer::Due late = pacer.take(epoch + 3 * period + period / 2);
    EXPECT_TRUE(late.due);
    EXPECT_EQ(late.index, 3);
    EXPECT_EQ(late.time, epoch + 3 * period);
    EXPECT_EQ(late.skipped, 2);
    EXPECT_EQ(pacer.take(epoch + 4 * period).skipped, 0);
}

TEST(FramePacerTest, RestartsOnlyWhenTheRateOrTheModeChanges)
{
    FramePacer pacer;
    EXPECT_TRUE(pacer.update(1000, 25, 1, false));
    EXPECT_FALSE(pacer.update(5000, 25, 1, false));
    EXPECT_EQ(pacer.tickTime(0), 1000);
    EXPECT_TRUE(pacer.update(6000, 50, 1, false));
    EXPECT_EQ(pacer.tickTime(0), 6000);
    EXPECT_TRUE(pacer.update(7000, 50, 1, true));
    EXPECT_EQ(pacer.tickTime(0), 7000);
    EXPECT_EQ(pacer.take(7000).index, 0);
    EXPECT_EQ(pacer.period(), kSecond / 50);
}

} // namespace
} // namespace korvo
