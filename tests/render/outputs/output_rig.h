#pragma once
// An output manager running for real on Mesa's software OpenGL: its render thread, taps and
// senders, fed snapshots the test builds (inputs it feeds by hand or stills) and fake senders
// that note what reaches them.

#include "core/gpu.h"
#include "mixer/mixer_snapshot.h"
#include "render/output_compositor.h"
#include "render/outputs/output_manager.h"
#include "render/outputs/output_sender.h"
#include "render/outputs/video_feeds.h"

#include "../compositor_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace korvo::test {

// Claims about real time (spacing, rates, no tick missed) hold on a machine with time to spare:
// not under a sanitizer, which slows every thread several times over, nor while the machine runs
// more than it has cores for (the one-minute load average against the cores this process may run
// on, the count nproc prints and the test command waits on). Elsewhere the same paths are run for
// races and memory faults. Returns why the timing cannot be checked here, or nothing when it can.
// A test makes its timing checks last and skips them with GTEST_SKIP() and this reason, so that
// its other checks still count and ctest lists the test as not run.
std::optional<std::string> timingUnmeasurable();

// A sender that notes when each picture and sound block reached it, and lets go of the pictures
// at once.
class FakeSender final : public IOutputSender {
public:
    struct Picture {
        int64_t at = 0;        // when it arrived, MonotonicClock ticks
        int64_t frameTime = 0; // the time it stands for
        bool repeat = false;
        int width = 0;
        int height = 0;
        ReadbackFormat format = ReadbackFormat::bgra;
        std::vector<uint8_t> firstRow;
    };

    explicit FakeSender(std::function<void()> destroyed = {}) : destroyed_(std::move(destroyed)) {}
    ~FakeSender() override;

    bool sendVideo(ReadbackHold picture, int rateNum, int rateDen) override;
    void sendAudio(const float* planar, int frames, int channels, int sampleRate) override;

    std::vector<Picture> pictures() const;
    std::vector<int> audioBlocks() const;

    bool wantsNv12() const override { return nv12; }

    std::atomic<bool> refuseEveryOther{false}; // answer every second picture with a failure
    std::atomic<bool> nv12{false};
    // When set, each picture notes whether another thread could take this Gpu's lock meanwhile.
    std::atomic<Gpu*> lockProbe{nullptr};
    std::atomic<int> sentUnderLock{0};

private:
    std::function<void()> destroyed_;
    mutable std::mutex mutex_;
    std::vector<Picture> pictures_;
    int answered_ = 0;
    std::vector<int> audioBlocks_;
};

class FakeSenderFactory final : public ISenderFactory {
public:
    bool available(SenderKind) override { return true; }
    bool compressedAvailable() override { return false; }
    std::shared_ptr<IOutputSender> create(SenderKind kind, int output, const std::string& name,
                                          OutputProbe& probe) override;

    // The newest sender made for the output and kind while the output manager keeps it; null before.
    std::shared_ptr<FakeSender> sender(int output, SenderKind kind) const;
    std::atomic<bool> refuseEveryOther{false}; // for the senders made from now on
    std::atomic<bool> refuse{false};           // answer every request with no sender
    std::atomic<int> requests{0};              // senders asked for, made or refused

    // The names the senders were made with, in order.
    std::vector<std::string> names() const;
    // The threads senders were made and destroyed on, one name per sender.
    std::vector<std::string> madeOn() const;
    std::vector<std::string> destroyedOn() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> madeOn_;
    std::vector<std::string> destroyedOn_;
    std::map<std::pair<int, SenderKind>, std::weak_ptr<FakeSender>> senders_; // the manager owns them
    std::vector<std::string> names_;
};

class OutputRig : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Publishes the snapshot to the render thread (with a fresh version) and wakes it.
    void publish(MixerSnapshot snapshot);
    // A show whose Program is `camera`, fed a solid picture of that colour, published.
    void showCamera(uint32_t rgb, int width = 320, int height = 180);
    // Starts the outputs in that pacing mode, failing the test when they do not start.
    void startOutputs(bool lowLatency);
    // A tile input of the snapshot whose frames the test publishes.
    std::shared_ptr<FedInput> addFed(MixerSnapshot& snapshot, const std::string& name = "Fed");
    // Publishes a solid frame of that colour on the input and wakes the render thread.
    void feed(FedInput& input, uint32_t rgb, int width = 320, int height = 180);

    Gpu gpu;
    MixerSnapshot show;
    std::shared_ptr<FedInput> camera;
    std::unique_ptr<OutputCompositor> compositor;
    std::unique_ptr<OutputManager> outputs;
    FakeSenderFactory senders;

private:
    std::mutex snapshotMutex_;
    std::shared_ptr<const MixerSnapshot> snapshot_;
    uint64_t version_ = 0;
    int64_t sequence_ = 0;
};

// How long a test waits for a frame by default: only a hang takes that long. A loaded machine
// under a sanitizer has taken over 20 s for one picture of 4K's size on the software renderer,
// and the first pictures of a new size wait for their passes to be compiled.
inline constexpr std::chrono::minutes kFrameWait{2};

// Every frame a subscription received, kept with when it came.
class FrameLog {
public:
    struct Arrival {
        std::shared_ptr<const VideoFrame> frame; // null when none came
        int64_t frameTime = 0;
        std::chrono::steady_clock::time_point at; // on the test's own clock, as the callback ran
    };

    VideoFeedCallback callback()
    {
        return [this](std::shared_ptr<const VideoFrame> frame, int64_t frameTime) {
            const auto at = std::chrono::steady_clock::now();
            std::lock_guard lock(mutex_);
            frames_.push_back({std::move(frame), frameTime, at});
            arrived_.notify_all();
        };
    }
    bool waitFor(size_t count)
    {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, kFrameWait, [&] { return frames_.size() >= count; });
    }
    // Takes the oldest frame, waiting up to `patience` for one.
    Arrival take(std::chrono::milliseconds patience = kFrameWait)
    {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_for(lock, patience, [&] { return !frames_.empty(); }))
            return {};
        Arrival oldest = std::move(frames_.front());
        frames_.pop_front();
        return oldest;
    }
    std::pair<std::shared_ptr<const VideoFrame>, int64_t> last()
    {
        std::lock_guard lock(mutex_);
        return {frames_.back().frame, frames_.back().frameTime};
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        frames_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Arrival> frames_;
};

// The outputs running on the fixed clock with the camera, solid red, on Program.
class LiveOutputRig : public OutputRig {
protected:
    void SetUp() override;
};

// The name of the calling thread.
std::string currentThreadName();

// Whether another thread could take the Gpu's lock at this moment (the caller's own hold of the
// recursive lock would not show on its own thread).
bool anotherThreadCouldLock(Gpu& gpu);

// Spacing in milliseconds between consecutive times (ticks).
std::vector<double> spacingMs(const std::vector<int64_t>& times);

} // namespace korvo::test
