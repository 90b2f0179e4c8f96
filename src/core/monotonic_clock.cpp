#include "core/monotonic_clock.h"

#include <ctime>

namespace korvo {

int64_t MonotonicClock::ticks()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * ticksPerSecond() + now.tv_nsec;
}

double MonotonicClock::now()
{
    return ticksToSeconds(ticks());
}

double MonotonicClock::ticksToSeconds(int64_t ticks)
{
    return static_cast<double>(ticks) / static_cast<double>(ticksPerSecond());
}

int64_t MonotonicClock::secondsToTicks(double seconds)
{
    return static_cast<int64_t>(seconds * static_cast<double>(ticksPerSecond()));
}

} // namespace korvo
