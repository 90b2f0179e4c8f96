// NDI HX: the CPU one 1080p30 Program picture costs to encode with the HX encoder (the copy out of
// a read-back slot's rows included), against the ffmpeg command encoding the same pictures with
// libx264 at the same settings: Main, veryfast, zero latency, no B-frames, 11 Mbit/s constant bit
// rate, a two-second GOP, parameter sets repeated.

#include "cpu_seconds.h"
#include "ffmpeg_cpu.h"
#include "render/senders/h264_encoder.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace korvo {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 30;
constexpr int kDistinctPictures = 60; // two seconds of moving pattern with grain, looped
constexpr int kLoops = 5;

void BM_HxEncodeCpuPerFrame1080p30AgainstFfmpegCommand(benchmark::State& state)
{
    test::TempDir folder;
    const auto raw = folder / "program.nv12";
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    if (!bench::ffmpegCpuSeconds({"-f", "lavfi", "-i",
                                  "testsrc2=s=" + size + ":r=" + std::to_string(kFps) + ",noise=alls=2:allf=t",
                                  "-frames:v", std::to_string(kDistinctPictures), "-pix_fmt", "nv12", "-f", "rawvideo",
                                  raw.string()})) {
        state.SkipWithError("the ffmpeg command could not make the pictures");
        return;
    }
    std::ifstream in(raw, std::ios::binary);
    const std::vector<uint8_t> pictures{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const size_t pictureBytes = static_cast<size_t>(kWidth) * kHeight * 3 / 2;
    if (pictures.size() != pictureBytes * kDistinctPictures) {
        state.SkipWithError("the pictures came out short");
        return;
    }
    const H264Settings settings = h264SettingsFor(kWidth, kHeight, kFps, 1);
    const int frames = kDistinctPictures * kLoops;
    const std::string rate = std::to_string(settings.bitRate);
    for (auto _ : state) {
        const auto anchorCpu = bench::ffmpegCpuSeconds(
            {"-f", "rawvideo", "-pix_fmt", "nv12", "-s", size, "-r", std::to_string(kFps), "-stream_loop",
             std::to_string(kLoops - 1), "-i", raw.string(), "-c:v", "libx264", "-preset", "veryfast", "-tune",
             "zerolatency", "-profile:v", "main", "-b:v", rate, "-minrate", rate, "-maxrate", rate, "-bufsize", rate,
             "-g", std::to_string(settings.gopFrames), "-keyint_min", std::to_string(settings.gopFrames), "-bf", "0",
             "-x264-params", "scenecut=0:nal-hrd=cbr:repeat-headers=1", "-f", "h264", "-y", "/dev/null"});
        if (!anchorCpu) {
            state.SkipWithError("the ffmpeg command failed");
            return;
        }

        H264Encoder encoder;
        if (!encoder.open(kWidth, kHeight, kFps, 1)) {
            state.SkipWithError("the HX encoder did not open");
            return;
        }
        H264Output out;
        size_t bytes = 0;
        const double cpuBefore = bench::cpuSeconds(RUSAGE_SELF);
        for (int i = 0; i < frames; ++i) {
            const uint8_t* picture = pictures.data() + pictureBytes * static_cast<size_t>(i % kDistinctPictures);
            encoder.encode(picture, kWidth, picture + static_cast<size_t>(kWidth) * kHeight, kWidth,
                           int64_t{i} * 10'000'000 / kFps, i == 0, out);
            bytes += out.data.size() + out.extra.size();
        }
        encoder.close();
        const double hxCpu = bench::cpuSeconds(RUSAGE_SELF) - cpuBefore;

        state.counters["hx_cpu_ms_per_frame"] = hxCpu * 1000 / frames;
        state.counters["ffmpeg_cpu_ms_per_frame"] = *anchorCpu * 1000 / frames;
        state.counters["hx_to_ffmpeg"] = hxCpu / *anchorCpu;
        state.counters["hx_mbit_per_s"] = static_cast<double>(bytes) * 8 / (static_cast<double>(frames) / kFps) / 1e6;
        state.counters["frames"] = frames;
    }
}
BENCHMARK(BM_HxEncodeCpuPerFrame1080p30AgainstFfmpegCommand)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
} // namespace korvo
