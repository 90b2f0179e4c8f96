#pragma once
// A fixed picture as an input: an image file, a snapshot of another input, or a colour card.
// Its one frame, with the pixels in memory and a texture on the graphics card, is made at
// creation and never changes, so latestFrame needs no lock and create may run on any thread.
// Naming and descriptor() run on the UI thread like every input's.
//
// A colour card is one colour over 1920 x 1080, but its frame is only 16 x 9 pixels of that
// colour: the smallest picture of the card's shape. Whatever places a picture by its shape
// places it as the full-size card, and every sample of it is its colour, at a few hundred bytes
// instead of 8 MB in memory and as much again on the graphics card. videoSize and fullPicture
// give the full size. Its frame has no texture: whatever draws the card uploads those few
// pixels when it first does, so a show of thousands of cards loads without a call to the GPU.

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

    // The picture at the size the input states, for snapshots of it and for saving it: the
    // image, or a colour card's colour over 1920 x 1080, made for the call.
    std::shared_ptr<const io::BgraImage> fullPicture() const;
    const std::optional<std::filesystem::path>& filePath() const { return filePath_; }
    const std::optional<int>& colour() const { return colour_; }

private:
    std::shared_ptr<const io::BgraImage> image_;
    std::optional<std::filesystem::path> filePath_;
    std::optional<int> colour_;
    std::shared_ptr<const VideoFrame> frame_;
};

// An opaque full-HD card of one colour, 0xRRGGBB, in memory only.
std::shared_ptr<StillImageInput> makeColorCard(std::string name, int colour);

} // namespace korvo
