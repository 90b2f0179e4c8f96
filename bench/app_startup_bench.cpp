// What the App's idle loop costs, on Mesa's software renderer under a private Xvfb (1920×1080 at
// 96 DPI; with no window manager the window stays 1600×972). Start and shut-down are measured on
// fresh processes in process_start_bench.cpp.

#include "cpu_seconds.h"
#include "app/app.h"
#include "core/monotonic_clock.h"
#include "core/ui_thread.h"

#include "support/temp_dir.h"
#include "support/xvfb_server.h"

#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <cstdlib>

namespace korvo {
namespace {

void requestQuit()
{
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
}

struct PrivateDisplay {
    PrivateDisplay()
    {
        ::setenv("DISPLAY", xvfb.display().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    }
    test::XvfbServer xvfb;
    test::TempDir config;
    test::TempDir runtime;
};

// One X server for every App this process runs: the EGL display, kept open for the life of the
// process, stays bound to the server it first connected to.
PrivateDisplay& privateDisplay()
{
    static PrivateDisplay display;
    return display;
}

// The share of one core the loop uses while nothing happens, drawing its frames.
void BM_IdleLoopCpu(benchmark::State& state)
{
    PrivateDisplay& display = privateDisplay();
    if (!display.xvfb.running()) {
        state.SkipWithError(display.xvfb.error().c_str());
        return;
    }
    constexpr double warmUp = 1.0, measured = 5.0;
    double share = 0;
    for (auto _ : state) {
        double cpuAtStart = 0, wallAtStart = 0;
        UiThread::attach();
        UiThread::post([&] {
            UiThread::after(warmUp, [&] {
                cpuAtStart = bench::cpuSeconds(RUSAGE_SELF);
                wallAtStart = MonotonicClock::now();
                UiThread::after(measured, [&] {
                    share = (bench::cpuSeconds(RUSAGE_SELF) - cpuAtStart) / (MonotonicClock::now() - wallAtStart);
                    requestQuit();
                });
            });
        });
        App({}).run(ShowCommand::normal);
    }
    state.counters["cpu_share_of_one_core"] = share;
}
BENCHMARK(BM_IdleLoopCpu)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
} // namespace korvo
