#pragma once
// While it lives, a wait for the sound server ends only when the server answers or the waiting
// thread is stopped (its time-out lies beyond any test's patience): a test that holds the server
// frozen then sees whether a stop, and not the time-out, ended the wait, and a test that needs
// the server's answer gets it however slowly a loaded machine runs the server.

#include "audio/pulse_loop.h"

namespace korvo::test {

class LongServerWaits {
public:
    LongServerWaits() { PulseLoop::setTimeout(kTenMinutes); }
    ~LongServerWaits() { PulseLoop::setTimeout(PulseLoop::kTimeoutMilliseconds); }
    LongServerWaits(const LongServerWaits&) = delete;
    LongServerWaits& operator=(const LongServerWaits&) = delete;

private:
    static constexpr int kTenMinutes = 600'000;
};

} // namespace korvo::test
