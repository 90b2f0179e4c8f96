// The recording writers' CPU per frame at 1080p30 against the ffmpeg command encoding the same
// pictures with the same encoder settings: the H.264 writer against libx264, and ProRes 422 HQ with
// prores_aw and with prores_ks. Both sides get the pictures the recording feed would hand over
// (NV12 for MP4, BGRA for ProRes), without sound, at 30 fps; whole-process CPU and wall per frame,
// run in turn (bench::compareInTurn: medians and spreads), and the frames the writer skipped,
// which fail the run.

#include "cpu_seconds.h"
#include "core/monotonic_clock.h"
#include "core/ui_thread.h"
#include "mixer/fake_input.h"
#include "mixer/mixer_snapshot.h"
#include "panned_scene.h"
#include "recording/frame_converter.h"
#include "recording/mp4_writer.h"
#include "recording/prores_writer.h"
#include "recording/recording_fakes.h"
#include "recording/recording_manager.h"
#include "support/child_process.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

// A named namespace: the benchmarks share one unity build, and their helpers' names would meet.
namespace korvo::recording_bench {

using bench::benchFps;
using bench::benchHeight;
using bench::benchWidth;
using bench::PannedScene;

std::filesystem::path benchOutput(const std::string& name)
{
    return std::filesystem::temp_directory_path() / ("korvo-bench-" + name);
}

// A writer's CPU per frame recording `frames` pictures handed over at the frame rate, counted
// over the whole process (the encoder's threads included); the frames it skipped because the
// encoder fell behind are counted in `skipped`.
bench::Cost writerCostPerFrame(ChannelWriter& writer, RecordingFormat format, const PannedScene& scene, int frames,
                               const std::string& file, int64_t& skipped)
{
    ChannelWriter::Config config;
    config.path = benchOutput(file);
    std::filesystem::remove(config.path);
    config.format = format;
    config.width = benchWidth;
    config.height = benchHeight;
    config.fpsNum = benchFps;
    config.fpsDen = 1;
    config.withAudio = false;
    const bench::Cost cost = bench::measureCost(RUSAGE_SELF, [&] {
        if (!writer.open(config))
            return false;
        bench::FrameClock clock;
        for (int n = 0; n < frames; ++n) {
            clock.waitForNextFrame();
            const VideoFrame frame = scene.frame(n);
            if (!writer.writeVideo(&frame, n))
                return false;
        }
        return writer.finish();
    });
    skipped += writer.droppedFrames();
    std::filesystem::remove(config.path);
    return {cost.wall / frames, cost.cpu / frames};
}

// CPU seconds per frame of the ffmpeg command reading the same pictures raw from a pipe.
double ffmpegCpuPerFrame(const std::vector<std::string>& encoderArguments, const char* rawFormat,
                         const PannedScene& scene, int frames, const std::string& file,
                         bench::Feed feed = bench::Feed::asFastAsTaken)
{
    const std::filesystem::path output = benchOutput(file);
    std::filesystem::remove(output);
    std::vector<std::string> arguments = encoderArguments;
    arguments.push_back(output.string());
    const double used = bench::ffmpegPipeCpuPerFrame(arguments, rawFormat, scene, frames, feed);
    std::filesystem::remove(output);
    return used;
}

// A writer against the ffmpeg command with the same encoder settings, both fed at 30 fps,
// bench::comparisonRuns recordings each, in turn; per frame, every frame encoded. A frame the
// writer skipped (and wrote as a repeat) fails the benchmark: the figures would not be per
// frame encoded, and the writer did not keep up in real time.
template <typename MakeWriter>
void compareWriter(benchmark::State& state, MakeWriter&& makeWriter, RecordingFormat format,
                   const std::vector<std::string>& ffmpegArguments, const char* rawFormat, const PannedScene& scene,
                   int frames, const std::string& file)
{
    for (auto _ : state) {
        int64_t skipped = 0;
        const auto writer = [&] {
            auto made = makeWriter();
            return writerCostPerFrame(*made, format, scene, frames, file, skipped);
        };
        const auto ffmpeg = [&] {
            const auto start = std::chrono::steady_clock::now();
            const double cpu = ffmpegCpuPerFrame(ffmpegArguments, rawFormat, scene, frames, "ffmpeg-" + file,
                                                 bench::Feed::atFrameRate);
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            return bench::Cost{cpu < 0 ? -1 : wall / frames, cpu};
        };
        bench::compareInTurn(state, bench::comparisonRuns, writer, ffmpeg, "ffmpeg");
        if (state.error_occurred())
            return;
        state.counters["skipped"] = static_cast<double>(skipped);
        if (skipped > 0) {
            const std::string failure = fmt::format("the writer skipped {} of {} frames fed at {} fps (median {:.1f} "
                                                    "ms CPU per frame fed, ffmpeg {:.1f})",
                                                    skipped, frames * bench::comparisonRuns, benchFps,
                                                    state.counters["korvo_cpu_ms"].value,
                                                    state.counters["ffmpeg_cpu_ms"].value);
            state.SkipWithError(failure.c_str());
            return;
        }
    }
}

constexpr int h264Frames = 150;
const std::string h264Bitrate =
    std::to_string(recordingDefaultBitrate(benchWidth, benchHeight, RecordingQuality::standard));

void BM_H264WriterAgainstFfmpeg(benchmark::State& state)
{
    const PannedScene scene(PixelFormat::nv12, 30);
    Mp4Encoders softwareOnly;
    softwareOnly.hardwareH264.clear();
    compareWriter(
        state, [&] { return createMp4Writer(softwareOnly); }, RecordingFormat::h264,
        {"-c:v", "libx264", "-preset", "veryfast", "-profile:v", "high", "-b:v", h264Bitrate, "-g",
         std::to_string(benchFps), "-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709",
         "-color_range", "tv", "-movflags", "+frag_keyframe+delay_moov+default_base_moof", "-f", "mp4"},
        "nv12", scene, h264Frames, "h264.mp4");
}
BENCHMARK(BM_H264WriterAgainstFfmpeg)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

constexpr int proResFrames = 60;
const char* proResEncoderNames[] = {"prores_aw", "prores_ks"};

void BM_ProResHqWriterAgainstFfmpeg(benchmark::State& state)
{
    const PannedScene scene(PixelFormat::bgra, 10);
    const std::string encoder = proResEncoderNames[state.range(0)];
    state.SetLabel(encoder);
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    compareWriter(
        state, [&] { return createProResWriter({encoder}); }, RecordingFormat::proResHQ,
        {"-c:v", encoder, "-profile:v", "3", "-vendor", "apl0", "-pix_fmt", "yuv422p10le", "-threads",
         std::to_string(threads), "-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709",
         "-color_range", "tv", "-movflags", "+write_colr", "-f", "mov"},
        "bgra", scene, proResFrames, "prores.mov");
}
BENCHMARK(BM_ProResHqWriterAgainstFfmpeg)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A UHD camera's ISO in ProRes: 2160p NV12 into 10-bit 4:2:2 as the writer converts it. A BT.601
// source costs the matrix change on top of the scaler; the anchor is the same frame tagged
// BT.709, which needs none, converted in turn with it, frame by frame, in bench::comparisonRuns
// rounds. Counters per frame, each round over every one of its frames, as medians with their
// spreads (bench::reportSpread): "wall_ms" and "cpu_ms" (the whole process) of each, and their
// ratios; then the load. The goal is within 1.5x.
constexpr int uhdWidth = 3840;
constexpr int uhdHeight = 2160;
constexpr int uhdFrames = 30;

std::vector<uint8_t> uhdNv12Picture()
{
    std::vector<uint8_t> bytes(static_cast<size_t>(uhdWidth) * uhdHeight * 3 / 2);
    for (int y = 0; y < uhdHeight; ++y)
        for (int x = 0; x < uhdWidth; ++x)
            bytes[static_cast<size_t>(y) * uhdWidth + x] = static_cast<uint8_t>(16 + (x + 2 * y) % 220);
    uint8_t* chroma = bytes.data() + static_cast<size_t>(uhdWidth) * uhdHeight;
    for (int y = 0; y < uhdHeight / 2; ++y)
        for (int x = 0; x < uhdWidth; ++x)
            chroma[static_cast<size_t>(y) * uhdWidth + x] = static_cast<uint8_t>(16 + (3 * x + y) % 224);
    return bytes;
}

struct ConversionCost {
    double wallMs = 0;
    double cpuMs = 0;
};

// Adds one conversion's cost; false, with the reason in the converter, when it fails.
bool convertUhdFrame(FrameConverter& converter, const VideoFrame& frame, ConversionCost& cost)
{
    const double cpuBefore = bench::cpuSeconds(RUSAGE_SELF);
    const auto wallBefore = std::chrono::steady_clock::now();
    if (!converter.convert(&frame))
        return false;
    cost.wallMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallBefore).count();
    cost.cpuMs += (bench::cpuSeconds(RUSAGE_SELF) - cpuBefore) * 1000.0;
    return true;
}

