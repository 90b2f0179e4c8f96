// Post-to-run latency of UiThread across threads: a worker posts, the UI thread waits in poll()
// on the wake descriptor the way the main loop does, and runs the task.

#include "core/monotonic_clock.h"
#include "core/ui_thread.h"

#include <benchmark/benchmark.h>
#include <poll.h>

#include <atomic>
#include <thread>

namespace {

void BM_UiThreadPostToRun(benchmark::State& state)
{
    using korvo::MonotonicClock;
    using korvo::UiThread;
    UiThread::attach();
    std::atomic<int64_t> postedAt{0};
    std::atomic<bool> ran{false};
    std::atomic<bool> stop{false};
    std::atomic<int> requests{0};
    std::thread worker([&] {
        int seen = 0;
        while (!stop.load()) {
            if (requests.load() == seen) {
                std::this_thread::yield();
                continue;
            }
            ++seen;
            postedAt = MonotonicClock::ticks();
            UiThread::post([&] { ran = true; });
        }
    });
    int64_t totalNs = 0;
    for (auto _ : state) {
        ran = false;
        requests.fetch_add(1);
        while (!ran.load()) {
            pollfd fd{UiThread::wakeFd(), POLLIN, 0};
            ::poll(&fd, 1, 100);
            UiThread::runPending();
        }
        totalNs += MonotonicClock::ticks() - postedAt.load();
    }
    stop = true;
    worker.join();
    state.counters["post_to_run_us"] =
        benchmark::Counter(static_cast<double>(totalNs) / 1000.0 / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_UiThreadPostToRun)->UseRealTime();

} // namespace
