// Media files: the CPU a 1080p H.264 clip costs per picture when played through the media player,
// against the ffmpeg command decoding the same file to the same pixel format with the same number
// of decoding threads; what 16 media inputs playing 1080p clips at once cost in CPU and resident
// memory, against one input; and 16 inputs playing a 20 s clip to its end against 16 ffmpeg
// decodes of it at once.

#include "cpu_seconds.h"
#include "ffmpeg_cpu.h"
#include "resident_memory.h"
#include "core/monotonic_clock.h"
#include "inputs/media/media_file_input.h"
#include "inputs/media/media_player.h"
#include "inputs/media/media_reader.h"
#include "support/child_process.h"
#include "support/ffmpeg_command.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvo {
namespace {

constexpr double kClipSeconds = 8;

// A 1080p H.264 clip as a camera would give it (about 5.5 Mbit/s at 30 pictures a second):
// moving test patterns with grain, two B-frames, a key picture every two seconds. Made once per
// process and rate.
const std::filesystem::path& hdClip(int fps, double seconds = kClipSeconds)
{
    static test::TempDir folder;
    static std::map<std::pair<int, double>, std::filesystem::path> clips;
    auto& clip = clips[{fps, seconds}];
    if (clip.empty()) {
        const auto path = folder / ("hd" + std::to_string(fps) + "_" + std::to_string(static_cast<int>(seconds)) + ".mp4");
        const auto made = bench::ffmpegCpuSeconds({"-f", "lavfi", "-i",
                                     "testsrc2=s=1920x1080:r=" + std::to_string(fps) +
                                         ":d=" + std::to_string(seconds) + ",noise=alls=2:allf=t",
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

// That many inputs of the clip, each showing its first picture; none when one can't be opened
// (the benchmark is skipped with the reason).
std::vector<std::shared_ptr<MediaFileInput>> openPrerolled(benchmark::State& state, const std::filesystem::path& clip,
                                                           size_t count)
{
    std::vector<std::shared_ptr<MediaFileInput>> inputs;
    std::string error;
    for (size_t i = 0; i < count; ++i) {
        auto input = MediaFileInput::open(clip, &error);
        if (!input) {
            state.SkipWithError(error.c_str());
            return {};
        }
        inputs.push_back(std::move(input));
    }
    for (const auto& input : inputs)
        while (!input->isPrerolled())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return inputs;
}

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
        const double residentBefore = bench::residentMegabytes();
        std::vector<std::shared_ptr<MediaFileInput>> inputs = openPrerolled(state, clip, count);
        if (inputs.empty())
            return;

        std::vector<int64_t> firstSequence;
        for (const auto& input : inputs) {
            firstSequence.push_back(input->latestFrame()->sequence);
            input->play();
        }
        const double cpuBefore = bench::cpuSeconds(RUSAGE_SELF);
        const double start = MonotonicClock::now();
        double residentPeak = 0;
        while (MonotonicClock::now() - start < kPlaySeconds) {
            residentPeak = std::max(residentPeak, bench::residentMegabytes());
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

// The anchor: `ffmpeg -threads 1 -i clip -f null -` once per stream, all at once. Each decode's
// peak resident memory over that of an ffmpeg that only paces a tiny picture for a second (the
// program's own base), and the CPU all of them took. The peaks are read from /proc while the
// programs run: a child's own peak as wait4 reports it includes the forking process's memory, and
// so does /proc's until the child has become ffmpeg.
struct FfmpegDecodes {
    double megabytesPerStream = 0;
    double cpuSeconds = 0;
};

// A running program's peak resident memory so far in megabytes; 0 once it is gone, and while it
// is still this program's fork that has not yet started its own.
double peakMegabytesOf(pid_t pid)
{
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (error || program == std::filesystem::read_symlink("/proc/self/exe", error))
        return 0;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024;
    return 0;
}

// Runs the ffmpeg commands at once to their ends; the peak of each and the CPU of all, or none
// when one failed or ended before its peak could be read.
std::optional<std::pair<std::vector<double>, double>> runFfmpegs(const std::vector<std::vector<std::string>>& commands)
{
    std::vector<std::unique_ptr<test::ChildProcess>> children;
    for (const auto& arguments : commands) {
        std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        children.push_back(std::make_unique<test::ChildProcess>(std::move(argv)));
    }
    std::vector<double> peaks(children.size(), 0.0);
    std::vector<std::optional<int>> ends(children.size());
    for (size_t left = children.size(); left > 0;) {
        for (size_t i = 0; i < children.size(); ++i) {
            if (ends[i])
                continue;
            peaks[i] = std::max(peaks[i], peakMegabytesOf(children[i]->pid()));
            ends[i] = children[i]->waitForExit(std::chrono::milliseconds(0));
            if (ends[i])
                --left;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    double cpu = 0;
    for (size_t i = 0; i < children.size(); ++i) {
        if (ends[i] != 0 || !children[i]->usage() || peaks[i] <= 0)
            return std::nullopt;
        const rusage used = *children[i]->usage();
        cpu += static_cast<double>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
               static_cast<double>(used.ru_utime.tv_usec + used.ru_stime.tv_usec) * 1e-6;
    }
    return std::make_pair(peaks, cpu);
}

std::optional<FfmpegDecodes> ffmpegDecodes(const std::filesystem::path& clip, size_t streams)
{
    const auto base = runFfmpegs({{"-re", "-f", "lavfi", "-i", "color=s=16x16:d=1", "-f", "null", "-"}});
    const auto decodes = runFfmpegs(std::vector<std::vector<std::string>>(
        streams, std::vector<std::string>{"-threads", "1", "-i", clip.string(), "-f", "null", "-"}));
    if (!base || !decodes)
        return std::nullopt;
    const double perStream = bench::median(decodes->first) - base->first[0];
    if (perStream <= 0)
        return std::nullopt;
    return FfmpegDecodes{perStream, decodes->second};
}

// 16 inputs play a 20 s 1080p30 H.264 clip to its end, against 16 `ffmpeg -threads 1` decodes of
// the same file at once, in the same run, in turn bench::comparisonRuns times; the medians with
// their spreads (bench::reportSpread), and the load. Memory per stream: the inputs' peak resident
// memory over the process's before they opened, divided among them, against each decode's peak
// over its program's base. CPU: the whole process's while the inputs play, against the decodes'
// own (RUSAGE of each child). A side whose figure could not be measured skips the run.
void BM_SixteenInputsAgainstSixteenFfmpegDecodes(benchmark::State& state)
{
    constexpr size_t kStreams = 16;
    constexpr double kSeconds = 20;
    const auto& clip = hdClip(30, kSeconds);
    if (clip.empty()) {
        state.SkipWithError("the ffmpeg command could not make the clip");
        return;
    }
    for (auto _ : state) {
        std::vector<double> korvoMb, ffmpegMb, memoryRatio, korvoCpu, ffmpegCpu, cpuRatio;
        for (int repetition = 0; repetition < bench::comparisonRuns; ++repetition) {
            const auto anchor = ffmpegDecodes(clip, kStreams);
            if (!anchor) {
                state.SkipWithError("the ffmpeg command failed, or its memory could not be read");
                return;
            }
            ffmpegMb.push_back(anchor->megabytesPerStream);
            ffmpegCpu.push_back(anchor->cpuSeconds / kStreams);

            // What an earlier repetition freed goes back to the system first, so that it does
            // not count in the base and then serve the inputs unseen.
            ::malloc_trim(0);
            const double residentBefore = bench::residentMegabytes();
            bench::resetResidentPeak();
            const double cpuBefore = bench::cpuSeconds(RUSAGE_SELF);
            std::vector<std::shared_ptr<MediaFileInput>> inputs = openPrerolled(state, clip, kStreams);
            if (inputs.empty())
                return;
            for (const auto& input : inputs)
                input->play();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const double start = MonotonicClock::now();
            const auto playing = [&] {
                return std::any_of(inputs.begin(), inputs.end(),
                                   [](const auto& input) { return input->player().playing(); });
            };
            while (playing() && MonotonicClock::now() - start < kSeconds + 30)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const double peak = bench::statusMegabytes("VmHWM");
            inputs.clear();
            korvoCpu.push_back((bench::cpuSeconds(RUSAGE_SELF) - cpuBefore) / kStreams);
            korvoMb.push_back((peak - residentBefore) / kStreams);
            if (korvoMb.back() <= 0) {
                state.SkipWithError("the inputs' memory could not be measured");
                return;
            }
            memoryRatio.push_back(korvoMb.back() / ffmpegMb.back());
            cpuRatio.push_back(korvoCpu.back() / ffmpegCpu.back());
        }
        bench::reportSpread(state, "korvo_mb_per_stream", korvoMb);
        bench::reportSpread(state, "ffmpeg_mb_per_stream", ffmpegMb);
        bench::reportSpread(state, "memory_ratio", memoryRatio);
        bench::reportSpread(state, "korvo_cpu_s_per_stream", korvoCpu);
        bench::reportSpread(state, "ffmpeg_cpu_s_per_stream", ffmpegCpu);
        bench::reportSpread(state, "cpu_ratio", cpuRatio);
        state.counters["load_1min"] = bench::loadAverage();
    }
}
BENCHMARK(BM_SixteenInputsAgainstSixteenFfmpegDecodes)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
} // namespace korvo
