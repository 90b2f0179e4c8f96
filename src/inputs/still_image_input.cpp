#include "inputs/still_image_input.h"

#include "core/gpu.h"
#include "core/log.h"
#include "core/monotonic_clock.h"
#include "core/paths.h"
#include "inputs/frame_textures.h"

#include <utility>

namespace korvo {
namespace {

constexpr int colorCardWidth = 1920;
constexpr int colorCardHeight = 1080;
// The card's shape in the fewest whole pixels.
constexpr int colorCardPictureWidth = 16;
constexpr int colorCardPictureHeight = 9;

io::BgraImage solidPicture(int colour, int width, int height)
{
    io::BgraImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(image.stride() * static_cast<size_t>(image.height));
    const auto b = static_cast<uint8_t>(colour & 0xFF);
    const auto g = static_cast<uint8_t>((colour >> 8) & 0xFF);
    const auto r = static_cast<uint8_t>((colour >> 16) & 0xFF);
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i] = b;
        image.pixels[i + 1] = g;
        image.pixels[i + 2] = r;
        image.pixels[i + 3] = 255;
    }
    return image;
}

std::shared_ptr<const FrameTextures> makeTexture(Gpu* gpu, const VideoFrame& frame)
{
    if (!gpu || gpu->context() == EGL_NO_CONTEXT)
        return nullptr;
    auto textures = FrameTextures::create(*gpu, frame.width, frame.height, PixelFormat::bgra);
    if (!textures || !textures->upload(frame.planes))
        return nullptr;
    return textures;
}

} // namespace

StillImageInput::StillImageInput(Passkey, std::string displayName, std::shared_ptr<const io::BgraImage> image,
                                 std::optional<std::filesystem::path> filePath, std::optional<int> colour)
    : Input(std::move(displayName))
    , image_(std::move(image))
    , filePath_(std::move(filePath))
    , colour_(colour)
{
}

std::shared_ptr<StillImageInput> StillImageInput::create(Gpu* gpu, std::string name, io::BgraImage image,
                                                         std::optional<std::filesystem::path> filePath,
                                                         std::optional<int> colour)
{
    if (image.isEmpty())
        return nullptr;
    auto shared = std::make_shared<const io::BgraImage>(std::move(image));
    auto input = std::make_shared<StillImageInput>(Passkey{}, std::move(name), shared, std::move(filePath), colour);

    auto frame = std::make_shared<VideoFrame>();
    frame->width = shared->width;
    frame->height = shared->height;
    frame->format = PixelFormat::bgra;
    frame->hasAlpha = shared->hasAlpha;
    frame->premultiplied = true;
    frame->timestamp = MonotonicClock::ticks();
    frame->planes[0] = {shared->pixels.data(), static_cast<int>(shared->stride())};
    frame->owner = shared;
    frame->sequence = 1;
    frame->texture = makeTexture(gpu, *frame);
    if (gpu && gpu->context() != EGL_NO_CONTEXT && !frame->texture)
        log("still", "Texture creation failed for '{}' ({}x{})", input->name, frame->width, frame->height);
    // A still never changes, so it publishes once and wakes no one.
    input->frame_ = std::move(frame);
    return input;
}

void StillImageInput::videoSize(int& width, int& height) const
{
    width = colour_ ? colorCardWidth : image_->width;
    height = colour_ ? colorCardHeight : image_->height;
}

std::shared_ptr<const io::BgraImage> StillImageInput::fullPicture() const
{
    if (!colour_)
        return image_;
    return std::make_shared<const io::BgraImage>(solidPicture(*colour_, colorCardWidth, colorCardHeight));
}

SourceDescriptor StillImageInput::descriptor() const
{
    SourceDescriptor descriptor;
    descriptor.kind = InputKind::stillImage;
    descriptor.name = name;
    if (filePath_)
        descriptor.mediaAbsolutePath = pathToUtf8(*filePath_);
    descriptor.unsavedImage = !filePath_;
    descriptor.colorCard = colour_;
    return descriptor;
}

std::shared_ptr<StillImageInput> makeColorCard(std::string name, int colour)
{
    io::BgraImage picture = solidPicture(colour, colorCardPictureWidth, colorCardPictureHeight);
    return StillImageInput::create(nullptr, std::move(name), std::move(picture), std::nullopt, colour);
}

} // namespace korvo
