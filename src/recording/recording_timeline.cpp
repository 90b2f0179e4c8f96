#include "recording/recording_timeline.h"

#include "core/monotonic_clock.h"

#include <algorithm>

namespace korvo {

namespace {
// Longer than any channel lags behind another: a writer that far behind drops pictures anyway.
constexpr double kRememberedSeconds = 10.0;
} // namespace

double RecordingTimeline::samplePositionOf(int64_t ticks)
{
    std::lock_guard lock(positionsMutex_);
    const auto at = std::lower_bound(positions_.begin(), positions_.end(), ticks,
                                     [](const auto& known, int64_t t) { return known.first < t; });
    if (at != positions_.end() && at->first == ticks)
        return at->second;
    const double position = clock->samplePositionAt(ticks);
    positions_.insert(at, {ticks, position});
    const int64_t oldest = positions_.back().first - MonotonicClock::secondsToTicks(kRememberedSeconds);
    while (positions_.front().first < oldest)
        positions_.pop_front();
    return position;
}

} // namespace korvo
