#pragma once
// Turns a MonotonicClock time into a position on the audio engine's 48 kHz sample time line, so
// that pictures follow the rate at which the engine really consumes samples (its device's clock,
// never exactly the computer's) and sound is never resampled. The engine's clock is read through
// a function; each observation moves the estimate, and one further than kReanchorSamples from it
// (the engine stalled or restarted) re-anchors it. A block stamped late says the engine is behind
// for a moment; every look for kBehindSeconds saying so means it lost that time (a short stall),
// and the estimate follows.
//
// Threads: samplePositionAt may be called from any thread; its own lock serialises the reads.

#include "audio/render_clock.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>

namespace korvo {

class EngineSampleClock {
public:
    // The engine's sample position and the ticks it was reached at; both 0 before the first block.
    using Reader = std::function<EngineClock()>;

    explicit EngineSampleClock(Reader read);

    // The engine's sample position at that MonotonicClock time (ticks).
    double samplePositionAt(int64_t ticks);

    // An observation further than this from the running estimate re-anchors the clock (0.1 s).
    static constexpr double kReanchorSamples = 4800.0;
    // Looks this far below the estimate (one 10 ms block) for this long, and nothing nearer in
    // between, say the engine lost the time: the estimate drops to them.
    static constexpr double kBehindSamples = 480.0;
    static constexpr double kBehindSeconds = 0.1;

private:
    void refresh();

    struct Observation {
        int64_t ticks;
        double offset;
    };

    Reader read_;
    std::mutex mutex_;
    const int64_t originTicks_;
    const double samplesPerTick_;
    int64_t lastEnginePosition_ = -1;
    bool anchored_ = false;
    double offset_ = 0; // the sample position at originTicks_
    std::deque<Observation> history_;
    static constexpr int64_t kNotBehind = std::numeric_limits<int64_t>::min();
    int64_t behindSince_ = kNotBehind; // the ticks of the first look of a run below the estimate
};

} // namespace korvo
