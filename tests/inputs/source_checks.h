#pragma once
// What the tests of several kinds of source share: the tones a channel renders, the threads the
// process runs, and waiting while the UI thread's tasks run.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace korvo {
class AudioChannel;
}

namespace korvo::test {

// The frequencies of the tones on the left and right of 100 ms rendered from the channel (past
// its fade-in), whose gain the caller has set.
struct Pitches {
    double left = 0;
    double right = 0;
};
Pitches renderedPitches(AudioChannel& channel);

// Runs the UI thread's tasks while it waits for the condition.
bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10));

// The names of this process's threads. A joined thread may still be listed a moment after the
// join returns (the kernel wakes the joiner before it lets the thread go): whether a thread was
// joined is liveThreadsNamed's (support/live_threads.h).
std::vector<std::string> threadNames();

// The scheduling policy (SCHED_OTHER, SCHED_RR...) of this process's thread of that name; -1 when
// there is none.
int schedulingPolicyOf(const std::string& threadName);

} // namespace korvo::test
