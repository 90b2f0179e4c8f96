// The downstream keys and the countdown clock on them, what each numbered output shows and sends,
// and the show-wide settings: canvas, frame rate, NDI codec, background loop and the per-input
// aspect and crop overrides.

#include "mixer/mixer_state.h"

#include "app/preferences.h"
#include "inputs/input.h"
#include "inputs/media_transport.h"
#include "mixer/input_audio.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace korvo {
namespace {

constexpr const char* kNdiUseHXKey = "com.talvern.korvo.ndiUseHX";
constexpr double kSmallestThumbnailScale = 0.7;
constexpr double kLargestThumbnailScale = 1.6;

bool validDskSlot(int slot)
{
    return slot == 1 || slot == 2;
}

size_t dskIndex(int slot)
{
    return static_cast<size_t>(slot - 1);
}

bool isWideBus(OutputBus bus)
{
    return bus == OutputBus::wideLeft || bus == OutputBus::wideRight;
}

bool isMultiviewerTileCount(int count)
{
    return count == 4 || count == 8 || count == 12 || count == 16;
}

double cropSide(double side, double largest)
{
    return std::isfinite(side) ? std::clamp(side, 0.0, largest) : 0.0;
}

} // namespace

void MixerState::toggleDsk(int slot, const Uuid& input)
{
    if (!validDskSlot(slot) || !findInput(input))
        return;
    BatchScope batch(this);
    auto& key = working_.dskInputKeys[dskIndex(slot)];
    if (key == input)
        key.reset();
    else
        key = input;
    mark(MixerChange::Dsk);
}

void MixerState::toggleDskAt(int slot, int position)
{
    if (const std::shared_ptr<Input> input = inputAt(position))
        toggleDsk(slot, input->id);
}

void MixerState::setDsks(const std::optional<Uuid>& dsk1, const std::optional<Uuid>& dsk2)
{
    BatchScope batch(this);
    // An id of no tile would key nothing but still count as set for the routing that follows it.
    working_.dskInputKeys = {findInput(dsk1) ? dsk1 : std::nullopt, findInput(dsk2) ? dsk2 : std::nullopt};
    mark(MixerChange::Dsk);
}

bool MixerState::isDskInput(int slot, const Uuid& input) const
{
    return validDskSlot(slot) && working_.dskInputKeys[dskIndex(slot)] == input;
}

void MixerState::toggleTimerOnDsk(int slot)
{
    if (!validDskSlot(slot))
        return;
    BatchScope batch(this);
    auto& flag = working_.timerOnDsk[dskIndex(slot)];
    flag = !flag;
    mark(MixerChange::Dsk);
}

void MixerState::setTimerOnDsk(bool dsk1, bool dsk2)
{
    const std::array<bool, 2> flags = {dsk1, dsk2};
    if (flags == working_.timerOnDsk)
        return;
    BatchScope batch(this);
    working_.timerOnDsk = flags;
    mark(MixerChange::Dsk);
}

bool MixerState::isTimerOnDsk(int slot) const
{
    return validDskSlot(slot) && working_.timerOnDsk[dskIndex(slot)];
}

void MixerState::setTimerSource(std::shared_ptr<IResizableVideoSource> source)
{
    BatchScope batch(this);
    working_.timerSource = std::move(source);
    mark(MixerChange::Dsk);
}

void MixerState::setOutputBus(int output, std::optional<OutputBus> bus)
{
    BatchScope batch(this);
    if (bus) {
        working_.outputBuses[output] = *bus;
        working_.outputInputs.erase(output);
    } else {
        working_.outputBuses.erase(output);
    }
    mark(MixerChange::Outputs);
}

void MixerState::setOutputInput(int output, const std::optional<Uuid>& input)
{
    BatchScope batch(this);
    if (input)
        working_.outputInputs[output] = *input;
    else
        working_.outputInputs.erase(output);
    working_.outputBuses.erase(output);
    mark(MixerChange::Outputs);
}

