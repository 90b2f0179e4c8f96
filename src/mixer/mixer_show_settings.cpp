// The show-wide settings: frame rate, background loop, the per-input aspect and crop overrides,
// the tiles' scale and the default fade.

#include "mixer/mixer_state.h"

#include "inputs/input.h"
#include "inputs/media_transport.h"
#include "mixer/input_audio.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace korvo {
namespace {

constexpr double kSmallestThumbnailScale = 0.7;
constexpr double kLargestThumbnailScale = 1.6;

double cropSide(double side, double largest)
{
    return std::isfinite(side) ? std::clamp(side, 0.0, largest) : 0.0;
}

} // namespace

void MixerState::setFrameRate(FrameRate rate)
{
    assignField(working_.frameRate, rate, MixerChange::Canvas);
}

void MixerState::setDual4KOutputResolution(Dual4KOutputResolution resolution)
{
    assignField(working_.dual4KOutputResolution, resolution, MixerChange::Canvas);
}

void MixerState::setBackgroundLoop(std::shared_ptr<Input> input)
{
    if (input == working_.backgroundLoop)
        return;
    BatchScope batch(this);
    if (const std::shared_ptr<Input>& old = working_.backgroundLoop) {
        if (IMediaTransport* transport = old->mediaTransport())
            transport->pause();
        old->stop();
    }
    working_.backgroundLoop = std::move(input);
    if (const std::shared_ptr<Input>& loop = working_.backgroundLoop) {
        loop->audioMuted = true;
        loop->changed.emit();
        loop->start();
        setChannelGain(*loop, 0.0f);
        if (IMediaTransport* transport = loop->mediaTransport()) {
            transport->setLooping(true);
            transport->seek(0);
            transport->play();
        }
    }
    mark(MixerChange::Canvas);
}

void MixerState::setAspectMode(AspectMode mode, const Uuid& input)
{
    assignField(working_.aspectModes[input], mode, MixerChange::InputSettings);
}

void MixerState::setInputCrop(InputCrop crop, const Uuid& input)
{
    crop.left = cropSide(crop.left, kLargestCropSide);
    crop.right = cropSide(crop.right, kLargestCropSide);
    crop.top = cropSide(crop.top, kLargestCropSide);
    crop.bottom = cropSide(crop.bottom, kLargestCropSide);
    BatchScope batch(this);
    if (crop == InputCrop{})
        working_.inputCrops.erase(input);
    else
        working_.inputCrops[input] = crop;
    mark(MixerChange::InputSettings);
}

void MixerState::setThumbnailScale(double scale)
{
    if (!std::isfinite(scale))
        return;
    assignField(working_.thumbnailScale, std::clamp(scale, kSmallestThumbnailScale, kLargestThumbnailScale),
                MixerChange::InputSettings);
}

void MixerState::setDefaultFadeDuration(double seconds)
{
    if (!std::isfinite(seconds))
        return;
    assignField(working_.defaultFadeDuration, seconds > 0 ? seconds : 0.0, MixerChange::DefaultFade);
}

} // namespace korvo
