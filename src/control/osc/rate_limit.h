#pragma once
// Budgets for work that strangers on the network can cause: OSC is unauthenticated UDP, so one
// forged datagram must not buy an unbounded number of replies or log lines. Plain values; the
// owner's thread only. Times are MonotonicClock seconds handed in by the caller.

#include <cstdint>
#include <string_view>

namespace korvo {

// Up to `capacity` events at once, refilled at `perSecond`.
class TokenBucket {
public:
    TokenBucket(double capacity, double perSecond);

    // Spends one token when there is one.
    bool take(double now);
    // Seconds until take() can next succeed; 0 when it can now.
    double secondsUntilNext(double now);

private:
    void refill(double now);

    double capacity_;
    double perSecond_;
    double tokens_;
    double last_ = 0;
    bool started_ = false;
};

// Log lines that outside senders cause, within a budget; the lines left out are counted and the
// count is logged before the next line that gets through.
class LimitedLog {
public:
    LimitedLog(std::string_view tag, double burst, double perSecond);

    void write(double now, std::string_view line);
    uint64_t leftOut() const { return leftOut_; } // since the last line written

private:
    std::string_view tag_;
    TokenBucket budget_;
    uint64_t leftOut_ = 0;
};

} // namespace korvo
