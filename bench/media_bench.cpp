// Media files: the CPU a 1080p H.264 clip costs per picture when played through the media player,
// against the ffmpeg command decoding the same file to the same pixel format with the same number
// of decoding threads; and what 16 media inputs playing 1080p clips at once cost in CPU and
// resident memory, against one input.

#include "cpu_seconds.h"
#include "ffmpeg_cpu.h"
#include "core/monotonic_clock.h"
#include "inputs/media/media_file_input.h"
#include "inputs/media/media_player.h"
#include "inputs/media/media_reader.h"
#include "support/ffmpeg_command.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvo {
namespace {

constexpr double kClipSeconds = 8;

double residentMegabytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024;
    return 0;
}

// A 1080p H.264 clip as a camera would give it (about 5.5 Mbit/s at 30 pictures a second):
// moving test patterns with grain, two B-frames, a key picture every two seconds. Made once per
// process and rate.
const std::filesystem::path& hdClip(int fps)
{
    static test::TempDir folder;
    static std::map<int, std::filesystem::path> clips;
    auto& clip = clips[fps];
    if (clip.empty()) {
        const auto path = folder / ("hd" + std::to_string(fps) + ".mp4");
        const auto made = bench::ffmpegCpuSeconds({"-f", "lavfi", "-i",
                                     "testsrc2=s=1920x1080:r=" + std::to_string(fps) +
                                         ":d=" + std::to_string(kClipSeconds) + ",noise=alls=2:allf=t",
                                     "-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-g",
                                     std::to_string(2 * fps), "-bf", "2", "-pix_fmt", "yuv420p", path.string()});
        if (made)
            clip = path;
    }
    return clip;
}

// state.range(0): pictures a second.
void BM_PlayerCpuPerFrame1080pAgainstFfmpegCommand(benchmark::State& state)
{
    const int fps = static_cast<int>(state.range(0));
    const auto& clip = hdClip(fps);
    if (clip.empty()) {
        state.SkipWithError("the ffmpeg command could not make the clip");
        return;
    }
    const int frames = static_cast<int>(kClipSeconds * fps);
    std::string error;
    const auto reader = MediaReader::open(clip, false, nullptr, &error);
    if (!reader) {
        state.SkipWithError(error.c_str());
        return;
    }
    const int threads = reader->info().decodeThreads;
    for (auto _ : state) {
        // The anchor: the same file, the same pixel format (NV12) and decoding threads.
        const auto anchorCpu =
            bench::ffmpegCpuSeconds({"-threads", std::to_string(threads), "-i", clip.string(), "-an", "-filter_threads", "1",
                       "-pix_fmt", "nv12", "-f", "null", "-"});
        if (!anchorCpu) {
            state.SkipWithError("the ffmpeg command failed");
            return;
        }

        auto player = MediaPlayer::open(clip, {.decodeAudio = false}, &error);
        if (!player) {
            state.SkipWithError(error.c_str());
            return;
        }
        std::atomic<bool> ended{false};
        player->onEnded = [&](uint64_t) { ended = true; };
        player->start();
        while (!player->prerolled())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double cpuBefore = bench::cpuSeconds(RUSAGE_SELF);
        const int64_t firstSequence = player->latestFrame()->sequence;
        player->play();
        while (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const double playerCpu = bench::cpuSeconds(RUSAGE_SELF) - cpuBefore;
        const int64_t shown = player->latestFrame()->sequence - firstSequence;
        player.reset();

        state.counters["player_cpu_ms_per_frame"] = playerCpu * 1000 / frames;
        state.counters["ffmpeg_cpu_ms_per_frame"] = *anchorCpu * 1000 / frames;
        state.counters["player_to_ffmpeg"] = playerCpu / *anchorCpu;
        state.counters["pictures_shown"] = static_cast<double>(shown);
        state.counters["pictures_in_clip"] = frames;
        state.counters["decode_threads"] = threads;
    }
}
BENCHMARK(BM_PlayerCpuPerFrame1080pAgainstFfmpegCommand)->Arg(30)->Arg(60)->Unit(benchmark::kSecond)->Iterations(1);

// state.range(0) inputs play the 1080p30 clip at once for six seconds; one input is the anchor.
void BM_MediaInputsPlaying1080p(benchmark::State& state)
{
    const auto& clip = hdClip(30);
    if (clip.empty()) {
        state.SkipWithError("the ffmpeg command could not make the clip");
        return;
    }
    const auto count = static_cast<size_t>(state.range(0));
    constexpr double kPlaySeconds = 6;
    for (auto _ : state) {
        const double residentBefore = residentMegabytes();
        std::vector<std::shared_ptr<MediaFileInput>> inputs;
        std::string error;
        for (size_t i = 0; i < count; ++i) {
            auto input = MediaFileInput::open(clip, &error);
            if (!input) {
                state.SkipWithError(error.c_str());
                return;
            }
            inputs.push_back(std::move(input));
        }
        for (const auto& input : inputs)
            while (!input->isPrerolled())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));

        std::vector<int64_t> firstSequence;
        for (const auto& input : inputs) {
            firstSequence.push_back(input->latestFrame()->sequence);
            input->play();
        }
        const double cpuBefore = bench::cpuSeconds(RUSAGE_SELF);
        const double start = MonotonicClock::now();
        double residentPeak = 0;
        while (MonotonicClock::now() - start < kPlaySeconds) {
            residentPeak = std::max(residentPeak, residentMegabytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        const double cpu = bench::cpuSeconds(RUSAGE_SELF) - cpuBefore;
        const double wall = MonotonicClock::now() - start;
        int64_t shown = 0;
        for (size_t i = 0; i < inputs.size(); ++i)
            shown += inputs[i]->latestFrame()->sequence - firstSequence[i];
        inputs.clear();

        state.counters["cpu_cores"] = cpu / wall;
        state.counters["cpu_share_of_machine"] = cpu / wall / std::thread::hardware_concurrency();
        state.counters["resident_mb"] = residentPeak;
        state.counters["resident_added_mb"] = residentPeak - residentBefore;
        state.counters["pictures_per_second_per_input"] = static_cast<double>(shown) / wall / static_cast<double>(count);
    }
}
BENCHMARK(BM_MediaInputsPlaying1080p)->Arg(1)->Arg(16)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
} // namespace korvo
