#pragma once
// How the benchmarks count what work costs: user plus system seconds of this whole process, all
// threads (RUSAGE_SELF), or of its children once they have been waited for (RUSAGE_CHILDREN),
// beside wall time; repeated runs summed up by their median and spread; the machine's load beside
// them.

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

// Counters "<name>" (the median of the values), "<name>_min" and "<name>_max", so that one noisy
// run shows as a spread instead of passing for the figure.
inline void reportSpread(benchmark::State& state, const std::string& name, const std::vector<double>& values)
{
    if (values.empty())
        return;
    const auto [least, most] = std::minmax_element(values.begin(), values.end());
    state.counters[name] = median(values);
    state.counters[name + "_min"] = *least;
    state.counters[name + "_max"] = *most;
}

// The one-minute load average, so that every figure says how busy the machine was.
inline double loadAverage()
{
    double load[3] = {};
    return ::getloadavg(load, 3) > 0 ? load[0] : -1;
}

// Runs Korvo's side and the anchor's (each returns a Cost per unit of work) in turn, `runs` times
// each, so that a change in the machine's load reaches both alike. Counters, in milliseconds per
// unit, as medians with their spreads (reportSpread): "korvo_wall_ms", "korvo_cpu_ms",
// "<anchorName>_wall_ms", "<anchorName>_cpu_ms", and each round's "wall_ratio" and "cpu_ratio"
// (the anchor's cost over Korvo's, so above 1 means Korvo is cheaper); then "load_1min". Korvo's
// median wall time is the iteration's time. A failed run skips the benchmark.
template <typename Korvo, typename Anchor>
void compareInTurn(benchmark::State& state, int runs, Korvo&& korvo, Anchor&& anchor, const std::string& anchorName)
{
    std::vector<double> korvoWall, korvoCpu, anchorWall, anchorCpu, wallRatio, cpuRatio;
    for (int run = 0; run < runs; ++run) {
        const Cost ours = korvo();
        const Cost theirs = ours.failed() ? Cost{} : anchor();
        if (ours.failed() || theirs.failed()) {
            state.SkipWithError((ours.failed() ? "Korvo's side failed" : "the " + anchorName + " side failed").c_str());
            return;
        }
        korvoWall.push_back(ours.wall * 1000.0);
        korvoCpu.push_back(ours.cpu * 1000.0);
        anchorWall.push_back(theirs.wall * 1000.0);
        anchorCpu.push_back(theirs.cpu * 1000.0);
        wallRatio.push_back(theirs.wall / ours.wall);
        cpuRatio.push_back(theirs.cpu / ours.cpu);
    }
    state.SetIterationTime(median(korvoWall) / 1000.0);
    reportSpread(state, "korvo_wall_ms", korvoWall);
    reportSpread(state, "korvo_cpu_ms", korvoCpu);
    reportSpread(state, anchorName + "_wall_ms", anchorWall);
    reportSpread(state, anchorName + "_cpu_ms", anchorCpu);
    reportSpread(state, "wall_ratio", wallRatio);
    reportSpread(state, "cpu_ratio", cpuRatio);
    state.counters["load_1min"] = loadAverage();
}

} // namespace korvo::bench
