#pragma once
// The time-out of every wait for the sound server, set by a test while it lives.

#include "audio/pulse_loop.h"

namespace korvo::test {

class ServerWaitLimit {
public:
    explicit ServerWaitLimit(int milliseconds) { PulseLoop::setTimeout(milliseconds); }
    ~ServerWaitLimit() { PulseLoop::setTimeout(PulseLoop::kTimeoutMilliseconds); }
    ServerWaitLimit(const ServerWaitLimit&) = delete;
    ServerWaitLimit& operator=(const ServerWaitLimit&) = delete;
};

// While it lives, a wait for the sound server ends only when the server answers or the waiting
// thread is stopped (its time-out lies beyond any test's patience): a test that holds the server
// frozen then sees whether a stop, and not the time-out, ended the wait, and a test that needs
// the server's answer gets it however slowly a loaded machine runs the server.
class LongServerWaits : public ServerWaitLimit {
public:
    LongServerWaits() : ServerWaitLimit(kTenMinutes) {}

private:
    static constexpr int kTenMinutes = 600'000;
};

} // namespace korvo::test
