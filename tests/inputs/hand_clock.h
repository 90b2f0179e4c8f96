#pragma once
// The time a media player runs on (MediaPlayer::Options::now), moved by the test. The decode
// thread reads it once at the start of every step, so two reads after the test did something
// mean that a whole step has seen it.

#include "core/monotonic_clock.h"
#include "support/poll_until.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace korvo::test {

class HandClock {
public:
    explicit HandClock(int64_t start = 1000 * MonotonicClock::ticksPerSecond())
        : now_(start)
    {
    }
    // For MediaPlayer::Options::now; the clock must outlive the player.
    std::function<int64_t()> source()
    {
        return [this] { return read(); };
    }
    int64_t read()
    {
        ++reads_;
        return now_.load();
    }
    void set(int64_t now) { now_ = now; }
    int64_t now() const { return now_.load(); }
    // Waits until the decode thread has taken a whole step after this call.
    bool awaitStep() const
    {
        return awaitStepOr([] { return false; });
    }
    // As awaitStep, or until stopped() holds: a step that ends playback reads the clock no more.
    template <typename Stopped>
    bool awaitStepOr(Stopped&& stopped) const
    {
        const uint64_t seen = reads_.load();
        return pollUntil([&] { return reads_.load() >= seen + 2 || stopped(); });
    }

private:
    std::atomic<int64_t> now_;
    std::atomic<uint64_t> reads_{0};
};

} // namespace korvo::test
