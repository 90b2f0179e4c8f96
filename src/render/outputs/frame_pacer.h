#pragma once
// The show's frame clock: tick k is due at epoch + k periods of den / num seconds, in
// MonotonicClock ticks. The arithmetic is exact and 128-bit wide, so a show may run for years
// at any rate without the ticks drifting or overflowing. Counting restarts when the rate or the
// pacing mode changes.
//
// Threads: the render thread only (the output-audio thread has none).

#include <cstdint>

namespace korvo {

class FramePacer {
public:
    struct Due {
        bool due = false;
        int64_t index = 0;   // the tick taken now
        int64_t time = 0;    // when it was due
        int64_t skipped = 0; // ticks passed over since the last one taken
    };

    // Restarts the count at now when the rate or the mode differs from the last call, or on
    // the first call. True when it restarted.
    bool update(int64_t now, int rateNum, int rateDen, bool lowLatency);

    // Takes the newest tick due by now, if one is; the ones before it that were never taken
    // count as skipped.
    Due take(int64_t now);

    // When the next tick not yet taken is due.
    int64_t nextDue() const { return tickTime(nextTick_); }
    // One period in ticks, truncated.
    int64_t period() const;
    int64_t tickTime(int64_t index) const;
    // The newest tick due at that time (negative before the epoch).
    int64_t tickIndexAt(int64_t time) const;

    int rateNum() const { return rateNum_; }
    int rateDen() const { return rateDen_; }

private:
    int rateNum_ = 25;
    int rateDen_ = 1;
    bool lowLatency_ = false;
    bool started_ = false;
    int64_t epoch_ = 0;
    int64_t nextTick_ = 0;
};

} // namespace korvo
