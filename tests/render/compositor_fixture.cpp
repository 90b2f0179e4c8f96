#include "compositor_fixture.h"

#include "core/monotonic_clock.h"
#include "inputs/still_image_input.h"
#include "render/render_target.h"
#include "render_fixture.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdlib>

namespace korvo::test {

std::array<uint8_t, 4> bgraOf(uint32_t rgb, uint8_t alpha)
{
    const auto channel = [&](int shift) {
        return static_cast<uint8_t>((((rgb >> shift) & 0xFF) * alpha + 127) / 255);
    };
    return {channel(0), channel(8), channel(16), alpha};
}

io::BgraImage solidImage(int width, int height, uint32_t rgb, uint8_t alpha)
{
    io::BgraImage image{width, height, alpha < 255, {}};
    const auto pixel = bgraOf(rgb, alpha);
    for (int i = 0; i < width * height; ++i)
        image.pixels.insert(image.pixels.end(), pixel.begin(), pixel.end());
    return image;
}

std::shared_ptr<const VideoFrame> memoryFrame(io::BgraImage image, int64_t sequence)
{
    auto pixels = std::make_shared<const io::BgraImage>(std::move(image));
    auto frame = std::make_shared<VideoFrame>();
    frame->width = pixels->width;
    frame->height = pixels->height;
    frame->hasAlpha = pixels->hasAlpha;
    frame->premultiplied = true;
    frame->sequence = sequence;
    frame->timestamp = MonotonicClock::ticks();
    frame->planes[0] = {pixels->pixels.data(), static_cast<int>(pixels->stride())};
    frame->owner = pixels;
    return frame;
}

std::array<int, 4> Picture::at(int x, int y) const
{
    const size_t i = (static_cast<size_t>(y) * width + x) * 4;
    return {bgra[i + 2], bgra[i + 1], bgra[i], bgra[i + 3]};
}

::testing::AssertionResult pixelNear(const Picture& picture, int x, int y, std::array<int, 4> rgba, int tolerance)
{
    const std::array<int, 4> actual = picture.at(x, y);
    for (size_t c = 0; c < 4; ++c) {
        if (std::abs(actual[c] - rgba[c]) > tolerance)
            return ::testing::AssertionFailure()
                   << fmt::format("pixel ({}, {}) is {} instead of {}", x, y, fmt::join(actual, " "), fmt::join(rgba, " "));
    }
    return ::testing::AssertionSuccess();
}

void CompositorTest::SetUp()
{
    ASSERT_TRUE(gpu.initialize()) << gpu.error();
    lock_ = std::unique_lock(gpu.contextLock);
    compositor = std::make_unique<OutputCompositor>(&gpu);
    std::string error;
    ASSERT_TRUE(compositor->initialize(error)) << error;
}

void CompositorTest::TearDown()
{
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    compositor.reset();
    lock_.unlock();
}

Uuid CompositorTest::addStill(MixerSnapshot& snapshot, io::BgraImage image, const std::string& name)
{
    auto still = StillImageInput::create(&gpu, name, std::move(image), std::nullopt, std::nullopt);
    snapshot.inputs.push_back({still, still->id, InputKind::stillImage});
    return still->id;
}

std::shared_ptr<FedInput> CompositorTest::addFed(MixerSnapshot& snapshot, const std::string& name)
{
    auto input = std::make_shared<FedInput>(name);
    snapshot.inputs.push_back({input, input->id, InputKind::captureDevice});
    return input;
}

Picture CompositorTest::render(const MixerSnapshot& snapshot, const OutputContent& content, int width, int height,
                               RenderedContent* info, double scale)
{
    compositor->beginFrame(std::make_shared<const MixerSnapshot>(snapshot), MonotonicClock::ticks());
    const RenderedContent result = compositor->renderContent(content, width, height, scale);
    Picture picture{width, height, {}};
    if (result.renderTarget)
        picture.bgra = readTarget(*result.renderTarget);
    compositor->endFrame();
    if (info)
        *info = result;
    return picture;
}

} // namespace korvo::test