void MixerState::toggleOutputInput(int output, const Uuid& input)
{
    const auto shown = working_.outputInputs.find(output);
    const bool showsIt = shown != working_.outputInputs.end() && shown->second == input;
    setOutputInput(output, showsIt ? std::nullopt : std::optional<Uuid>(input));
}

void MixerState::replaceOutputBuses(std::map<int, OutputBus> buses)
{
    BatchScope batch(this);
    working_.outputBuses = std::move(buses);
    mark(MixerChange::Outputs);
}

void MixerState::replaceOutputInputs(std::map<int, Uuid> inputs)
{
    BatchScope batch(this);
    working_.outputInputs = std::move(inputs);
    mark(MixerChange::Outputs);
}

void MixerState::setOutputContentMode(int output, OutputContentMode mode)
{
    BatchScope batch(this);
    working_.outputContentModes[output] = mode;
    mark(MixerChange::Outputs);
}

void MixerState::setMultiviewerConfig(int output, MultiviewerConfig config)
{
    // The multiviewer draws tileCount cells and reads one key per cell.
    if (!isMultiviewerTileCount(config.tileCount))
        config.tileCount = MultiviewerConfig{}.tileCount;
    config.tileInputKeys.resize(static_cast<size_t>(config.tileCount));
    BatchScope batch(this);
    working_.multiviewerConfigs[output] = std::move(config);
    mark(MixerChange::Outputs);
}

void MixerState::setOutputNdiEnabled(int output, bool enabled)
{
    BatchScope batch(this);
    working_.outputNdiEnabled[output] = enabled;
    mark(MixerChange::Outputs);
}

void MixerState::replaceOutputNdiEnabled(std::map<int, bool> enabled)
{
    BatchScope batch(this);
    working_.outputNdiEnabled = std::move(enabled);
    mark(MixerChange::Outputs);
}

void MixerState::setOutputOmtEnabled(int output, bool enabled)
{
    BatchScope batch(this);
    working_.outputOmtEnabled[output] = enabled;
    mark(MixerChange::Outputs);
}

void MixerState::replaceOutputOmtEnabled(std::map<int, bool> enabled)
{
    BatchScope batch(this);
    working_.outputOmtEnabled = std::move(enabled);
    mark(MixerChange::Outputs);
}

void MixerState::setNdiUseHX(bool useHX)
{
    if (useHX == working_.ndiUseHX)
        return;
    BatchScope batch(this);
    working_.ndiUseHX = useHX;
    if (preferences_)
        preferences_->set(kNdiUseHXKey, useHX);
    mark(MixerChange::Canvas);
}

void MixerState::setCanvasMode(CanvasMode mode)
{
    if (mode == working_.canvasMode)
        return;
    BatchScope batch(this);
    if (working_.canvasMode == CanvasMode::dual4k) {
        std::erase_if(working_.outputBuses, [](const auto& entry) { return isWideBus(entry.second); });
        mark(MixerChange::Outputs);
    }
    working_.canvasMode = mode;
    mark(MixerChange::Canvas);
}

void MixerState::setFrameRate(FrameRate rate)
{
    BatchScope batch(this);
    working_.frameRate = rate;
    mark(MixerChange::Canvas);
}

void MixerState::setDual4KOutputResolution(Dual4KOutputResolution resolution)
{
    BatchScope batch(this);
    working_.dual4KOutputResolution = resolution;
    mark(MixerChange::Canvas);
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
    BatchScope batch(this);
    working_.aspectModes[input] = mode;
    mark(MixerChange::InputSettings);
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
    BatchScope batch(this);
    working_.thumbnailScale = std::clamp(scale, kSmallestThumbnailScale, kLargestThumbnailScale);
    mark(MixerChange::InputSettings);
}

void MixerState::setDefaultFadeDuration(double seconds)
{
    if (!std::isfinite(seconds))
        return;
    BatchScope batch(this);
    working_.defaultFadeDuration = seconds > 0 ? seconds : 0.0;
    mark(MixerChange::DefaultFade);
}

} // namespace korvo
