#pragma once
// Latency and frame-rate collector of one delivery path of an output (an NDI or OMT sender, a
// screen). Every call takes the probe's own mutex for its whole duration, so any thread may call
// any of them: samples and counts come from the render and send threads, roll from the render
// thread once a second, lastReport from the UI thread.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace korvo {

// When one picture reached each stage, in MonotonicClock ticks; 0 = not measured.
struct ProbeSample {
    int64_t arrival = 0; // the newest source frame drawn into the picture arrived
    int64_t upload = 0;  // the last source picture of the render was on the graphics card
    int64_t submit = 0;  // the copy (senders) or the screen renders were issued and flushed
    int64_t gpu = 0;     // the copy was first found complete (senders only)
    int64_t mapped = 0;  // the copy was mapped for reading (senders only)
    int64_t sent = 0;    // the delivery call returned
};

// Milliseconds after arrival at the 50th, 95th and 99th percentile.
struct ProbePercentiles {
    double p50 = 0;
    double p95 = 0;
    double p99 = 0;
};

struct ProbeReport {
    int32_t samples = 0;
    double fps = 0;
    int32_t drops = 0;
    ProbePercentiles upload;
    ProbePercentiles submit;
    ProbePercentiles gpu;
    ProbePercentiles mapped;
    ProbePercentiles sent;
    double windowSeconds = 0;
};

class OutputProbe {
public:
    static constexpr size_t maxSamples = 4096;

    OutputProbe();

    // Kept only when it has an arrival time and the window holds fewer than maxSamples.
    void addSample(const ProbeSample& sample);
    void countDrop();
    void countFrame();

    // The first call opens the window. Later calls close it when it has lasted at least
    // minimumSeconds: the report is stored, copied to `report`, and a new window starts at now.
    bool roll(int64_t now, double minimumSeconds, ProbeReport& report);

    ProbeReport lastReport() const;

private:
    mutable std::mutex mutex_;
    std::vector<ProbeSample> samples_;
    int32_t frames_ = 0;
    int32_t drops_ = 0;
    int64_t windowStart_ = 0;
    ProbeReport lastReport_;
};

// "fps 59.9 drops 0 n 60 | ms after arrival p50/p95/p99: upload 1.00/2.00/3.00 submit ..."
std::string formatProbeReport(const ProbeReport& report);

} // namespace korvo
