#pragma once
// The MIDI controller's stamp clock as a test sets it: the process clock until the test holds it
// at a time of its choosing, then that time until it is held elsewhere or let go. The worker and
// the inputs' device threads read it too.

#include "core/monotonic_clock.h"

#include <atomic>

namespace korvo::test {

class HeldMidiClock {
public:
    static double now()
    {
        const double held = held_.load();
        return held >= 0 ? held : MonotonicClock::now();
    }
    static void hold(double at) { held_.store(at); }
    static void letGo() { held_.store(-1); }

private:
    static inline std::atomic<double> held_{-1};
};

} // namespace korvo::test
