// The render thread's pacing without a main device, on times the test gives: a hundred blocks a
// second of that time, a late look catching up to twenty blocks at once, and a longer stall
// dropped instead of mixed in a burst.

#include "audio/timer_pacer.h"

#include "core/monotonic_clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvo {
namespace {

constexpr int64_t kMillisecond = MonotonicClock::ticksPerSecond() / 1000;

struct PacerCase {
    std::string name;
    std::vector<int64_t> looks;  // milliseconds after the start
    std::vector<int64_t> blocks; // blocks due at each look
};

class TimerPacing : public testing::TestWithParam<PacerCase> {};

TEST_P(TimerPacing, MixesTheBlocksDueByEachLook)
{
    const PacerCase& c = GetParam();
    TimerPacer pacer;
    const int64_t start = 1000 * MonotonicClock::ticksPerSecond();
    pacer.restart(start);
    std::vector<int64_t> blocks;
    for (const int64_t look : c.looks)
        blocks.push_back(pacer.blocksDue(start + look * kMillisecond));
    EXPECT_EQ(blocks, c.blocks);
}

INSTANTIATE_TEST_SUITE_P(
    TimerPacer, TimerPacing,
    testing::Values(PacerCase{"OneBlockEveryTenMilliseconds", {10, 20, 30, 200}, {1, 1, 1, 17}},
                    PacerCase{"AnEarlyLookMixesNothing", {5, 10, 15, 19, 20}, {0, 1, 0, 0, 1}},
                    PacerCase{"UnevenLooksKeepTheRate", {37, 90, 240, 251, 400}, {3, 6, 15, 1, 15}},
                    PacerCase{"TwentyBehindAreCaughtUp", {200, 210}, {20, 1}},
                    // More than twenty behind: one block now, counted again from here.
                    PacerCase{"AStallIsDropped", {10, 520, 530, 540, 550}, {1, 1, 0, 1, 1}}),
    [](const testing::TestParamInfo<PacerCase>& param) { return param.param.name; });

} // namespace
} // namespace korvo
