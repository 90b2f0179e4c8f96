#include "recording/recording_timeline.h"

#include "core/monotonic_clock.h"

#include <algorithm>

namespace korvo {

namespace {
// Longer than any channel lags behind another: a writer that far behind drops pictures anyway.
constexpr double kRememberedSeconds = 10.0;
} // namespace

RecordingTimeline::Placed& RecordingTimeline::placedLocked(int64_t ticks)
{
    const auto find = [&] {
        return std::lower_bound(placed_.begin(), placed_.end(), ticks,
                                [](const Placed& known, int64_t t) { return known.ticks < t; });
    };
    auto at = find();
    if (at != placed_.end() && at->ticks == ticks)
        return *at;
    const int64_t newest = placed_.empty() ? ticks : std::max(placed_.back().ticks, ticks);
    const int64_t oldest = newest - MonotonicClock::secondsToTicks(kRememberedSeconds);
    while (!placed_.empty() && placed_.front().ticks < oldest)
        placed_.pop_front();
    return *placed_.insert(find(), {ticks, clock->samplePositionAt(ticks), kNoSlot});
}

double RecordingTimeline::samplePositionOf(int64_t ticks)
{
    std::lock_guard lock(placedMutex_);
    return placedLocked(ticks).position;
}

int64_t RecordingTimeline::agreedSlot(int64_t ticks, int64_t proposed)
{
    std::lock_guard lock(placedMutex_);
    Placed& placed = placedLocked(ticks);
    if (placed.slot == kNoSlot)
        placed.slot = proposed;
    return placed.slot;
}

} // namespace korvo
