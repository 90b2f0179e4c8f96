#pragma once
// The process clock (CLOCK_MONOTONIC, in nanosecond ticks). Lock- and allocation-free; any thread.

#include <cstdint>

namespace korvo {

struct MonotonicClock {
    static double now(); // seconds
    static int64_t ticks();
    static constexpr int64_t ticksPerSecond() { return 1'000'000'000; }
    static double ticksToSeconds(int64_t ticks);
    static int64_t secondsToTicks(double seconds); // truncated toward zero
};

} // namespace korvo
