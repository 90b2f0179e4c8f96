// The recording writers' CPU per frame at 1080p30 against the ffmpeg command encoding the same
// pictures with the same encoder settings: the H.264 writer against libx264, and ProRes 422 HQ with
// prores_aw and with prores_ks. Both sides get the pictures the recording feed would hand over
// (NV12 for MP4, BGRA for ProRes), without sound. Counters: "cpu_ms_per_frame" (all threads).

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

// CPU seconds per frame of a writer recording `frames` pictures, the pictures' making excluded.
double writerCpuPerFrame(ChannelWriter& writer, RecordingFormat format, const PannedScene& scene, int frames,
                         const std::string& file)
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
    const double before = bench::cpuSeconds(RUSAGE_SELF);
    if (!writer.open(config))
        return -1;
    for (int n = 0; n < frames; ++n) {
        const VideoFrame frame = scene.frame(n);
        writer.writeVideo(&frame, n);
    }
    writer.finish();
    const double used = bench::cpuSeconds(RUSAGE_SELF) - before;
    std::filesystem::remove(config.path);
    return used / frames;
}

// CPU seconds per frame of the ffmpeg command reading the same pictures raw from a pipe.
double ffmpegCpuPerFrame(const std::vector<std::string>& encoderArguments, const char* rawFormat,
                         const PannedScene& scene, int frames, const std::string& file)
{
    const std::filesystem::path output = benchOutput(file);
    std::filesystem::remove(output);
    std::vector<std::string> arguments = encoderArguments;
    arguments.push_back(output.string());
    const double used = bench::ffmpegPipeCpuPerFrame(arguments, rawFormat, scene, frames);
    std::filesystem::remove(output);
    return used;
}

void report(benchmark::State& state, double cpuPerFrame)
{
    bench::reportCpuPerFrame(state, cpuPerFrame, "the recording could not be made");
}

constexpr int h264Frames = 150;
const std::string h264Bitrate =
    std::to_string(recordingDefaultBitrate(benchWidth, benchHeight, RecordingQuality::standard));

void BM_H264WriterCpuPerFrame(benchmark::State& state)
{
    const PannedScene scene(PixelFormat::nv12, 30);
    Mp4Encoders softwareOnly;
    softwareOnly.hardwareH264.clear();
    for (auto _ : state) {
        auto writer = createMp4Writer(softwareOnly);
        report(state, writerCpuPerFrame(*writer, RecordingFormat::h264, scene, h264Frames, "h264.mp4"));
    }
}
BENCHMARK(BM_H264WriterCpuPerFrame)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_H264FfmpegCommandCpuPerFrame(benchmark::State& state)
{
    const PannedScene scene(PixelFormat::nv12, 30);
    for (auto _ : state)
        report(state, ffmpegCpuPerFrame({"-c:v", "libx264", "-preset", "veryfast", "-profile:v", "high", "-b:v",
                                         h264Bitrate, "-g", std::to_string(benchFps), "-color_primaries", "bt709",
                                         "-color_trc", "bt709", "-colorspace", "bt709", "-color_range", "tv", "-movflags",
                                         "+frag_keyframe+delay_moov+default_base_moof", "-f", "mp4"},
                                        "nv12", scene, h264Frames, "h264-ffmpeg.mp4"));
}
BENCHMARK(BM_H264FfmpegCommandCpuPerFrame)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

constexpr int proResFrames = 60;
const char* proResEncoderNames[] = {"prores_aw", "prores_ks"};

void BM_ProResHqWriterCpuPerFrame(benchmark::State& state)
{
    const PannedScene scene(PixelFormat::bgra, 10);
    const std::string encoder = proResEncoderNames[state.range(0)];
    state.SetLabel(encoder);
    for (auto _ : state) {
        auto writer = createProResWriter({encoder});
        report(state, writerCpuPerFrame(*writer, RecordingFormat::proResHQ, scene, proResFrames, "prores.mov"));
    }
}
BENCHMARK(BM_ProResHqWriterCpuPerFrame)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ProResHqFfmpegCommandCpuPerFrame(benchmark::State& state)
{
    const PannedScene scene(PixelFormat::bgra, 10);
    const std::string encoder = proResEncoderNames[state.range(0)];
    state.SetLabel(encoder);
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    std::vector<std::string> arguments{"-c:v", encoder, "-profile:v", "3", "-vendor", "apl0", "-pix_fmt", "yuv422p10le",
                                       "-threads", std::to_string(threads), "-color_primaries", "bt709", "-color_trc",
                                       "bt709", "-colorspace", "bt709", "-color_range", "tv", "-movflags", "+write_colr",
                                       "-f", "mov"};
    for (auto _ : state)
        report(state, ffmpegCpuPerFrame(arguments, "bgra", scene, proResFrames, "prores-ffmpeg.mov"));
}
BENCHMARK(BM_ProResHqFfmpegCommandCpuPerFrame)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A UHD camera's ISO in ProRes: 2160p NV12 into 10-bit 4:2:2 as the writer converts it. A BT.601
// source costs the matrix pass on top of the scaler; the anchor is the same frame tagged BT.709,
// which needs none. Counters: "wall_ms_per_frame" and "cpu_ms_per_frame" (all threads), over
// every one of the frames.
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

void BM_UhdTo422p10Conversion(benchmark::State& state)
{
    const auto matrix = static_cast<ColorMatrix>(state.range(0));
    state.SetLabel(matrix == ColorMatrix::bt601 ? "BT.601 source (matrix pass)" : "BT.709 source (anchor)");
    const std::vector<uint8_t> bytes = uhdNv12Picture();
    VideoFrame frame;
    frame.width = uhdWidth;
    frame.height = uhdHeight;
    frame.format = PixelFormat::nv12;
    frame.matrix = matrix;
    frame.planes[0] = {bytes.data(), uhdWidth};
    frame.planes[1] = {bytes.data() + static_cast<size_t>(uhdWidth) * uhdHeight, uhdWidth};
    FrameConverter converter(uhdWidth, uhdHeight, AV_PIX_FMT_YUV422P10LE, 2);
    for (auto _ : state) {
        const double cpuBefore = bench::cpuSeconds(RUSAGE_SELF);
        const auto wallBefore = std::chrono::steady_clock::now();
        for (int n = 0; n < uhdFrames; ++n) {
            if (!converter.convert(&frame)) {
                state.SkipWithError(converter.lastError().c_str());
                return;
            }
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        const double cpu = bench::cpuSeconds(RUSAGE_SELF) - cpuBefore;
        state.SetIterationTime(wall / uhdFrames);
        state.counters["wall_ms_per_frame"] = wall / uhdFrames * 1000.0;
        state.counters["cpu_ms_per_frame"] = cpu / uhdFrames * 1000.0;
    }
}
BENCHMARK(BM_UhdTo422p10Conversion)
    ->Arg(static_cast<int>(ColorMatrix::bt709))
    ->Arg(static_cast<int>(ColorMatrix::bt601))
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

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
    double load[3] = {};
    if (::getloadavg(load, 3) > 0)
        state.counters["load_1min"] = load[0];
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
