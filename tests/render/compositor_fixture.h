#pragma once
// A test that plays the render thread of an OutputCompositor: it holds the Gpu's lock for its
// whole body, builds snapshots of small synthetic inputs (stills and sources the test feeds) and
// renders one content per frame into pictures it can probe and keep as PNG files.

#include "core/gpu.h"
#include "inputs/input.h"
#include "inputs/io/bgra_image.h"
#include "inputs/video_source.h"
#include "mixer/mixer_snapshot.h"
#include "render/output_compositor.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace korvo::test {

// An input whose newest frame the test sets (none: it has no picture yet).
class FedInput : public Input, public IVideoSource {
public:
    explicit FedInput(std::string displayName) : Input(std::move(displayName)) {}
    InputKind kind() const override { return InputKind::captureDevice; }
    IVideoSource* videoSource() override { return this; }
    SourceDescriptor descriptor() const override { return {}; }
    std::shared_ptr<const VideoFrame> latestFrame() override
    {
        std::lock_guard lock(mutex_);
        return frame_;
    }
    void publish(std::shared_ptr<const VideoFrame> frame)
    {
        std::lock_guard lock(mutex_);
        frame_ = std::move(frame);
    }
    // The size of the newest frame.
    void videoSize(int& width, int& height) const override
    {
        std::lock_guard lock(mutex_);
        if (frame_) {
            width = frame_->width;
            height = frame_->height;
        }
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const VideoFrame> frame_;
};

// A premultiplied BGRA picture in memory, filled by the test.
io::BgraImage solidImage(int width, int height, uint32_t rgb, uint8_t alpha = 255);

// An RGB colour as B G R A bytes of a premultiplied picture.
std::array<uint8_t, 4> bgraOf(uint32_t rgb, uint8_t alpha = 255);

// A BGRA frame in memory holding the picture (which it keeps alive).
std::shared_ptr<const VideoFrame> memoryFrame(io::BgraImage image, int64_t sequence = 1);

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bgra; // rows top first, premultiplied

    // R, G, B, A of a pixel, 0..255.
    std::array<int, 4> at(int x, int y) const;
};

// Each channel of a pixel within `tolerance` codes of R, G, B, A.
::testing::AssertionResult pixelNear(const Picture& picture, int x, int y, std::array<int, 4> rgba, int tolerance = 2);

class CompositorTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A tile input showing the picture (with its texture on the graphics card, as stills have).
    Uuid addStill(MixerSnapshot& snapshot, io::BgraImage image, const std::string& name = "Still");
    // A tile input whose frames the test publishes.
    std::shared_ptr<FedInput> addFed(MixerSnapshot& snapshot, const std::string& name = "Fed");

    // Renders the content in a frame of its own; info receives what renderContent returned.
    Picture render(const MixerSnapshot& snapshot, const OutputContent& content, int width, int height,
                   RenderedContent* info = nullptr, double scale = 0);

    Gpu gpu;
    std::unique_ptr<OutputCompositor> compositor;

private:
    std::unique_lock<GpuContextLock> lock_;
};

} // namespace korvo::test
