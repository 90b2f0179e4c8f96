#include "clip_feeder.h"

#include "test_pictures.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace korvo::test {

ClipFeeder::ClipFeeder(const ChannelWriter::Config& config, PixelFormat format)
    : config_(config)
    , frame_(makeFrame(format, config.width, config.height))
    , painter_(std::make_unique<BarcodePainter>(*frame_))
{
}

ClipFeeder::~ClipFeeder() = default;

bool ClipFeeder::writeFrame(ChannelWriter& writer, int64_t number)
{
    painter_->paint(number);
    for (;;) {
        const int64_t skippedBefore = writer.droppedFrames();
        if (!writer.writeVideo(frame_.get(), number))
            return false;
        if (writer.droppedFrames() == skippedBefore)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!config_.withAudio)
        return true;
    const int64_t soundEnd = (number + 1) * 48000 * config_.fpsDen / config_.fpsNum;
    const auto frames = static_cast<int>(soundEnd - soundWritten_);
    sound_.resize(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(soundWritten_ + i) / 48000.0;
        sound_[static_cast<size_t>(i) * 2] = sound_[static_cast<size_t>(i) * 2 + 1] =
            clipToneAmplitude * static_cast<float>(std::sin(2 * M_PI * clipToneHz * t));
    }
    if (!writer.writeAudio(sound_.data(), frames, soundWritten_))
        return false;
    soundWritten_ = soundEnd;
    return true;
}

} // namespace korvo::test
