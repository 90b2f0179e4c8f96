#pragma once
// How long and on what the main loop sleeps between turns. Any thread.

#include <poll.h>

#include <span>

namespace korvo {

// The loop wakes at least every 16 ms and at the next UiThread timer: min(16, seconds × 1000),
// truncated to whole milliseconds; 0 when work is already due.
int loopTimeoutMs(double secondsUntilNextTimer);

// Sleeps until one of the descriptors is readable or the time-out passes, and fills their
// revents. Negative descriptors are skipped; an interrupting signal ends the wait early.
void waitForAny(std::span<pollfd> fds, int timeoutMs);

} // namespace korvo
