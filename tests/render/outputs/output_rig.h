#pragma once
// An output manager running for real on Mesa's software OpenGL: its render thread, taps and
// senders, fed snapshots the test builds (inputs it feeds by hand or stills) and fake senders
// that note what reaches them.

#include "app/gpu.h"
#include "mixer/mixer_snapshot.h"
#include "render/output_compositor.h"
#include "render/outputs/output_manager.h"
#include "render/outputs/output_sender.h"

#include "../compositor_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace korvo::test {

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

    bool sendVideo(ReadbackHold picture, int rateNum, int rateDen) override;
    void sendAudio(const float* planar, int frames, int channels, int sampleRate) override;

    std::vector<Picture> pictures() const;
    std::vector<int> audioBlocks() const;

    std::atomic<bool> refuse{false}; // answer every picture with a failure

private:
    mutable std::mutex mutex_;
    std::vector<Picture> pictures_;
    std::vector<int> audioBlocks_;
};

class FakeSenderFactory final : public ISenderFactory {
public:
    bool available(SenderKind) override { return true; }
    bool compressedAvailable() override { return false; }
    std::shared_ptr<IOutputSender> create(SenderKind kind, int output, const std::string& name,
                                          OutputProbe& probe) override;

    // The newest sender made for the output and kind; null before.
    std::shared_ptr<FakeSender> sender(int output, SenderKind kind) const;
    int created() const;

private:
    mutable std::mutex mutex_;
    std::map<std::pair<int, SenderKind>, std::shared_ptr<FakeSender>> senders_;
    int created_ = 0;
};

class OutputRig : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Publishes the snapshot to the render thread (with a fresh version) and wakes it.
    void publish(MixerSnapshot snapshot);
    // A tile input of the snapshot whose frames the test publishes.
    std::shared_ptr<FedInput> addFed(MixerSnapshot& snapshot, const std::string& name = "Fed");
    // Publishes a solid frame of that colour on the input and wakes the render thread.
    void feed(FedInput& input, uint32_t rgb, int width = 320, int height = 180);

    Gpu gpu;
    std::unique_ptr<OutputCompositor> compositor;
    std::unique_ptr<OutputManager> outputs;
    FakeSenderFactory senders;

private:
    std::mutex snapshotMutex_;
    std::shared_ptr<const MixerSnapshot> snapshot_;
    uint64_t version_ = 0;
    int64_t sequence_ = 0;
};

// Spacing in milliseconds between consecutive times (ticks).
std::vector<double> spacingMs(const std::vector<int64_t>& times);

} // namespace korvo::test
