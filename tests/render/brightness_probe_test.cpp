// The sync test's flash detector on inputs whose frames are only on the graphics card: measured
// by the render thread while asked, the answer arriving a couple of frames later; probes that are
// no longer asked for, or whose input left the show, are dropped, and the render thread never
// holds an input of its own.

#include "core/monotonic_clock.h"
#include "compositor_fixture.h"
#include "inputs/frame_textures.h"
#include "support/poll_until.h"

#include <chrono>
#include <functional>
#include <utility>

namespace korvo::test {
namespace {

class BrightnessProbeTest : public CompositorTest {
protected:
    // A frame whose picture is only on the graphics card.
    std::shared_ptr<const VideoFrame> cardFrame(PixelFormat format, std::vector<uint8_t> bytes, int width, int height)
    {
        auto textures = FrameTextures::create(gpu, width, height, format);
        const int stride = format == PixelFormat::bgra ? width * 4 : width;
        const FramePlane planes[2] = {{bytes.data(), stride}, {}};
        EXPECT_TRUE(textures && textures->upload(planes));
        auto frame = std::make_shared<VideoFrame>();
        frame->width = width;
        frame->height = height;
        frame->format = format;
        frame->sequence = 1;
        frame->timestamp = MonotonicClock::ticks();
        frame->texture = std::move(textures);
        return frame;
    }

    // A show holding the input.
    static std::shared_ptr<const MixerSnapshot> showOf(const std::shared_ptr<Input>& input)
    {
        auto show = std::make_shared<MixerSnapshot>();
        show->inputs.push_back({input, input->id, InputKind::captureDevice});
        return show;
    }

    // Renders frames of a show holding the input until its brightness is known.
    std::optional<double> measure(const std::shared_ptr<Input>& input)
    {
        std::optional<double> value;
        pollUntil([&] {
            compositor->beginFrame(showOf(input), 0);
            compositor->endFrame();
            value = compositor->inputBrightness(*input);
            return value.has_value();
        });
        return value;
    }
};

struct CardCase {
    const char* name;
    PixelFormat format;
    uint8_t value; // every byte of a BGRA frame, or the luma of an NV12 frame with neutral chroma
    double expected;
};

TEST_F(BrightnessProbeTest, FramesOnTheCardAreMeasuredByTheRenderThread)
{
    const CardCase cases[] = {
        {"white", PixelFormat::bgra, 255, 1.0},
        {"black", PixelFormat::bgra, 0, 0.0},
        {"NV12 Y 16", PixelFormat::nv12, 16, 0.0},
        {"NV12 Y 235", PixelFormat::nv12, 235, 1.0},
    };
    for (const CardCase& c : cases) {
        const int width = 64, height = 36;
        std::vector<uint8_t> bytes;
        if (c.format == PixelFormat::bgra) {
            bytes.assign(static_cast<size_t>(width) * height * 4, c.value);
        } else {
            bytes.assign(static_cast<size_t>(width) * height, c.value);
            bytes.resize(bytes.size() * 3 / 2, 128);
        }
        auto camera = std::make_shared<FedInput>("Camera");
        camera->publish(cardFrame(c.format, std::move(bytes), width, height));
        EXPECT_FALSE(compositor->inputBrightness(*camera)) << c.name << ": nothing before the first read-back";
        EXPECT_TRUE(compositor->hasBrightnessProbes()) << c.name;
        const std::optional<double> value = measure(camera);
        ASSERT_TRUE(value) << c.name;
        EXPECT_NEAR(*value, c.expected, 1.0 / 255) << c.name;
    }
}

TEST_F(BrightnessProbeTest, FramesInMemoryAnswerAtOnce)
{
    auto camera = std::make_shared<FedInput>("Camera");
    EXPECT_FALSE(compositor->inputBrightness(*camera)) << "no frame yet";
    camera->publish(memoryFrame(solidImage(16, 9, 0xFFFFFF)));
    EXPECT_EQ(compositor->inputBrightness(*camera), 1.0);
    EXPECT_FALSE(compositor->hasBrightnessProbes()) << "no read-back needed";
}

TEST_F(BrightnessProbeTest, ProbesLiveWhileAsked)
{
    auto camera = std::make_shared<FedInput>("Camera");
    camera->publish(cardFrame(PixelFormat::bgra, std::vector<uint8_t>(16 * 9 * 4, 255), 16, 9));
    ASSERT_TRUE(measure(camera));
    const auto lastAsked = std::chrono::steady_clock::now();

    // Not asked any more: the probe goes two seconds later.
    EXPECT_TRUE(pollUntil([&] {
        compositor->beginFrame(showOf(camera), 0);
        compositor->endFrame();
        return !compositor->hasBrightnessProbes();
    }));
    EXPECT_GE(std::chrono::steady_clock::now() - lastAsked, std::chrono::duration<double>(OutputCompositor::probeLifetime));
    EXPECT_FALSE(compositor->inputBrightness(*camera)) << "made anew, it answers nothing until measured again";
    EXPECT_TRUE(compositor->hasBrightnessProbes());

    // An input that leaves the show takes its probe with it at the next frame.
    compositor->beginFrame(std::make_shared<const MixerSnapshot>(), 0);
    compositor->endFrame();
    EXPECT_FALSE(compositor->hasBrightnessProbes());
}

// An input whose last holder lets go of it while the render thread is running its probe; it
// notes whether it ended inside that frame.
class LeavingInput final : public FedInput {
public:
    LeavingInput(bool& endedInFrame, const bool& inFrame)
        : FedInput("Camera"), endedInFrame_(endedInFrame), inFrame_(inFrame)
    {
    }
    ~LeavingInput() override { endedInFrame_ = inFrame_; }
    IVideoSource* videoSource() override
    {
        if (inFrame_ && onTouch)
            std::exchange(onTouch, {})();
        return FedInput::videoSource();
    }
    std::function<void()> onTouch; // run once, the first time the frame touches the input

private:
    bool& endedInFrame_;
    const bool& inFrame_;
};

// The show let go of the input and the UI drops its last reference while a frame runs: the input
// must not end inside the frame, on the render thread with the GPU lock held.
TEST_F(BrightnessProbeTest, AnInputLetGoOfDuringAFrameDoesNotEndInIt)
{
    bool endedInFrame = false;
    bool inFrame = false;
    auto camera = std::make_shared<LeavingInput>(endedInFrame, inFrame);
    camera->publish(cardFrame(PixelFormat::bgra, std::vector<uint8_t>(16 * 9 * 4, 255), 16, 9));
    ASSERT_TRUE(measure(camera));
    camera->onTouch = [&] { camera.reset(); };

    inFrame = true;
    compositor->beginFrame(std::make_shared<const MixerSnapshot>(), 0);
    compositor->endFrame();
    inFrame = false;
    camera.reset(); // the UI lets go after the frame, unless the frame touched the input first
    EXPECT_FALSE(endedInFrame);
    EXPECT_FALSE(compositor->hasBrightnessProbes());
}

} // namespace
} // namespace korvo::test
