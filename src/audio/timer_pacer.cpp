#include "audio/timer_pacer.h"

#include "core/monotonic_clock.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>

namespace korvo {

namespace {

constexpr int64_t kFrequency = MonotonicClock::ticksPerSecond();
constexpr int64_t kMinimumWaitTicks = kFrequency / 2000; // 0.5 ms

} // namespace

TimerPacer::TimerPacer()
    : fd_(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK))
{
}

TimerPacer::~TimerPacer()
{
    if (fd_ >= 0)
        close(fd_);
}

void TimerPacer::restart(int64_t nowTicks)
{
    origin_ = nowTicks;
    blocksSinceOrigin_ = 0;
}

void TimerPacer::arm(int64_t nowTicks)
{
    if (fd_ < 0)
        return;
    const int64_t due = origin_ + (blocksSinceOrigin_ + 1) * kFrequency / kBlocksPerSecond;
    const int64_t wait = std::max(kMinimumWaitTicks, due - nowTicks);
    itimerspec spec{};
    spec.it_value.tv_sec = static_cast<time_t>(wait / kFrequency);
    spec.it_value.tv_nsec = static_cast<long>(wait % kFrequency);
    timerfd_settime(fd_, 0, &spec, nullptr);
}

int64_t TimerPacer::blocksDue(int64_t nowTicks)
{
    if (fd_ >= 0) {
        uint64_t expirations = 0;
        (void)!read(fd_, &expirations, sizeof expirations);
    }
    int64_t due = (nowTicks - origin_) * kBlocksPerSecond / kFrequency - blocksSinceOrigin_;
    if (due > kMaxCatchUpBlocks) {
        restart(nowTicks);
        due = 1;
    }
    if (due <= 0)
        return 0;
    blocksSinceOrigin_ += due;
    return due;
}

} // namespace korvo
