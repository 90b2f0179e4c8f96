// The output manager's render thread at 1080p60 on the software renderer:
// - cut latency: from MixerState::cut on the UI thread to the first Program frame showing the
//   new source out of a frame tap, against the same path for a new frame of the source already
//   on Program (the anchor); the goal is one frame period + 2 ms;
// - pacing: the spacing of a Program tap's frames over a run of `seconds` (Arg 0; pick a run
//   with --benchmark_filter, e.g. "Pacing/seconds:60/pips:2"), its standard deviation and the
//   ticks dropped, with two picture-in-picture windows against none (the anchor);
// - switching a sender off: output 1's longest frame spacing while output 2's NDI is switched off
//   and on every second, against the same output's longest spacing without the switching (the
//   anchor), in the same run; the goal is within 1.5x. Five repetitions (read the medians), each
//   with the whole process's CPU and wall time of both phases and whether 60 fps was held.

#include "cpu_seconds.h"
#include "core/gpu.h"
#include "core/monotonic_clock.h"
#include "core/ui_thread.h"
#include "inputs/frame_arrival.h"
#include "inputs/input.h"
#include "inputs/video_source.h"
#include "mixer/mixer_state.h"
#include "render/output_compositor.h"
#include "render/outputs/output_manager.h"
#include "render/outputs/output_sender.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

namespace korvo::output_bench {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr double kPeriodMs = 1000.0 / 60.0;

// A camera whose frames the benchmark publishes: one solid 1080p BGRA picture in memory.
class BenchCamera final : public Input, public IVideoSource {
public:
    explicit BenchCamera(std::string displayName) : Input(std::move(displayName)) {}
    InputKind kind() const override { return InputKind::captureDevice; }
    IVideoSource* videoSource() override { return this; }
    SourceDescriptor descriptor() const override { return {}; }
    std::shared_ptr<const VideoFrame> latestFrame() override
    {
        std::lock_guard lock(mutex_);
        return frame_;
    }

    // A solid picture's pixels, made ahead of showing them.
    static std::shared_ptr<const std::vector<uint8_t>> solid(uint8_t red, uint8_t green, uint8_t blue)
    {
        auto pixels = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(kWidth) * kHeight * 4);
        for (size_t i = 0; i < pixels->size(); i += 4) {
            (*pixels)[i] = blue;
            (*pixels)[i + 1] = green;
            (*pixels)[i + 2] = red;
            (*pixels)[i + 3] = 255;
        }
        return pixels;
    }

    // Publishes the pixels as the camera's new frame.
    void show(std::shared_ptr<const std::vector<uint8_t>> pixels)
    {
        auto frame = std::make_shared<VideoFrame>();
        frame->width = kWidth;
        frame->height = kHeight;
        frame->sequence = ++sequence_;
        frame->timestamp = MonotonicClock::ticks();
        frame->planes[0] = {pixels->data(), kWidth * 4};
        frame->owner = std::move(pixels);
        {
            std::lock_guard lock(mutex_);
            frame_ = std::move(frame);
        }
        signalFrameArrived();
    }

private:
    std::mutex mutex_;
    std::shared_ptr<const VideoFrame> frame_;
    int64_t sequence_ = 0;
};

// The mixer with two cameras, its snapshots shown at 60 fps, and the outputs running.
class Show {
public:
    // With `senders`, the numbered outputs send through them.
    explicit Show(benchmark::State& state, ISenderFactory* senders = nullptr) : mixer_(nullptr)
    {
        UiThread::attach();
        if (!gpu_.initialize()) {
            state.SkipWithError("no OpenGL");
            return;
        }
        compositor_ = std::make_unique<OutputCompositor>(&gpu_);
        outputs_ = std::make_unique<OutputManager>(&gpu_, compositor_.get());
        red->show(BenchCamera::solid(255, 0, 0));
        blue->show(BenchCamera::solid(0, 0, 255));
        mixer_.addInput(red);
        mixer_.addInput(blue);
        mixer_.setProgram(red->id);
        mixer_.setPreview(blue->id);
        outputs_->attachMixer(mixer_);
        // The mixer has no frame-rate setting yet: its snapshots are shown at 60 fps.
        outputs_->setSnapshotSource([this] {
            std::lock_guard lock(cacheMutex_);
            const auto published = mixer_.snapshot();
            if (published != source_) {
                auto at60 = std::make_shared<MixerSnapshot>(*published);
                at60->frameRate = FrameRate::p60;
                source_ = published;
                shown_ = std::move(at60);
            }
            return shown_;
        });
        outputs_->setLowLatency(false);
        outputs_->setSenderFactory(senders);
        std::string error;
        if (!outputs_->start(&error))
            state.SkipWithError(error.c_str());
    }

