#include "core/monotonic_clock.h"
#include "core/uuid.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace korvo {
namespace {

TEST(Uuid, TextGroupsHiThenLoUpperCaseWithLeadingZeros)
{
    EXPECT_EQ(Uuid::toString({0x0123456789ABCDEFULL, 0xFEDCBA9876543210ULL}), "01234567-89AB-CDEF-FEDC-BA9876543210");
    EXPECT_EQ(Uuid::toString({1, 2}), "00000000-0000-0001-0000-000000000002");
}

TEST(Uuid, ParseAcceptsEitherCase)
{
    const Uuid expected{0x0123456789ABCDEFULL, 0xFEDCBA9876543210ULL};
    EXPECT_EQ(Uuid::parse("01234567-89ab-cdef-fedc-ba9876543210"), expected);
    EXPECT_EQ(Uuid::parse("01234567-89AB-CDEF-FEDC-BA9876543210"), expected);
}

TEST(Uuid, ParseRefusesMalformedText)
{
    for (const char* text : {
             "01234567-89AB-CDEF-FEDC-BA987654321",   // 35 characters
             "01234567-89AB-CDEF-FEDC-BA98765432100", // 37
             "{1234567-89AB-CDEF-FEDC-BA987654321}",  // braces
             "012345678-9AB-CDEF-FEDC-BA9876543210",  // dash moved
             "01234567-89AB-CDEF-FEDC-BA987654321g",  // not hex
             "01234567+89AB-CDEF-FEDC-BA9876543210",
             "",
         }) {
        EXPECT_FALSE(Uuid::parse(text).has_value()) << text;
    }
}

TEST(Uuid, GeneratedIdsAreVersionFourAndRoundTrip)
{
    std::unordered_set<Uuid> seen;
    for (int i = 0; i < 200; ++i) {
        const Uuid uuid = Uuid::generate();
        const std::string text = Uuid::toString(uuid);
        ASSERT_EQ(text.size(), 36u);
        EXPECT_EQ(text[14], '4');
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
        EXPECT_EQ(Uuid::parse(text), uuid);
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(MonotonicClock, ConversionsTruncateTowardZeroAndRoundTrip)
{
    EXPECT_EQ(MonotonicClock::secondsToTicks(-0.5), -MonotonicClock::ticksPerSecond() / 2);
    for (double seconds : {0.0, 1e-9, 0.123456789, 12345.678, -3.25}) {
        const double back = MonotonicClock::ticksToSeconds(MonotonicClock::secondsToTicks(seconds));
        EXPECT_NEAR(back, seconds, 1.0 / static_cast<double>(MonotonicClock::ticksPerSecond()) + 1e-12 * std::abs(seconds));
    }
}

TEST(MonotonicClock, NeverGoesBackwards)
{
    int64_t previous = MonotonicClock::ticks();
    for (int i = 0; i < 10000; ++i) {
        const int64_t now = MonotonicClock::ticks();
        ASSERT_GE(now, previous);
        previous = now;
    }
    EXPECT_NEAR(MonotonicClock::now(), MonotonicClock::ticksToSeconds(MonotonicClock::ticks()), 0.5);
}

} // namespace
} // namespace korvo
