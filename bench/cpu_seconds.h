#pragma once
// How the benchmarks count what work costs: user plus system seconds of this whole process, all
// threads (RUSAGE_SELF), or of its children once they have been waited for (RUSAGE_CHILDREN),
// beside wall time; repeated runs summed up by their median; the machine's load beside them.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace korvo::bench {

inline double cpuSeconds(int who)
{
    rusage usage{};
    ::getrusage(who, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Comparisons with an anchor take the median of at least this many runs of each side.
constexpr int comparisonRuns = 5;

// Wall and CPU seconds of one run; negative when the run failed.
struct Cost {
    double wall = -1;
    double cpu = -1;
    bool failed() const { return wall < 0 || cpu < 0; }
};

// What `work` costs, counting the CPU of `who` (RUSAGE_SELF for work on this process's threads,
// RUSAGE_CHILDREN for commands it waits for). `work` returns false when it failed.
template <typename Work>
Cost measureCost(int who, Work&& work)
{
    const double cpuBefore = cpuSeconds(who);
    const auto wallBefore = std::chrono::steady_clock::now();
    if (!work())
        return {};
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    return {wall, cpuSeconds(who) - cpuBefore};
}

inline double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The median wall and the median CPU of `runs` runs of `measure` (which returns a Cost); failed
// when any run failed.
template <typename Measure>
Cost medianCost(int runs, Measure&& measure)
{
    std::vector<double> walls, cpus;
    for (int run = 0; run < runs; ++run) {
        const Cost cost = measure();
        if (cost.failed())
            return {};
        walls.push_back(cost.wall);
        cpus.push_back(cost.cpu);
    }
    return {median(walls), median(cpus)};
}

// The one-minute load average, so that every figure says how busy the machine was.
inline double loadAverage()
{
    double load[3] = {};
    return ::getloadavg(load, 3) > 0 ? load[0] : -1;
}

// A comparison's counters, in milliseconds per unit of work: "<name>_wall_ms", "<name>_cpu_ms"
// for both sides, "wall_ratio" and "cpu_ratio" (the anchor's cost over Korvo's, so above 1 means
// Korvo is cheaper) and "load_1min". Korvo's wall time is the iteration's time.
inline void reportComparison(benchmark::State& state, const Cost& korvo, const Cost& anchor, const std::string& anchorName)
{
    if (korvo.failed() || anchor.failed()) {
        state.SkipWithError((korvo.failed() ? "Korvo's side failed" : "the " + anchorName + " side failed").c_str());
        return;
    }
    state.SetIterationTime(korvo.wall);
    state.counters["korvo_wall_ms"] = korvo.wall * 1000.0;
    state.counters["korvo_cpu_ms"] = korvo.cpu * 1000.0;
    state.counters[anchorName + "_wall_ms"] = anchor.wall * 1000.0;
    state.counters[anchorName + "_cpu_ms"] = anchor.cpu * 1000.0;
    state.counters["wall_ratio"] = anchor.wall / korvo.wall;
    state.counters["cpu_ratio"] = anchor.cpu / korvo.cpu;
    state.counters["load_1min"] = loadAverage();
}

} // namespace korvo::bench
