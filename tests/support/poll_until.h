#pragma once
// The one way tests wait for something another thread or process makes happen: check the
// condition, sleep a little, check again, until it holds or the limit passes. Limits are generous
// because CI may run on two loaded cores under a sanitizer; a passing test never waits for them.

#include <chrono>
#include <thread>

namespace korvo::test {

// True as soon as condition() holds; false when it still does not after `limit`. The condition is
// checked once more after the limit, so a slow last step is not taken for a failure.
template <typename Condition>
bool pollUntil(Condition&& condition, std::chrono::milliseconds limit = std::chrono::seconds(10),
               std::chrono::milliseconds step = std::chrono::milliseconds(1))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(step);
    }
    return true;
}

} // namespace korvo::test
