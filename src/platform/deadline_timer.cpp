#include "platform/deadline_timer.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>

namespace korvo {

DeadlineTimer::DeadlineTimer() : fd_(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)) {}

DeadlineTimer::~DeadlineTimer()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void DeadlineTimer::armAt(int64_t ticks)
{
    if (fd_ < 0)
        return;
    constexpr int64_t kNanosecondsPerSecond = 1'000'000'000;
    // An all-zero value would disarm the timer instead: the earliest time is 1 ns.
    const int64_t due = std::max<int64_t>(ticks, 1);
    itimerspec spec{};
    spec.it_value.tv_sec = static_cast<time_t>(due / kNanosecondsPerSecond);
    spec.it_value.tv_nsec = static_cast<long>(due % kNanosecondsPerSecond);
    ::timerfd_settime(fd_, TFD_TIMER_ABSTIME, &spec, nullptr);
}

void DeadlineTimer::cancel()
{
    if (fd_ < 0)
        return;
    itimerspec spec{};
    ::timerfd_settime(fd_, 0, &spec, nullptr);
}

bool DeadlineTimer::clear()
{
    uint64_t expirations = 0;
    return fd_ >= 0 && ::read(fd_, &expirations, sizeof expirations) == static_cast<ssize_t>(sizeof expirations);
}

} // namespace korvo
