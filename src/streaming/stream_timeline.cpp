#include "streaming/stream_timeline.h"

#include "core/monotonic_clock.h"

#include <algorithm>
#include <cmath>

namespace korvo {
namespace {
__extension__ typedef __int128 Int128;
} // namespace

void StreamTimeline::start(int64_t t0, int fpsNum, int fpsDen, int64_t audioStart, bool onAudioClock)
{
    onAudioClock_ = onAudioClock;
    active_ = true;
    t0_ = t0;
    audioStart_ = audioStart;
    fpsNum_ = std::max(1, fpsNum);
    fpsDen_ = std::max(1, fpsDen);
    lastPts_ = -1;
}

void StreamTimeline::reset()
{
    *this = StreamTimeline{};
}

std::optional<int64_t> StreamTimeline::nextFrameIndex(int64_t ticks)
{
    if (!active_ || ticks < t0_)
        return std::nullopt;
    const Int128 elapsed = ticks - t0_;
    const auto index = static_cast<int64_t>(elapsed * fpsNum_ /
                                            (static_cast<Int128>(fpsDen_) * MonotonicClock::ticksPerSecond()));
    lastPts_ = std::max(index, lastPts_ + 1);
    return lastPts_;
}

StreamTimeline::Placement StreamTimeline::place(int64_t ticks, double samplePosition)
{
    if (!onAudioClock_)
        return {nextFrameIndex(ticks)};
    const double samples = samplePosition - static_cast<double>(audioStart_);
    if (!active_ || samples < 0)
        return {};
    const auto index = static_cast<int64_t>(std::floor(samples * fpsNum_ / (48000.0 * fpsDen_)));
    if (index <= lastPts_)
        return {std::nullopt, true};
    lastPts_ = index;
    return {index};
}

} // namespace korvo
