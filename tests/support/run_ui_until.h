#pragma once
// Waiting on the UI thread's behalf: the test thread is the UI thread, so it runs the posted work
// and due timers itself while it waits for the condition.

#include "core/ui_thread.h"
#include "support/poll_until.h"

#include <chrono>

namespace korvo::test {

// True as soon as condition() holds after a pass of the UI thread's work; false at the limit.
template <typename Condition>
bool runUiUntil(Condition&& condition, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    return pollUntil([&] {
        UiThread::runPending();
        return condition();
    }, limit);
}

} // namespace korvo::test
