// Runs an engine without devices and watches its clock while the test stops and continues this
// whole process. When standard input closes it prints two numbers: the largest advance of the
// clock between two consecutive looks, and how far the clock lags the wall clock since start
// (in 48 kHz frames).

#include "core/monotonic_clock.h"
#include "audio/audio_engine.h"
#include "platform/thread_priority.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

int main()
{
    // The clock is watched at the render thread's own priority: busy loops beside the test then
    // hold up the watcher no more than the engine, and a step it sees is the engine's.
    korvo::raiseCurrentThreadPriority(korvo::ThreadRole::soundRender);
    korvo::AudioEngine engine(false);
    engine.start();
    const int64_t startTicks = korvo::MonotonicClock::ticks();
    int64_t startPosition = engine.clock().samplePosition;
    std::printf("ready\n");
    std::fflush(stdout);

    int64_t previous = startPosition;
    int64_t largestStep = 0;
    pollfd input{STDIN_FILENO, POLLIN, 0};
    for (;;) {
        if (poll(&input, 1, 1) > 0) {
            char buffer[64];
            if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
                break;
        }
        const int64_t position = engine.clock().samplePosition;
        largestStep = std::max(largestStep, position - previous);
        previous = position;
    }
    const int64_t elapsed = korvo::MonotonicClock::ticks() - startTicks;
    const int64_t wallFrames = elapsed * 48000 / korvo::MonotonicClock::ticksPerSecond();
    const int64_t lag = wallFrames - (engine.clock().samplePosition - startPosition);
    engine.stop();
    std::printf("%lld %lld\n", static_cast<long long>(largestStep), static_cast<long long>(lag));
    return 0;
}
