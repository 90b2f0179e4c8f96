#include "inputs/media/media_clock.h"

#include "core/monotonic_clock.h"
#include "audio/audio_channel.h"

#include <cmath>

namespace korvo {

double MediaClock::position(int64_t now) const
{
    if (!running_)
        return basePosition_;
    return basePosition_ + MonotonicClock::ticksToSeconds(now - baseTime_);
}

void MediaClock::start(int64_t now)
{
    baseTime_ = now;
    running_ = true;
}

void MediaClock::stopAt(double position)
{
    basePosition_ = position;
    running_ = false;
    resetBacklogWatch();
}

void MediaClock::rebase(int64_t now) { baseTime_ = now; }

void MediaClock::setPosition(double position, int64_t now)
{
    basePosition_ = position;
    baseTime_ = now;
}

void MediaClock::resetBacklogWatch()
{
    lastBacklog_ = 0;
    lastBacklogDrop_ = 0;
}

void MediaClock::correct(int64_t now, int backlog, double fedSeconds, bool audible)
{
    if (backlog < lastBacklog_)
        lastBacklogDrop_ = now;
    lastBacklog_ = backlog;
    const bool consuming =
        lastBacklogDrop_ != 0 && now - lastBacklogDrop_ < MonotonicClock::secondsToTicks(kConsumingFor);
    if (!running_ || !consuming || !audible)
        return;
    // Where the sound being heard now lies in the media.
    const double heard = fedSeconds - static_cast<double>(backlog) / AudioChannel::kSampleRate;
    const double error = heard - position(now);
    basePosition_ += std::abs(error) > kJumpBeyond ? error : kCloseShare * error;
}

} // namespace korvo