    ~Show()
    {
        outputs_.reset();
        mixer_.stopAllInputs();
        UiThread::shutdown();
    }

    MixerState& mixer() { return mixer_; }
    OutputManager& outputs() { return *outputs_; }
    bool running() const { return outputs_ && outputs_->isStarted(); }

    const std::shared_ptr<BenchCamera> red = std::make_shared<BenchCamera>("Red");
    const std::shared_ptr<BenchCamera> blue = std::make_shared<BenchCamera>("Blue");

private:
    Gpu gpu_;
    MixerState mixer_;
    std::unique_ptr<OutputCompositor> compositor_;
    std::unique_ptr<OutputManager> outputs_;
    std::mutex cacheMutex_;
    std::shared_ptr<const MixerSnapshot> source_;
    std::shared_ptr<const MixerSnapshot> shown_;
};

// Notes when the Program tap first shows a picture whose top-left pixel has the wanted red.
class ColourWatch {
public:
    void expect(uint8_t red)
    {
        std::lock_guard lock(mutex_);
        wanted_ = red;
        seenAt_ = 0;
    }
    void note(const OutputManager::TapFrame& frame)
    {
        if (!frame.data)
            return;
        const int64_t now = MonotonicClock::ticks();
        std::lock_guard lock(mutex_);
        if (seenAt_ == 0 && std::abs(int(frame.data[2]) - int(wanted_)) < 8) {
            seenAt_ = now;
            seen_.notify_all();
        }
    }
    // When it was seen; 0 when not within two seconds.
    int64_t wait()
    {
        std::unique_lock lock(mutex_);
        seen_.wait_for(lock, std::chrono::seconds(2), [&] { return seenAt_ != 0; });
        return seenAt_;
    }

private:
    std::mutex mutex_;
    std::condition_variable seen_;
    uint8_t wanted_ = 0;
    int64_t seenAt_ = 0;
};

void reportLatencies(benchmark::State& state, std::vector<double> latencies)
{
    if (latencies.empty())
        return;
    std::sort(latencies.begin(), latencies.end());
    state.counters["mean_ms"] = std::accumulate(latencies.begin(), latencies.end(), 0.0) /
                                static_cast<double>(latencies.size());
    state.counters["p95_ms"] = latencies[std::min(latencies.size() - 1, latencies.size() * 95 / 100)];
    state.counters["max_ms"] = latencies.back();
    state.counters["goal_ms"] = kPeriodMs + 2.0;
}

// One measured change per iteration, at a random phase of the frame clock.
template <typename Change>
void measureChanges(benchmark::State& state, Show& show, Change&& change)
{
    ColourWatch watch;
    OutputManager::TapRequest request;
    request.kind = TapKind::program;
    request.width = kWidth;
    request.height = kHeight;
    request.callback = [&](const OutputManager::TapFrame& frame) { watch.note(frame); };
    const uint64_t tap = show.outputs().addTap(std::move(request));
    // The tap's first picture (its read-back ring made, its passes built) comes before the clock:
    // a tap's start is no change's latency.
    watch.expect(255);
    if (watch.wait() == 0) {
        state.SkipWithError("the tap never showed Program");
        show.outputs().removeTap(tap);
        return;
    }
    std::mt19937 random(3);
    std::vector<double> latencies;
    bool redOnProgram = true;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::microseconds(20'000 + random() % 17'000));
        UiThread::runPending();
        redOnProgram = !redOnProgram;
        watch.expect(redOnProgram ? 255 : 0);
        const int64_t start = MonotonicClock::ticks();
        change(redOnProgram);
        const int64_t seen = watch.wait();
        if (seen == 0) {
            state.SkipWithError("the change never reached the tap");
            break;
        }
        const double seconds = MonotonicClock::ticksToSeconds(seen - start);
        state.SetIterationTime(seconds);
        latencies.push_back(seconds * 1000.0);
    }
    show.outputs().removeTap(tap);
    reportLatencies(state, std::move(latencies));
}

void BM_CutToProgramTap(benchmark::State& state)
{
    Show show(state);
    if (!show.running())
        return;
    measureChanges(state, show, [&](bool) { show.mixer().cut(); });
}
BENCHMARK(BM_CutToProgramTap)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);