void BM_UhdTo422p10Conversion(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = uhdNv12Picture();
    VideoFrame anchorFrame;
    anchorFrame.width = uhdWidth;
    anchorFrame.height = uhdHeight;
    anchorFrame.format = PixelFormat::nv12;
    anchorFrame.matrix = ColorMatrix::bt709;
    anchorFrame.planes[0] = {bytes.data(), uhdWidth};
    anchorFrame.planes[1] = {bytes.data() + static_cast<size_t>(uhdWidth) * uhdHeight, uhdWidth};
    VideoFrame bt601Frame = anchorFrame;
    bt601Frame.matrix = ColorMatrix::bt601;
    FrameConverter converter(uhdWidth, uhdHeight, AV_PIX_FMT_YUV422P10LE, 2);
    ConversionCost anchor;
    ConversionCost bt601;
    // The scalers and the pooled pictures are made once, before the steady state measured here.
    if (!convertUhdFrame(converter, anchorFrame, anchor) || !convertUhdFrame(converter, bt601Frame, bt601)) {
        state.SkipWithError(converter.lastError().c_str());
        return;
    }
    for (auto _ : state) {
        std::vector<double> anchorWall, anchorCpu, wall, cpu, wallRatio, cpuRatio;
        for (int round = 0; round < bench::comparisonRuns; ++round) {
            anchor = {};
            bt601 = {};
            // Frame by frame in turn, each first every other time, so that a change in the
            // machine's load reaches both alike.
            for (int n = 0; n < 2 * uhdFrames; ++n) {
                const bool isAnchor = (n + n / 2) % 2 == 0;
                if (!convertUhdFrame(converter, isAnchor ? anchorFrame : bt601Frame, isAnchor ? anchor : bt601)) {
                    state.SkipWithError(converter.lastError().c_str());
                    return;
                }
            }
            anchorWall.push_back(anchor.wallMs / uhdFrames);
            anchorCpu.push_back(anchor.cpuMs / uhdFrames);
            wall.push_back(bt601.wallMs / uhdFrames);
            cpu.push_back(bt601.cpuMs / uhdFrames);
            wallRatio.push_back(bt601.wallMs / anchor.wallMs);
            cpuRatio.push_back(bt601.cpuMs / anchor.cpuMs);
        }
        state.SetIterationTime(bench::median(wall) / 1000.0);
        bench::reportSpread(state, "anchor_wall_ms", anchorWall);
        bench::reportSpread(state, "anchor_cpu_ms", anchorCpu);
        bench::reportSpread(state, "wall_ms", wall);
        bench::reportSpread(state, "cpu_ms", cpu);
        bench::reportSpread(state, "wall_ratio", wallRatio);
        bench::reportSpread(state, "cpu_ratio", cpuRatio);
        state.counters["load_1min"] = bench::loadAverage();
    }
}
BENCHMARK(BM_UhdTo422p10Conversion)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A whole recording through the manager: Program and two ISOs at 1080p30 with sound, fed for a
// minute at the show's rate, against the ffmpeg command encoding the same three streams (pictures
// and a tone) with the same settings, in the same run. Counters: "cpu_s" and "wall_s" of the
// recording (the whole process while it runs and closes its files), "ffmpeg_cpu_s" and
// "ffmpeg_wall_s" of the three commands, "ratio" (CPU), and the slots the files got by
// repetition, late or dropped: a figure counts only when all three are 0.
struct SessionFigures {
    double cpuSeconds = -1;
    double wallSeconds = 0;
    int64_t slots = 0;
    int64_t repeated = 0;
    int64_t late = 0;
    int64_t dropped = 0;
};

