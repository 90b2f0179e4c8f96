#pragma once
// A fixed picture as an input: an image file, a snapshot of another input, or a colour card.
// Its one frame, with the pixels in memory and a texture on the graphics card, is made at
// creation and never changes, so latestFrame needs no lock and create may run on any thread.
// Naming and descriptor() run on the UI thread like every input's.

#include "inputs/input.h"
#include "inputs/io/bgra_image.h"
#include "inputs/video_source.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace korvo {

class Gpu;

class StillImageInput final : public Input, public IVideoSource {
    struct Passkey {};

public:
    // Takes over the picture. gpu may be null: the frame then lives in memory only. Null for an
    // empty picture.
    static std::shared_ptr<StillImageInput> create(Gpu* gpu, std::string name, io::BgraImage image,
                                                   std::optional<std::filesystem::path> filePath,
                                                   std::optional<int> colour);

    StillImageInput(Passkey, std::string displayName, std::shared_ptr<const io::BgraImage> image,
                    std::optional<std::filesystem::path> filePath, std::optional<int> colour);

    InputKind kind() const override { return InputKind::stillImage; }
    bool hasAudio() override { return false; }
    IVideoSource* videoSource() override { return this; }
    void videoSize(int& width, int& height) const override;
    SourceDescriptor descriptor() const override;

    std::shared_ptr<const VideoFrame> latestFrame() override { return frame_; }

    // For snapshots of a still and for saving it with a show.
    const std::shared_ptr<const io::BgraImage>& image() const { return image_; }
    const std::optional<std::filesystem::path>& filePath() const { return filePath_; }
    const std::optional<int>& colour() const { return colour_; }

private:
    std::shared_ptr<const io::BgraImage> image_;
    std::optional<std::filesystem::path> filePath_;
    std::optional<int> colour_;
    std::shared_ptr<const VideoFrame> frame_;
};

// A full-HD opaque picture of one colour, 0xRRGGBB.
std::shared_ptr<StillImageInput> makeColorCard(Gpu* gpu, std::string name, int colour);

} // namespace korvo
