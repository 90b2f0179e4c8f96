// The engine's sample clock on times the test gives: a 10 ms block engine whose every block is
// looked at as it comes. A block stamped late (the engine held up a moment, then caught up) loses
// no sound, and the estimate must not move for it. An engine that stands still loses that time:
// its later blocks go on from where it stopped, and the estimate must follow them.

#include "audio/engine_sample_clock.h"

#include "core/monotonic_clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>

namespace korvo {
namespace {

constexpr int64_t kTicksPerMillisecond = MonotonicClock::ticksPerSecond() / 1000;
constexpr int64_t kBlockFrames = 480;
constexpr int64_t kBlockTicks = 10 * kTicksPerMillisecond;
constexpr int kBlocks = 300;    // three seconds
constexpr int kStallBlock = 100; // a second in
// How soon after a stall the estimate has followed the engine.
constexpr int kSettleBlocks = 25;

struct ClockCase {
    std::string name;
    int64_t stallMilliseconds = 0;    // before kStallBlock the engine stands still that long
    std::map<int, int64_t> lateStamps; // block -> milliseconds its stamp is late, nothing lost
};

// Blocks after the first now and then stamped 5 to 95 ms late, about one in seven, in no pattern.
std::map<int, int64_t> scatteredLateStamps()
{
    std::map<int, int64_t> late;
    uint32_t state = 12345;
    for (int block = 1; block < kBlocks; ++block) {
        state = state * 1103515245u + 12345u;
        if ((state >> 16) % 7 == 0)
            late[block] = 5 + static_cast<int64_t>((state >> 8) % 91);
    }
    return late;
}

// An engine paced by its timer, held up that long at kStallBlock: it then mixes every block due at
// once, all stamped at the same moment, and goes on at its old pace.
std::map<int, int64_t> caughtUpInABurst(int64_t heldMilliseconds)
{
    std::map<int, int64_t> late;
    for (int64_t behind = heldMilliseconds; behind > 0; behind -= 10)
        late[kStallBlock + static_cast<int>((heldMilliseconds - behind) / 10)] = behind;
    return late;
}

void PrintTo(const ClockCase& c, std::ostream* out)
{
    *out << c.name;
}

class EngineClockFollowing : public testing::TestWithParam<ClockCase> {};

TEST_P(EngineClockFollowing, EstimateStaysOnTheEnginesPosition)
{
    const ClockCase& c = GetParam();
    const int64_t start = 1000 * MonotonicClock::ticksPerSecond();
    EngineClock engine;
    EngineSampleClock clock([&] { return engine; });
    for (int block = 0; block < kBlocks; ++block) {
        const int64_t position = 48'000'000 + block * kBlockFrames;
        // When the engine's block was due: what its position truly stands for.
        int64_t due = start + block * kBlockTicks;
        if (block >= kStallBlock)
            due += c.stallMilliseconds * kTicksPerMillisecond;
        const auto late = c.lateStamps.find(block);
        engine = {position, due + (late == c.lateStamps.end() ? 0 : late->second * kTicksPerMillisecond)};
        const double estimate = clock.samplePositionAt(due);
        if (c.stallMilliseconds > 0 && block >= kStallBlock && block < kStallBlock + kSettleBlocks)
            continue;
        ASSERT_NEAR(estimate, static_cast<double>(position), 48.0) << "a millisecond off at block " << block;
    }
}

INSTANTIATE_TEST_SUITE_P(
    EngineSampleClock, EngineClockFollowing,
    testing::Values(ClockCase{"Steady", 0, {}},
                    // Short stalls leave the engine behind by less than the clock's re-anchoring
                    // jump; a longer one passes it.
                    ClockCase{"Stall20ms", 20, {}}, ClockCase{"Stall40ms", 40, {}}, ClockCase{"Stall60ms", 60, {}},
                    ClockCase{"Stall90ms", 90, {}}, ClockCase{"Stall150ms", 150, {}},
                    ClockCase{"OneStamp40msLate", 0, {{kStallBlock, 40}}},
                    ClockCase{"OneStamp90msLate", 0, {{kStallBlock, 90}}},
                    ClockCase{"ScatteredLateStamps", 0, scatteredLateStamps()},
                    ClockCase{"Held60msThenCaughtUp", 0, caughtUpInABurst(60)},
                    ClockCase{"Held90msThenCaughtUp", 0, caughtUpInABurst(90)},
                    // A late stamp right after a stall is not taken for a second one.
                    ClockCase{"Stall60msThenOneLateStamp", 60, {{kStallBlock + kSettleBlocks + 5, 90}}}),
    [](const testing::TestParamInfo<ClockCase>& param) { return param.param.name; });

} // namespace
} // namespace korvo
