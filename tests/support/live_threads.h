#pragma once
// Whether a thread was joined, read from the kernel's list of this process's threads. A joined
// thread may still be listed a moment after its join returns, but the kernel marks it as exiting
// before it wakes the joiner: right after a join the thread no longer counts here, while one that
// was left to run on (detached, or joined later) still does.

#include <string>

namespace korvo::test {

// This process's threads of that name that have not begun to exit.
int liveThreadsNamed(const std::string& name);

} // namespace korvo::test
