// Start and shut-down of the korvo program as a user meets them: each start a fresh process, from
// the exec to its first presented frame, and from SIGTERM to its exit. Beside it, measured the
// same way in the same run, a bare program that only opens an EGL window and presents one frame:
// the floor that X11, EGL and Mesa's software renderer set on this machine. Then the program left
// idle on a show that holds a camera this machine does not have, beside it idle on an empty show.
// Under a private Xvfb and a private PulseAudio daemon with one null sink.

#include "cpu_seconds.h"
#include "core/monotonic_clock.h"

#include "support/child_process.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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
    explicit Timed(std::vector<std::string> argv)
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
        child_ = std::make_unique<test::ChildProcess>(std::move(argv), options);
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

    // User plus system seconds of the running program, all its threads; negative when unknown.
    double cpuSeconds() const
    {
        const std::string stat = readText("/proc/" + std::to_string(child_->pid()) + "/stat");
        // The fields after the name, which may hold spaces, from the state on: utime and stime are
        // the 12th and 13th.
        const size_t nameEnd = stat.rfind(')');
        unsigned long long user = 0, system = 0;
        if (nameEnd == std::string::npos ||
            std::sscanf(stat.c_str() + nameEnd + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user,
                        &system) != 2)
            return -1;
        return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }

    // The times the program's thread of that name has been switched out, both kinds; 0 when it
    // has no such thread.
    long threadSwitches(const std::string& threadName) const
    {
        long switches = 0;
        std::error_code failed;
        const std::filesystem::path tasks = "/proc/" + std::to_string(child_->pid()) + "/task";
        for (const auto& task : std::filesystem::directory_iterator(tasks, failed)) {
            if (readText(task.path() / "comm") != threadName + "\n")
                continue;
            const std::string status = readText(task.path() / "status");
            for (const char* field : {"\nvoluntary_ctxt_switches:", "\nnonvoluntary_ctxt_switches:"})
                if (const size_t at = status.find(field); at != std::string::npos)
                    switches += std::atol(status.c_str() + at + std::strlen(field));
        }
        return switches;
    }

private:
    static std::string readText(const std::filesystem::path& path)
    {
        std::ifstream file(path);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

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
        Timed run({program});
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

// The program on a show, left idle: its CPU over `measured` seconds of wall time, from `warmUp`
// seconds after its first frame (the show is loaded and the first device list taken in by then),
// and how often its device scan thread was switched out meanwhile, each second.
bench::Cost idleOn(const std::filesystem::path& show, std::vector<double>& scanSwitchesPerSecond)
{
    constexpr auto warmUp = std::chrono::seconds(2), measured = std::chrono::seconds(10);
    Timed run({KORVO_EXECUTABLE, show.string()});
    if (run.untilFirstFrame() < 0)
        return {};
    std::this_thread::sleep_for(warmUp);
    const double cpuBefore = run.cpuSeconds();
    const long scanSwitchesBefore = run.threadSwitches("Capture scan");
    const double wallBefore = MonotonicClock::now();
    std::this_thread::sleep_for(measured);
    const bench::Cost cost{MonotonicClock::now() - wallBefore, run.cpuSeconds() - cpuBefore};
    scanSwitchesPerSecond.push_back(static_cast<double>(run.threadSwitches("Capture scan") - scanSwitchesBefore) /
                                 cost.wall);
    return cpuBefore < 0 || run.untilExit() < 0 ? bench::Cost{} : cost;
}

// A show made in the studio and opened on this machine, whose camera is not here, costs what an
// empty show costs: the device list, empty or not, is an answer, and nothing scans again until a
// device comes or goes. "korvo_cpu_ms" is the CPU of the show missing its camera over the window,
// "empty_show_cpu_ms" the empty show's, and a "cpu_ratio" near 1 holds; "*_scan_switches_per_s" say
// how often the device scan thread was switched out on each (a scan is one or more).
void BM_KorvoIdleOnAShowMissingItsCameraAgainstAnEmptyShow(benchmark::State& state)
{
    if (const std::string& error = surroundings().error; !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    test::TempDir dir;
    const auto missingCamera = dir / "Studio.json";
    const auto empty = dir / "Empty.json";
    test::writeFile(missingCamera, R"({"version":1,"inputs":[{"key":"cam","kind":"captureDevice","name":"Studio Cam",)"
                                   R"("deviceUniqueID":"/dev/v4l/by-id/usb-Studio_Cam-video-index0"}]})");
    test::writeFile(empty, R"({"version":1})");
    std::vector<double> missingCameraSwitches, emptySwitches;
    for (auto _ : state)
        bench::compareInTurn(state, bench::comparisonRuns, [&] { return idleOn(missingCamera, missingCameraSwitches); },
                             [&] { return idleOn(empty, emptySwitches); }, "empty_show");
    bench::reportSpread(state, "korvo_scan_switches_per_s", missingCameraSwitches);
    bench::reportSpread(state, "empty_show_scan_switches_per_s", emptySwitches);
}
BENCHMARK(BM_KorvoIdleOnAShowMissingItsCameraAgainstAnEmptyShow)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

} // namespace
} // namespace korvo
