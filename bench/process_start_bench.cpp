// Start and shut-down of the korvo program as a user meets them: each start a fresh process, from
// the exec to its first presented frame, and from SIGTERM to its exit. Beside it, measured the
// same way in the same run, a bare program that only opens an EGL window and presents one frame:
// the floor that X11, EGL and Mesa's software renderer set on this machine. Then the program left
// idle on a show that holds a camera this machine does not have, beside it idle on an empty show,
// with the system's device notices and without them. Under a private Xvfb and a private PulseAudio
// daemon with one null sink.

#include "cpu_seconds.h"
#include "core/monotonic_clock.h"

#include "support/child_process.h"
#include "support/pulse_server.h"
#include "support/sanitizer_runtime.h"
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
#include <map>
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
    // environment: variables set for the program besides the surroundings'.
    explicit Timed(std::vector<std::string> argv, const std::map<std::string, std::string>& environment = {})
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
        options.environment.insert(environment.begin(), environment.end());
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

    // The program's log, as it stands now.
    static std::string logText()
    {
        return readText(surroundings().config.path() / "Korvo" / "Korvo.log");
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

// How the program learns of devices coming and going.
enum class DeviceNotices { heard, refused };

// The program on a show, left idle: its CPU over `measured` seconds of wall time, from `warmUp`
// seconds after its first frame (the show is loaded and the first device list taken in by then),
// and how often its device scan thread was switched out meanwhile, each second. Refused notices
// are a library preloaded into it, which no udev monitor opens past.
bench::Cost idleOn(const std::filesystem::path& show, std::vector<double>& scanSwitchesPerSecond,
                   DeviceNotices notices)
{
    constexpr auto warmUp = std::chrono::seconds(2), measured = std::chrono::seconds(10);
    std::map<std::string, std::string> environment;
    if (notices == DeviceNotices::refused) {
        const std::string runtime = test::sanitizerRuntimeLibrary();
        environment["LD_PRELOAD"] = (runtime.empty() ? "" : runtime + ":") + KORVO_NO_DEVICE_NOTICES;
    }
    Timed run({KORVO_EXECUTABLE, show.string()}, environment);
    if (run.untilFirstFrame() < 0)
        return {};
    if (notices == DeviceNotices::refused &&
        Timed::logText().find("Cameras a show waits for are looked for every") == std::string::npos) {
        std::fprintf(stderr, "The program heard the device notices: the preloaded library did not take\n");
        return {};
    }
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

// A show made in the studio, whose camera this machine does not have, and an empty show.
struct IdleShows {
    IdleShows()
    {
        test::writeFile(missingCamera,
                        R"({"version":1,"inputs":[{"key":"cam","kind":"captureDevice","name":"Studio Cam",)"
                        R"("deviceUniqueID":"/dev/v4l/by-id/usb-Studio_Cam-video-index0"}]})");
        test::writeFile(empty, R"({"version":1})");
    }
    test::TempDir dir;
    const std::filesystem::path missingCamera = dir / "Studio.json";
    const std::filesystem::path empty = dir / "Empty.json";
};

// A show made in the studio and opened on this machine, whose camera is not here, costs what an
// empty show costs: the device list, empty or not, is an answer, and nothing scans again until a
// device comes or goes. "korvo_cpu_ms" is the CPU of the show missing its camera over the window,
// "empty_show_cpu_ms" the empty show's, and a "cpu_ratio" near 1 holds; "*_scan_switches_per_s" say
// how often the device scan thread was switched out on each (a scan is one or more).
void idleOnAShowMissingItsCameraAgainstAnEmptyShow(benchmark::State& state, DeviceNotices notices)
{
    if (const std::string& error = surroundings().error; !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    const IdleShows shows;
    std::vector<double> missingCameraSwitches, emptySwitches;
    for (auto _ : state)
        bench::compareInTurn(
            state, bench::comparisonRuns, [&] { return idleOn(shows.missingCamera, missingCameraSwitches, notices); },
            [&] { return idleOn(shows.empty, emptySwitches, notices); }, "empty_show");
    bench::reportSpread(state, "korvo_scan_switches_per_s", missingCameraSwitches);
    bench::reportSpread(state, "empty_show_scan_switches_per_s", emptySwitches);
}

void BM_KorvoIdleOnAShowMissingItsCameraAgainstAnEmptyShow(benchmark::State& state)
{
    idleOnAShowMissingItsCameraAgainstAnEmptyShow(state, DeviceNotices::heard);
}
BENCHMARK(BM_KorvoIdleOnAShowMissingItsCameraAgainstAnEmptyShow)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

// Where the system's device notices can't be had (a container, a sandbox), a show's camera plugged
// in later is found only by scanning again: while the show waits for it, every few seconds. Idle,
// that still costs what an empty show costs there, which nothing makes scan. The counters are
// those of the benchmark above.
void BM_KorvoIdleWithoutDeviceNoticesOnAShowMissingItsCameraAgainstAnEmptyShow(benchmark::State& state)
{
    idleOnAShowMissingItsCameraAgainstAnEmptyShow(state, DeviceNotices::refused);
}
BENCHMARK(BM_KorvoIdleWithoutDeviceNoticesOnAShowMissingItsCameraAgainstAnEmptyShow)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

} // namespace
} // namespace korvo