// Picture n carries the time of its tick, n frame periods after the first, whenever it is handed
// over, as the render thread stamps its taps. The first picture alone starts the recording's
// timeline (a channel whose writer opens late keeps only the newest of what waited), then the
// rest follow. A picture is handed over only once the recording has let go of the one three
// before it, so a writer that falls behind on a busy machine is waited for instead of losing
// pictures from its queue of four; the time stamps keep every picture in its own slot, and the
// channels wait for pictures on their way.
void feedPictures(test::FakeFeed& feed, const std::vector<std::shared_ptr<test::FakeInput>>& cameras,
                  const PannedScene& scene, int64_t frames, const std::atomic<bool>& timelineStarted)
{
    const int64_t period = MonotonicClock::ticksPerSecond() / benchFps;
    const int64_t first = MonotonicClock::ticks();
    std::deque<std::weak_ptr<const VideoFrame>> handedOver;
    for (int64_t n = 0; n < frames; ++n) {
        const int64_t time = first + n * period;
        if (n == 1)
            while (!timelineStarted)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (handedOver.size() >= 3) {
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (!handedOver.front().expired() && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            handedOver.pop_front();
        }
        const int64_t wait = time - MonotonicClock::ticks();
        if (wait > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(MonotonicClock::ticksToSeconds(wait)));
        auto frame = std::make_shared<const VideoFrame>(scene.frame(n));
        feed.deliver(0, Uuid{}, frame, time);
        for (const auto& input : cameras)
            feed.deliver(1, input->id, frame, time);
        handedOver.push_back(frame);
    }
}

SessionFigures recordSession(RecordingFormat format, const PannedScene& scene, int seconds)
{
    UiThread::attach();
    test::FakeAudio audio;
    audio.runInRealTime();
    test::FakeFeed feed;
    auto show = std::make_shared<MixerSnapshot>();
    show->frameRate = FrameRate::p30;
    std::vector<std::shared_ptr<test::FakeInput>> cameras;
    for (const char* name : {"Cam 1", "Cam 2"}) {
        cameras.push_back(std::make_shared<test::FakeInput>(name, InputKind::ndi, test::Sound::live, false));
        show->inputs.push_back({cameras.back(), cameras.back()->id, InputKind::ndi, false, true, false, false});
    }
    RecordingManager::Deps deps;
    deps.videoFeed = &feed;
    deps.audioSource = &audio;
    deps.snapshots = [show] { return std::shared_ptr<const MixerSnapshot>(show); };
    SessionFigures figures;
    std::vector<RecordingFileInfo> files;
    {
        RecordingManager recorder(std::move(deps));
        recorder.setFormat(format);
        for (const auto& camera : cameras)
            recorder.setIsoArmed(camera->id, true);
        recorder.recordingFinished.subscribe([&](std::vector<RecordingFileInfo> list) { files = std::move(list); });
        const std::filesystem::path folder = benchOutput("session");
        std::filesystem::remove_all(folder);
        const double before = bench::cpuSeconds(RUSAGE_SELF);
        const auto wallBefore = std::chrono::steady_clock::now();
        if (!recorder.start(folder)) {
            UiThread::shutdown();
            return figures;
        }
        std::atomic<bool> delivered{false};
        std::atomic<bool> timelineStarted{false};
        std::thread camera([&] {
            feedPictures(feed, cameras, scene, int64_t{seconds} * benchFps, timelineStarted);
            delivered = true;
        });
        while (!delivered) {
            if (!timelineStarted && recorder.elapsedSeconds() > 0)
                timelineStarted = true;
            UiThread::runPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        camera.join();
        recorder.stop();
        while (files.empty()) {
            UiThread::runPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        figures.cpuSeconds = bench::cpuSeconds(RUSAGE_SELF) - before;
        figures.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        std::filesystem::remove_all(folder);
    }
    UiThread::shutdown();
    for (const RecordingFileInfo& file : files) {
        figures.slots += file.framesWritten;
        figures.repeated += file.framesRepeated;
        figures.late += file.framesLate;
        figures.dropped += file.framesQueueDropped + file.writerDroppedFrames;
        if (!file.error.empty())
            figures.cpuSeconds = -1;
    }
    return figures;
}

struct AnchorFigures {
    double cpuSeconds = -1;
    double wallSeconds = 0;
};

void reportSession(benchmark::State& state, const SessionFigures& figures, const AnchorFigures& ffmpeg)
{
    if (figures.cpuSeconds < 0 || ffmpeg.cpuSeconds < 0) {
        state.SkipWithError("the recording could not be made");
        return;
    }
    state.SetIterationTime(figures.cpuSeconds);
    state.counters["cpu_s"] = figures.cpuSeconds;
    state.counters["wall_s"] = figures.wallSeconds;
    state.counters["ffmpeg_cpu_s"] = ffmpeg.cpuSeconds;
    state.counters["ffmpeg_wall_s"] = ffmpeg.wallSeconds;
    state.counters["ratio"] = figures.cpuSeconds / ffmpeg.cpuSeconds;
    state.counters["slots"] = static_cast<double>(figures.slots);
    state.counters["repeated"] = static_cast<double>(figures.repeated);
    state.counters["late"] = static_cast<double>(figures.late);
    state.counters["dropped"] = static_cast<double>(figures.dropped);
    state.counters["load_1min"] = bench::loadAverage();
}

constexpr int sessionSeconds = 60;
const std::vector<std::string> sessionSound = {"-f", "lavfi", "-i",
                                               "sine=frequency=1000:sample_rate=48000:duration=" +
                                                   std::to_string(sessionSeconds),
                                               "-ac", "2", "-c:a", "aac", "-b:a", "192k"};

// The three streams through the ffmpeg command, one after another, as fast as it goes; its CPU
// and wall seconds in all.
AnchorFigures ffmpegSession(std::vector<std::string> videoArguments, const char* rawFormat, const PannedScene& scene,
                            const std::string& file)
{
    std::vector<std::string> arguments = sessionSound;
    arguments.insert(arguments.end(), videoArguments.begin(), videoArguments.end());
    AnchorFigures figures;
    double cpu = 0;
    const auto wallBefore = std::chrono::steady_clock::now();
    for (int stream = 0; stream < 3; ++stream) {
        const double perFrame = ffmpegCpuPerFrame(arguments, rawFormat, scene, sessionSeconds * benchFps, file);
        if (perFrame < 0)
            return figures;
        cpu += perFrame * sessionSeconds * benchFps;
    }
    figures.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    figures.cpuSeconds = cpu;
    return figures;
}

void BM_RecordingSessionH264AgainstFfmpeg(benchmark::State& state)
{
    const PannedScene scene(PixelFormat::nv12, 30);
    for (auto _ : state) {
        const SessionFigures figures = recordSession(RecordingFormat::h264, scene, sessionSeconds);
        const AnchorFigures ffmpeg = ffmpegSession({"-c:v", "libx264", "-preset", "veryfast", "-profile:v", "high", "-b:v",
                                                h264Bitrate, "-g", std::to_string(benchFps), "-color_primaries", "bt709",
                                                "-color_trc", "bt709", "-colorspace", "bt709", "-color_range", "tv",
                                                "-movflags", "+frag_keyframe+delay_moov+default_base_moof", "-f", "mp4"},
                                               "nv12", scene, "session-h264.mp4");
        reportSession(state, figures, ffmpeg);
    }
}
BENCHMARK(BM_RecordingSessionH264AgainstFfmpeg)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kSecond);

void BM_RecordingSessionProResHqAgainstFfmpeg(benchmark::State& state)
{
    const PannedScene scene(PixelFormat::bgra, 10);
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    for (auto _ : state) {
        const SessionFigures figures = recordSession(RecordingFormat::proResHQ, scene, sessionSeconds);
        const AnchorFigures ffmpeg = ffmpegSession(
            {"-c:v", "prores_aw", "-profile:v", "3", "-vendor", "apl0", "-pix_fmt", "yuv422p10le", "-threads",
             std::to_string(threads), "-c:a", "pcm_f32le", "-movflags", "+write_colr", "-f", "mov"},
            "bgra", scene, "session-prores.mov");
        reportSession(state, figures, ffmpeg);
    }
}
BENCHMARK(BM_RecordingSessionProResHqAgainstFfmpeg)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace korvo::recording_bench
