// The output latency probe: windows, percentiles by nearest rank, limits and the report line.

#include "core/monotonic_clock.h"
#include "render/output_probe.h"

#include <gtest/gtest.h>

namespace korvo {
namespace {

constexpr int64_t ms = 1'000'000; // ticks

ProbeSample sampleAfter(int64_t arrival, int64_t uploadMs, int64_t sentMs)
{
    ProbeSample sample;
    sample.arrival = arrival;
    sample.upload = arrival + uploadMs * ms;
    sample.submit = arrival + (uploadMs + 1) * ms;
    sample.sent = arrival + sentMs * ms;
    return sample;
}

TEST(OutputProbe, WhatCameBeforeTheFirstWindowCountsInNone)
{
    OutputProbe probe;
    ProbeReport report;
    const int64_t start = 1000 * ms;
    for (int i = 0; i < 30; ++i) {
        probe.addSample(sampleAfter(start - 100 * ms, 1, 2));
        probe.countFrame();
        probe.countDrop();
    }
    EXPECT_FALSE(probe.roll(start, 0.9, report));
    probe.countFrame();
    ASSERT_TRUE(probe.roll(start + 1000 * ms, 0.9, report));
    EXPECT_EQ(report.samples, 0);
    EXPECT_EQ(report.drops, 0);
    EXPECT_DOUBLE_EQ(report.fps, 1.0);
}

TEST(OutputProbe, PercentilesAreNearestRankPerStage)
{
    OutputProbe probe;
    ProbeReport report;
    const int64_t start = 1000 * ms;
    EXPECT_FALSE(probe.roll(start, 0.9, report)); // opens the window
    for (int i = 1; i <= 10; ++i) {
        probe.addSample(sampleAfter(start + i * ms, i, 10 * i));
        probe.countFrame();
    }
    probe.countDrop();
    ASSERT_TRUE(probe.roll(start + 1000 * ms, 0.9, report));
    EXPECT_EQ(report.samples, 10);
    EXPECT_EQ(report.drops, 1);
    EXPECT_DOUBLE_EQ(report.fps, 10.0);
    EXPECT_DOUBLE_EQ(report.windowSeconds, 1.0);
    // Of ten values, p50 is the fifth smallest and p95 and p99 the largest.
    EXPECT_DOUBLE_EQ(report.upload.p50, 5);
    EXPECT_DOUBLE_EQ(report.upload.p95, 10);
    EXPECT_DOUBLE_EQ(report.upload.p99, 10);
    EXPECT_DOUBLE_EQ(report.submit.p50, 6);
    EXPECT_DOUBLE_EQ(report.sent.p50, 50);
    EXPECT_DOUBLE_EQ(report.sent.p99, 100);
    // Stages never stamped (a screen has no gpu or mapped times) read 0.
    EXPECT_DOUBLE_EQ(report.gpu.p50, 0);
    EXPECT_DOUBLE_EQ(report.mapped.p99, 0);
    EXPECT_EQ(probe.lastReport().samples, 10);
}

TEST(OutputProbe, PercentilesOfTwentyValues)
{
    OutputProbe probe;
    ProbeReport report;
    probe.roll(1, 0.0, report);
    for (int i = 20; i >= 1; --i) // unsorted on arrival
        probe.addSample(sampleAfter(10 * ms, i, i));
    ASSERT_TRUE(probe.roll(1 + 1000 * ms, 0.9, report));
    EXPECT_DOUBLE_EQ(report.upload.p50, 10); // rank ceil(0.5 x 20) = 10
    EXPECT_DOUBLE_EQ(report.upload.p95, 19); // rank 19
    EXPECT_DOUBLE_EQ(report.upload.p99, 20); // rank ceil(19.8) = 20
}

TEST(OutputProbe, AWindowWithoutSamplesStillReportsItsFrameRate)
{
    OutputProbe probe;
    ProbeReport report;
    probe.roll(ms, 0.9, report);
    for (int i = 0; i < 30; ++i)
        probe.countFrame();
    probe.addSample(ProbeSample{}); // no new source frame in the picture: counted, not sampled
    ASSERT_TRUE(probe.roll(ms + 2000 * ms, 0.9, report));
    EXPECT_EQ(report.samples, 0);
    EXPECT_DOUBLE_EQ(report.fps, 15.0);
    EXPECT_DOUBLE_EQ(report.sent.p95, 0);
}

TEST(OutputProbe, AtMost4096SamplesPerWindow)
{
    OutputProbe probe;
    ProbeReport report;
    probe.roll(ms, 0.9, report);
    for (int i = 0; i < 4100; ++i)
        probe.addSample(sampleAfter(2 * ms, 1, 2));
    ASSERT_TRUE(probe.roll(1001 * ms, 0.9, report));
    EXPECT_EQ(report.samples, 4096);
}

TEST(OutputProbe, AShortWindowStaysOpenAndARollStartsTheNextAtItsMoment)
{
    OutputProbe probe;
    ProbeReport report;
    const int64_t start = 5000 * ms;
    probe.roll(start, 0.9, report);
    probe.countFrame();
    EXPECT_FALSE(probe.roll(start + 500 * ms, 0.9, report));
    probe.countFrame();
    ASSERT_TRUE(probe.roll(start + 1000 * ms, 0.9, report));
    EXPECT_DOUBLE_EQ(report.fps, 2.0); // both frames, over the whole second
    probe.countFrame();
    ASSERT_TRUE(probe.roll(start + 2000 * ms, 0.9, report));
    EXPECT_DOUBLE_EQ(report.fps, 1.0); // the new window began at 1.0 s
    EXPECT_EQ(report.drops, 0);
}

TEST(OutputProbe, ReportLine)
{
    ProbeReport report;
    report.samples = 60;
    report.fps = 59.94;
    report.drops = 2;
    report.upload = {1, 2.5, 3.256};
    report.sent = {10, 20, 30};
    EXPECT_EQ(formatProbeReport(report),
              "fps 59.9 drops 2 n 60 | ms after arrival p50/p95/p99: upload 1.00/2.50/3.26 submit 0.00/0.00/0.00 "
              "gpu 0.00/0.00/0.00 mapped 0.00/0.00/0.00 sent 10.00/20.00/30.00");
}

} // namespace
} // namespace korvo
