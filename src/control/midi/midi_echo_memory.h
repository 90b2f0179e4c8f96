#pragma once
// The lights the controller sent lately, so that a surface echoing them back does not trigger
// itself: the device worker notes each light as it sends it, and an incoming message that arrived
// within 60 ms after a light with its key is that light's echo. Both times are taken where they
// happen (the worker's send, the device thread's arrival), so a UI thread that runs late does not
// let an echo through.
//
// Threads: sent() on the device worker, isEcho() on the UI thread; one short lock, never held over
// a device call. The stamps' clock is read on the device threads too.

#include "control/midi/midi_types.h"
#include "core/monotonic_clock.h"

#include <map>
#include <mutex>
#include <tuple>
#include <vector>

namespace korvo {

// Seconds, for both stamps: MonotonicClock's, or a clock a test sets. Neither locks nor allocates.
using MidiStampClock = double (*)();

class MidiEchoMemory {
public:
    // How long after a light its echo is expected.
    static constexpr double windowSeconds = 0.06;
    // How long a light is remembered: the UI thread may take that long to look at its echo.
    static constexpr double memorySeconds = 1.0;

    explicit MidiEchoMemory(MidiStampClock stampClock = &MonotonicClock::now) : clock_(stampClock) {}
    // The clock the worker stamps a send with and an input's device thread an arrival.
    MidiStampClock clock() const { return clock_; }

    // `echo` is the light as the surface's echo of it decodes; `at` the clock's seconds of its send.
    void sent(const MidiTrigger& echo, double at);
    // Whether a message with this trigger that arrived at `arrivedAt` is the echo of a light.
    bool isEcho(const MidiTrigger& trigger, double arrivedAt);

private:
    using Key = std::tuple<int, int, int>;

    const MidiStampClock clock_;
    std::mutex lock_;
    std::map<Key, std::vector<double>> sends_; // each key's send times within the memory, oldest first
};

} // namespace korvo
