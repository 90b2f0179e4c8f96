// Start and shut-down of the korvo program as a user meets them: each start a fresh process, from
// the exec to its first presented frame, and from SIGTERM to its exit. Beside it, measured the
// same way in the same run, a bare program that only opens an EGL window and presents one frame:
// the floor that X11, EGL and Mesa's software renderer set on this machine. Under a private Xvfb
// and a private PulseAudio daemon with one null sink.

#include "core/monotonic_clock.h"

#include "support/child_process.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <string>

namespace korvo {
namespace {

struct Surroundings {
    test::XvfbServer xvfb;
    test::PulseServer pulse;
    test::TempDir config;
    test::TempDir runtime;
    std::string error;

    Surroundings()
    {
        if (!xvfb.running())
            error = xvfb.error();
        else if (!pulse.running())
            error = pulse.error();
        else if (pulse.loadNullSink("speakers") < 0)
            error = "no null sink";
    }
};

Surroundings& surroundings()
{
    static Surroundings s;
    return s;
}

// One program's life: started on construction, its first frame awaited, ended on request.
class Timed {
public:
    explicit Timed(const std::string& program)
    {
        int fds[2] = {-1, -1};
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        readEnd_ = fds[0];
        Surroundings& s = surroundings();
        test::ChildProcess::Options options;
        options.environment = {{"DISPLAY", s.xvfb.display()},
                               {"XDG_CONFIG_HOME", s.config.path().string()},
                               {"XDG_RUNTIME_DIR", s.runtime.path().string()}};
        options.outputFd = fds[1];
        options.errorFd = fds[1];
        started_ = MonotonicClock::now();
        child_ = std::make_unique<test::ChildProcess>(std::vector<std::string>{program}, options);
        ::close(fds[1]);
    }
    ~Timed()
    {
        if (readEnd_ >= 0)
            ::close(readEnd_);
    }

    // Seconds from the start to the line that says the first frame is on the screen; negative
    // when it never came.
    double untilFirstFrame()
    {
        std::string seen;
        while (seen.find("First frame presented") == std::string::npos) {
            pollfd entry{readEnd_, POLLIN, 0};
            if (::poll(&entry, 1, 30000) <= 0)
                return -1;
            char buffer[4096];
            const ssize_t got = ::read(readEnd_, buffer, sizeof buffer);
            if (got <= 0)
                return -1;
            seen.append(buffer, static_cast<size_t>(got));
        }
        return MonotonicClock::now() - started_;
    }

    // Seconds from SIGTERM to the exit; negative when it did not exit with 0.
    double untilExit()
    {
        const double asked = MonotonicClock::now();
        child_->signal(SIGTERM);
        const std::optional<int> code = child_->waitForExit(std::chrono::seconds(30));
        return code == 0 ? MonotonicClock::now() - asked : -1;
    }

private:
    int readEnd_ = -1;
    double started_ = 0;
    std::unique_ptr<test::ChildProcess> child_;
};

void startAndStop(benchmark::State& state, const std::string& program, bool measureStart)
{
    if (const std::string& error = surroundings().error; !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) {
        Timed run(program);
        const double start = run.untilFirstFrame();
        if (start < 0) {
            state.SkipWithError("no first frame");
            return;
        }
        const double exit = run.untilExit();
        if (exit < 0) {
            state.SkipWithError("no clean exit");
            return;
        }
        state.SetIterationTime(measureStart ? start : exit);
    }
}

void BM_KorvoProcessStartToFirstFrame(benchmark::State& state)
{
    startAndStop(state, KORVO_EXECUTABLE, true);
}
BENCHMARK(BM_KorvoProcessStartToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_KorvoProcessShutdownToExit(benchmark::State& state)
{
    startAndStop(state, KORVO_EXECUTABLE, false);
}
BENCHMARK(BM_KorvoProcessShutdownToExit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_BareEglWindowStartToFirstFrame(benchmark::State& state)
{
    startAndStop(state, KORVO_BARE_EGL_WINDOW, true);
}
BENCHMARK(BM_BareEglWindowStartToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_BareEglWindowShutdownToExit(benchmark::State& state)
{
    startAndStop(state, KORVO_BARE_EGL_WINDOW, false);
}
BENCHMARK(BM_BareEglWindowShutdownToExit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
} // namespace korvo
