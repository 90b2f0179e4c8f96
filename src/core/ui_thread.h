#pragma once
// The dispatcher through which any thread hands work to the UI thread, and through which UI
// code schedules delayed and repeating work. post/after/every/cancel/isCurrent/wakeFd: any
// thread; runPending/shutdown: the UI thread only. The lock is never held while user code runs.

#include <cstdint>
#include <functional>

namespace korvo {

class UiThread {
public:
    using Task = std::function<void()>;

    struct Timer {
        double due = 0;    // MonotonicClock::now() seconds of the next run
        double period = 0; // 0: one-shot
        Task fn;
    };

    // Records the calling thread as the UI thread; posting is accepted again after shutdown().
    static void attach();
    static bool isCurrent();

    static void post(Task task);
    static uint64_t after(double seconds, Task fn);
    static uint64_t every(double seconds, Task fn);
    static void cancel(uint64_t id);

    // Runs the tasks posted before the call, in order, then the due timers by due time
    // (ties by creation order); repeating timers skip missed periods.
    static void runPending();
    static double secondsUntilNextTimer();

    // Readable whenever work was posted; the main loop polls it beside its other descriptors.
    static int wakeFd();

    // Releases every pending task and timer now, while what they capture is still alive, and
    // drops work handed in later until the next attach().
    static void shutdown();
};

} // namespace korvo
