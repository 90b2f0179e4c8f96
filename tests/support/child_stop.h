#pragma once
// Ends a child process the tests started and reaps it, whatever state it is in.

#include <sys/types.h>

#include <chrono>

namespace korvo::test {

// Continues it (it may be stopped), asks it to end, and kills it if it is still there after
// `grace`: a child that ignores the request, or can't act on it while blocked (writing to a full
// pipe, say), never holds up a test.
void stopChild(pid_t pid, std::chrono::milliseconds grace);

} // namespace korvo::test
