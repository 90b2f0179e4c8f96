#pragma once
// Feeds a writer as a recording channel would, only as fast as the writer takes it: moving
// bar-coded pictures (frame n carries n) and a 1 kHz tone whose sound reaches, after each
// picture, the start of the next frame.

#include "recording/channel_writer.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace korvo::test {

class BarcodePainter;

constexpr double clipToneHz = 1000.0;
constexpr float clipToneAmplitude = 0.5f;

class ClipFeeder {
public:
    // Pictures of the config's size in format (bgra or nv12); sound only when the config asks.
    ClipFeeder(const ChannelWriter::Config& config, PixelFormat format);
    ~ClipFeeder();

    // Writes frame `number` and its sound. A frame the writer skips for want of room is offered
    // again until it is taken, so that every frame of the file carries its own number.
    bool writeFrame(ChannelWriter& writer, int64_t number);

private:
    ChannelWriter::Config config_;
    std::shared_ptr<VideoFrame> frame_;
    std::unique_ptr<BarcodePainter> painter_;
    std::vector<float> sound_;
    int64_t soundWritten_ = 0;
};

} // namespace korvo::test
