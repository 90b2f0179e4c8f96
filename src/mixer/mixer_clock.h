#pragma once
// The time the mixer reads for its fade records and deadlines, and the timers it runs by that
// time on the UI thread. The program uses the process clock and UiThread timers; tests hand in a
// clock they move by hand, so that preroll deadlines and fade ends are exact.
//
// Threads: the UI thread only.

#include <functional>

namespace korvo {

class MixerClock {
public:
    virtual ~MixerClock() = default;
    virtual double now() = 0; // seconds
    // Runs fn on the UI thread once `seconds` have passed by now().
    virtual void after(double seconds, std::function<void()> fn) = 0;
};

// MonotonicClock seconds and UiThread::after.
MixerClock& systemMixerClock();

} // namespace korvo
