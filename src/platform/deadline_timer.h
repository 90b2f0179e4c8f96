#pragma once
// A one-shot timer on the monotonic clock (a timerfd) that poll() can wait on beside other
// descriptors: readable from the deadline until cleared.
//
// Threads: one owner arms, cancels and clears it.

#include <cstdint>

namespace korvo {

class DeadlineTimer {
public:
    DeadlineTimer(); // fd() is -1 when the system refused a timer
    ~DeadlineTimer();
    DeadlineTimer(const DeadlineTimer&) = delete;
    DeadlineTimer& operator=(const DeadlineTimer&) = delete;

    int fd() const { return fd_; }

    // Fires at that CLOCK_MONOTONIC time in nanoseconds (MonotonicClock ticks); a time already
    // passed fires at once. Replaces the deadline armed before.
    void armAt(int64_t ticks);
    void cancel();
    // Resets a fired timer; true when it had fired.
    bool clear();

private:
    int fd_;
};

} // namespace korvo
