#pragma once
// Paces the render thread at 100 blocks a second when no main device does, on a timerfd.
// Falling more than 20 blocks behind (a stalled machine, a stopped process) drops the missed
// blocks instead of mixing them in a burst.
//
// Threads: the render thread only.

#include <cstdint>

namespace korvo {

class TimerPacer {
public:
    static constexpr int64_t kBlocksPerSecond = 100;
    static constexpr int64_t kMaxCatchUpBlocks = 20;

    TimerPacer();
    ~TimerPacer();
    TimerPacer(const TimerPacer&) = delete;
    TimerPacer& operator=(const TimerPacer&) = delete;

    // The timerfd to poll, -1 when it could not be created (the caller's poll time-out then
    // paces the thread).
    int fd() const { return fd_; }

    // Counts again from now, so that no burst follows a pause or the loss of a device.
    void restart(int64_t nowTicks);

    // Arms the timer once for the next block due (at least 0.5 ms ahead).
    void arm(int64_t nowTicks);

    // Consumes the timer's expiry count (if any) and answers how many blocks to mix now.
    int64_t blocksDue(int64_t nowTicks);

private:
    int fd_ = -1;
    int64_t origin_ = 0;
    int64_t blocksSinceOrigin_ = 0;
};

} // namespace korvo
