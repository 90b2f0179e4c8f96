#include "audio/engine_sample_clock.h"

#include "core/monotonic_clock.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace korvo {

EngineSampleClock::EngineSampleClock(Reader read)
    : read_(std::move(read))
    , originTicks_(MonotonicClock::ticks())
    , samplesPerTick_(48000.0 / static_cast<double>(MonotonicClock::ticksPerSecond()))
{
}

double EngineSampleClock::samplePositionAt(int64_t ticks)
{
    std::lock_guard lock(mutex_);
    refresh();
    return static_cast<double>(ticks - originTicks_) * samplesPerTick_ + offset_;
}

void EngineSampleClock::refresh()
{
    const EngineClock clock = read_();
    if (clock.samplePosition == 0 && clock.ticks == 0)
        return; // the engine has not mixed yet: keep the previous estimate
    if (anchored_ && clock.samplePosition == lastEnginePosition_)
        return;
    lastEnginePosition_ = clock.samplePosition;
    const double implied =
        static_cast<double>(clock.samplePosition) - static_cast<double>(clock.ticks - originTicks_) * samplesPerTick_;
    if (!anchored_ || std::abs(implied - offset_) > kReanchorSamples) {
        history_.clear();
        offset_ = implied;
        anchored_ = true;
        behindSince_ = kNotBehind;
    } else if (implied >= offset_ - kBehindSamples) {
        behindSince_ = kNotBehind;
    } else if (behindSince_ == kNotBehind) {
        behindSince_ = clock.ticks;
    } else if (clock.ticks - behindSince_ >= MonotonicClock::secondsToTicks(kBehindSeconds)) {
        // Not one late stamp but every look since: the engine stood still and lost the time, so
        // the looks before it no longer say where it is.
        while (!history_.empty() && history_.front().ticks < behindSince_)
            history_.pop_front();
        behindSince_ = kNotBehind;
    }
    history_.push_back({clock.ticks, implied});
    const int64_t oldest = clock.ticks - MonotonicClock::ticksPerSecond() * 2;
    while (history_.size() > 1 && history_.front().ticks < oldest)
        history_.pop_front();
    // A block stamped late implies a smaller offset: the least delayed observation is the truth.
    offset_ = std::max_element(history_.begin(), history_.end(), [](const Observation& a, const Observation& b) {
                  return a.offset < b.offset;
              })->offset;
}

} // namespace korvo
