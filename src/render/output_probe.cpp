#include "render/output_probe.h"

#include "core/monotonic_clock.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace korvo {
namespace {

// Nearest rank over ascending values: the value at position ceil(p / 100 x n), 0 without values.
double percentile(const std::vector<double>& sorted, double percent)
{
    if (sorted.empty())
        return 0;
    const auto count = static_cast<double>(sorted.size());
    const double rank = std::clamp(std::ceil(percent / 100.0 * count), 1.0, count);
    return sorted[static_cast<size_t>(rank) - 1];
}

ProbePercentiles stagePercentiles(const std::vector<ProbeSample>& samples, int64_t ProbeSample::*stage)
{
    std::vector<double> millis;
    millis.reserve(samples.size());
    for (const ProbeSample& sample : samples) {
        if (sample.*stage > 0)
            millis.push_back(MonotonicClock::ticksToSeconds(sample.*stage - sample.arrival) * 1000.0);
    }
    std::sort(millis.begin(), millis.end());
    return {percentile(millis, 50), percentile(millis, 95), percentile(millis, 99)};
}

std::string formatPercentiles(const ProbePercentiles& p)
{
    return fmt::format("{:.2f}/{:.2f}/{:.2f}", p.p50, p.p95, p.p99);
}

} // namespace

OutputProbe::OutputProbe()
{
    samples_.reserve(maxSamples);
}

void OutputProbe::addSample(const ProbeSample& sample)
{
    std::lock_guard lock(mutex_);
    if (sample.arrival > 0 && samples_.size() < maxSamples)
        samples_.push_back(sample);
}

void OutputProbe::countDrop()
{
    std::lock_guard lock(mutex_);
    ++drops_;
}

void OutputProbe::countFrame()
{
    std::lock_guard lock(mutex_);
    ++frames_;
}

bool OutputProbe::roll(int64_t now, double minimumSeconds, ProbeReport& report)
{
    std::lock_guard lock(mutex_);
    if (windowStart_ == 0) {
        // What was counted before the window opened belongs to no window.
        samples_.clear();
        frames_ = 0;
        drops_ = 0;
        windowStart_ = now;
        return false;
    }
    const double elapsed = MonotonicClock::ticksToSeconds(now - windowStart_);
    if (elapsed < minimumSeconds || elapsed <= 0)
        return false;
    ProbeReport closed;
    closed.samples = static_cast<int32_t>(samples_.size());
    closed.fps = frames_ / elapsed;
    closed.drops = drops_;
    closed.upload = stagePercentiles(samples_, &ProbeSample::upload);
    closed.submit = stagePercentiles(samples_, &ProbeSample::submit);
    closed.gpu = stagePercentiles(samples_, &ProbeSample::gpu);
    closed.mapped = stagePercentiles(samples_, &ProbeSample::mapped);
    closed.sent = stagePercentiles(samples_, &ProbeSample::sent);
    closed.windowSeconds = elapsed;
    samples_.clear();
    frames_ = 0;
    drops_ = 0;
    windowStart_ = now;
    lastReport_ = closed;
    report = closed;
    return true;
}

ProbeReport OutputProbe::lastReport() const
{
    std::lock_guard lock(mutex_);
    return lastReport_;
}

std::string formatProbeReport(const ProbeReport& report)
{
    return fmt::format("fps {:.1f} drops {} n {} | ms after arrival p50/p95/p99: upload {} submit {} gpu {} "
                       "mapped {} sent {}",
                       report.fps, report.drops, report.samples, formatPercentiles(report.upload),
                       formatPercentiles(report.submit), formatPercentiles(report.gpu),
                       formatPercentiles(report.mapped), formatPercentiles(report.sent));
}

} // namespace korvo
