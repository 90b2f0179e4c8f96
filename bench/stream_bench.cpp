// The RTMP sink's CPU per frame at 1080p30 and 6000 kbit/s, pushing to a private nginx-rtmp on
// 127.0.0.1, against the ffmpeg command pushing the same NV12 pictures to the same nginx with
// libx264 at the same settings (veryfast, zero-latency, High, constant bit rate with a one-second
// buffer, a key frame every 2 s, no B-frames). Counter: "cpu_ms_per_frame" (all threads).

#include "cpu_seconds.h"
#include "panned_scene.h"
#include "streaming/rtmp_sink.h"
#include "support/nginx_rtmp_server.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace korvo::stream_bench {

using bench::benchFps;
using bench::benchHeight;
using bench::benchWidth;
using bench::PannedScene;

constexpr int streamFrames = 300;
constexpr int streamBitsPerSecond = 6000000;

// One nginx for the whole run: both sides push to the same server.
test::NginxRtmpServer& ingest()
{
    static test::NginxRtmpServer server;
    return server;
}

void report(benchmark::State& state, double cpuPerFrame)
{
    bench::reportCpuPerFrame(state, cpuPerFrame, "the stream could not be pushed");
}

double sinkCpuPerFrame(const PannedScene& scene, const std::string& key)
{
    StreamSink::Config config;
    config.url = ingest().url();
    config.key = key;
    config.videoBitsPerSecond = streamBitsPerSecond;
    const double before = bench::cpuSeconds(RUSAGE_SELF);
    auto sink = createRtmpSink();
    if (!sink->open(config) || sink->encoderName() != "libx264")
        return -1;
    for (int n = 0; n < streamFrames; ++n)
        if (!sink->pushVideo(scene.frame(n), n))
            return -1;
    if (!sink->close())
        return -1;
    return (bench::cpuSeconds(RUSAGE_SELF) - before) / streamFrames;
}

void BM_RtmpSinkCpuPerFrame(benchmark::State& state)
{
    const PannedScene scene(PixelFormat::nv12, 30);
    if (!ingest().running()) {
        state.SkipWithError(ingest().error().c_str());
        return;
    }
    int run = 0;
    for (auto _ : state)
        report(state, sinkCpuPerFrame(scene, "bench-sink-" + std::to_string(run++)));
}
BENCHMARK(BM_RtmpSinkCpuPerFrame)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RtmpFfmpegCommandCpuPerFrame(benchmark::State& state)
{
    const PannedScene scene(PixelFormat::nv12, 30);
    if (!ingest().running()) {
        state.SkipWithError(ingest().error().c_str());
        return;
    }
    const std::string rate = std::to_string(streamBitsPerSecond);
    int run = 0;
    for (auto _ : state)
        report(state, bench::ffmpegPipeCpuPerFrame(
                          {"-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency", "-profile:v", "high",
                           "-b:v", rate, "-maxrate", rate, "-bufsize", rate, "-g", std::to_string(2 * benchFps),
                           "-keyint_min", std::to_string(2 * benchFps), "-sc_threshold", "0", "-bf", "0", "-an",
                           "-f", "flv", ingest().url() + "/bench-ffmpeg-" + std::to_string(run++)},
                          "nv12", scene, streamFrames));
}
BENCHMARK(BM_RtmpFfmpegCommandCpuPerFrame)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace korvo::stream_bench