// The anchor: the camera on Program changes its picture; no mixer change. Its pictures are made
// before the clock starts, as a camera's frame is whole when it arrives.
void BM_SourceFrameToProgramTap(benchmark::State& state)
{
    Show show(state);
    if (!show.running())
        return;
    const auto red = BenchCamera::solid(255, 0, 0);
    const auto black = BenchCamera::solid(0, 0, 0);
    measureChanges(state, show, [&](bool toRed) { show.red->show(toRed ? red : black); });
}
BENCHMARK(BM_SourceFrameToProgramTap)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);

void BM_ProgramTapPacing(benchmark::State& state)
{
    const auto seconds = static_cast<double>(state.range(0));
    const auto pips = static_cast<int>(state.range(1));
    Show show(state);
    if (!show.running())
        return;
    if (pips > 0) {
        PipSlots slots = defaultPictureInPictures();
        for (int i = 0; i < pips; ++i) {
            slots[static_cast<size_t>(i)].inputKey = i % 2 == 0 ? show.blue->id : show.red->id;
            slots[static_cast<size_t>(i)].isEnabled = true;
        }
        show.mixer().setPictureInPictures(slots);
    }
    std::mutex mutex;
    std::vector<std::pair<int64_t, int64_t>> arrivals; // (ticks, tick index)
    for (auto _ : state) {
        arrivals.clear();
        OutputManager::TapRequest request;
        request.kind = TapKind::program;
        request.width = kWidth;
        request.height = kHeight;
        request.nv12 = true;
        request.callback = [&](const OutputManager::TapFrame& frame) {
            const int64_t now = MonotonicClock::ticks();
            std::lock_guard lock(mutex);
            arrivals.emplace_back(now, frame.index);
        };
        const uint64_t tap = show.outputs().addTap(std::move(request));
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            UiThread::runPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        show.outputs().removeTap(tap);
    }
    // The first second warms the renderer up; the rest is measured.
    std::vector<double> spacing;
    int64_t dropped = 0;
    for (size_t i = 1; i < arrivals.size(); ++i) {
        if (arrivals[i].second < 60)
            continue;
        spacing.push_back(MonotonicClock::ticksToSeconds(arrivals[i].first - arrivals[i - 1].first) * 1000.0);
        dropped += arrivals[i].second - arrivals[i - 1].second - 1;
    }
    if (spacing.empty()) {
        state.SkipWithError("no frames");
        return;
    }
    const double mean = std::accumulate(spacing.begin(), spacing.end(), 0.0) / static_cast<double>(spacing.size());
    double variance = 0;
    for (double gap : spacing)
        variance += (gap - mean) * (gap - mean);
    state.counters["frames"] = static_cast<double>(spacing.size());
    state.counters["mean_ms"] = mean;
    state.counters["stddev_ms"] = std::sqrt(variance / static_cast<double>(spacing.size()));
    state.counters["max_ms"] = *std::max_element(spacing.begin(), spacing.end());
    state.counters["dropped"] = static_cast<double>(dropped);
}
BENCHMARK(BM_ProgramTapPacing)
    ->ArgNames({"seconds", "pips"})
    ->Args({10, 0})
    ->Args({10, 2})
    ->Args({60, 2})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// A network sender as costly to make and drop as a real one: making it sets up the runtime's
// sender, dropping it joins its send threads once the runtime has let go of its last frame. The
// one of output 1 notes when each picture reaches it.
class BenchSender final : public IOutputSender {
public:
    static constexpr auto kSetUp = std::chrono::milliseconds(50);
    static constexpr auto kStop = std::chrono::milliseconds(100);

    explicit BenchSender(std::function<void()> picture) : picture_(std::move(picture)) { std::this_thread::sleep_for(kSetUp); }
    ~BenchSender() override { std::this_thread::sleep_for(kStop); }

    bool sendVideo(ReadbackHold, int, int) override
    {
        if (picture_)
            picture_();
        return true;
    }
    void sendAudio(const float*, int, int, int) override {}

private:
    std::function<void()> picture_;
};

class BenchSenderFactory final : public ISenderFactory {
public:
    bool available(SenderKind kind) override { return kind == SenderKind::ndi; }
    bool compressedAvailable() override { return false; }
    std::shared_ptr<IOutputSender> create(SenderKind, int output, const std::string&, OutputProbe&) override
    {
        if (output != 1)
            return std::make_shared<BenchSender>(nullptr);
        return std::make_shared<BenchSender>([this] {
            const int64_t now = MonotonicClock::ticks();
            std::lock_guard lock(mutex_);
            arrivals_.push_back(now);
        });
    }

