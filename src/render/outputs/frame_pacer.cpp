#include "render/outputs/frame_pacer.h"

#include "core/monotonic_clock.h"

#include <algorithm>

namespace korvo {
namespace {

__extension__ using WideTicks = __int128;

constexpr int64_t kClockFrequency = MonotonicClock::ticksPerSecond();

// floor(a / b) for b > 0.
WideTicks floorDivide(WideTicks a, WideTicks b)
{
    const WideTicks quotient = a / b;
    return (a % b != 0 && a < 0) ? quotient - 1 : quotient;
}

} // namespace

bool FramePacer::update(int64_t now, int rateNum, int rateDen, bool lowLatency)
{
    rateNum = std::max(rateNum, 1);
    rateDen = std::max(rateDen, 1);
    if (started_ && rateNum == rateNum_ && rateDen == rateDen_ && lowLatency == lowLatency_)
        return false;
    rateNum_ = rateNum;
    rateDen_ = rateDen;
    lowLatency_ = lowLatency;
    started_ = true;
    epoch_ = now;
    nextTick_ = 0;
    return true;
}

FramePacer::Due FramePacer::take(int64_t now)
{
    Due due;
    if (now < tickTime(nextTick_))
        return due;
    due.due = true;
    due.index = tickIndexAt(now);
    due.skipped = due.index - nextTick_;
    due.time = tickTime(due.index);
    nextTick_ = due.index + 1;
    return due;
}

int64_t FramePacer::period() const
{
    return static_cast<int64_t>(WideTicks{kClockFrequency} * rateDen_ / rateNum_);
}

int64_t FramePacer::tickTime(int64_t index) const
{
    return epoch_ + static_cast<int64_t>(floorDivide(WideTicks{index} * rateDen_ * kClockFrequency, rateNum_));
}

int64_t FramePacer::tickIndexAt(int64_t time) const
{
    // The largest k with floor(k * den * f / num) <= elapsed, that is k * den * f < (elapsed + 1) * num.
    const WideTicks elapsed = WideTicks{time} - epoch_;
    return static_cast<int64_t>(floorDivide((elapsed + 1) * rateNum_ - 1, WideTicks{rateDen_} * kClockFrequency));
}

} // namespace korvo