    // What output 1 received over one phase of the run.
    struct Phase {
        double longestMs = 0;
        size_t frames = 0;
        double wallSeconds = 0;
        double cpuSeconds = 0; // the whole process's
        // At least 98% of 60 fps arrived (a frame may fall either side of the phase's ends).
        bool held60() const { return static_cast<double>(frames) >= 0.98 * 60.0 * wallSeconds; }
    };

    // Output 1's frames from now over `seconds`, running the UI thread and calling `each` once a
    // second.
    template <typename Each>
    Phase measure(double seconds, Each&& each)
    {
        {
            std::lock_guard lock(mutex_);
            arrivals_.clear();
        }
        const double cpuBefore = bench::cpuSeconds(RUSAGE_SELF);
        const auto start = std::chrono::steady_clock::now();
        auto nextSecond = start + std::chrono::seconds(1);
        int second = 0;
        while (std::chrono::steady_clock::now() < start + std::chrono::duration<double>(seconds)) {
            UiThread::runPending();
            if (std::chrono::steady_clock::now() >= nextSecond) {
                each(++second);
                nextSecond += std::chrono::seconds(1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        Phase phase;
        phase.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        phase.cpuSeconds = bench::cpuSeconds(RUSAGE_SELF) - cpuBefore;
        std::lock_guard lock(mutex_);
        for (size_t i = 1; i < arrivals_.size(); ++i)
            phase.longestMs =
                std::max(phase.longestMs, MonotonicClock::ticksToSeconds(arrivals_[i] - arrivals_[i - 1]) * 1000.0);
        phase.frames = arrivals_.size();
        return phase;
    }

private:
    std::mutex mutex_;
    std::vector<int64_t> arrivals_;
};

// Two outputs send NDI at 1080p60 on the fixed clock. Output 1's frames over `seconds` (Arg 0)
// without any switching (the anchor), then while output 2's NDI goes off and on again every
// second. Counters per phase: the longest spacing, frames per second, the whole process's CPU
// seconds per wall second, and "held_60fps" (1 when both phases kept 60 fps).
void BM_SenderSwitchOffSpacing(benchmark::State& state)
{
    const auto seconds = static_cast<double>(state.range(0));
    BenchSenderFactory senders;
    Show show(state, &senders);
    if (!show.running())
        return;
    BenchSenderFactory::Phase anchor;
    BenchSenderFactory::Phase switching;
    // Every other repetition measures the switching first, so that a drift in the machine's load
    // favours neither phase.
    static int repetition = 0;
    const bool anchorFirst = repetition++ % 2 == 0;
    const auto bothOn = [&] {
        show.mixer().setOutputNdiEnabled(1, true);
        show.mixer().setOutputNdiEnabled(2, true);
        senders.measure(2.0, [](int) {}); // the senders come up and the renderer warms up
    };
    for (auto _ : state) {
        bothOn();
        if (anchorFirst)
            anchor = senders.measure(seconds, [](int) {});
        switching = senders.measure(seconds, [&](int second) {
            show.mixer().setOutputNdiEnabled(2, second % 2 == 0);
        });
        if (!anchorFirst) {
            bothOn();
            anchor = senders.measure(seconds, [](int) {});
        }
    }
    if (anchor.frames < 2 || switching.frames < 2) {
        state.SkipWithError("no frames");
        return;
    }
    state.counters["anchor_max_ms"] = anchor.longestMs;
    state.counters["switching_max_ms"] = switching.longestMs;
    state.counters["ratio"] = switching.longestMs / anchor.longestMs;
    state.counters["anchor_fps"] = static_cast<double>(anchor.frames) / anchor.wallSeconds;
    state.counters["switching_fps"] = static_cast<double>(switching.frames) / switching.wallSeconds;
    state.counters["anchor_cpu"] = anchor.cpuSeconds / anchor.wallSeconds;
    state.counters["switching_cpu"] = switching.cpuSeconds / switching.wallSeconds;
    state.counters["held_60fps"] = anchor.held60() && switching.held60() ? 1 : 0;
}
BENCHMARK(BM_SenderSwitchOffSpacing)
    ->ArgName("seconds")
    ->Arg(10)
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kSecond);

} // namespace korvo::output_bench
