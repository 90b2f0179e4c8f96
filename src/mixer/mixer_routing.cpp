// What each numbered output shows and sends, the NDI codec, and the canvas that decides which
// buses exist.

#include "mixer/mixer_state.h"

#include "core/preferences.h"

#include <algorithm>
#include <utility>

namespace korvo {
namespace {

constexpr const char* kNdiUseHXKey = "com.talvern.korvo.ndiUseHX";

bool isWideBus(OutputBus bus)
{
    return bus == OutputBus::wideLeft || bus == OutputBus::wideRight;
}

bool isMultiviewerTileCount(int count)
{
    return count == 4 || count == 8 || count == 12 || count == 16;
}

} // namespace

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
    assignField(working_.outputBuses, std::move(buses), MixerChange::Outputs);
}

void MixerState::replaceOutputInputs(std::map<int, Uuid> inputs)
{
    assignField(working_.outputInputs, std::move(inputs), MixerChange::Outputs);
}

void MixerState::setOutputContentMode(int output, OutputContentMode mode)
{
    assignField(working_.outputContentModes[output], mode, MixerChange::Outputs);
}

void MixerState::setMultiviewerConfig(int output, MultiviewerConfig config)
{
    // The multiviewer draws tileCount cells and reads one key per cell.
    if (!isMultiviewerTileCount(config.tileCount))
        config.tileCount = MultiviewerConfig{}.tileCount;
    config.tileInputKeys.resize(static_cast<size_t>(config.tileCount));
    assignField(working_.multiviewerConfigs[output], std::move(config), MixerChange::Outputs);
}

void MixerState::setOutputNdiEnabled(int output, bool enabled)
{
    assignField(working_.outputNdiEnabled[output], enabled, MixerChange::Outputs);
}

void MixerState::replaceOutputNdiEnabled(std::map<int, bool> enabled)
{
    assignField(working_.outputNdiEnabled, std::move(enabled), MixerChange::Outputs);
}

void MixerState::setOutputOmtEnabled(int output, bool enabled)
{
    assignField(working_.outputOmtEnabled[output], enabled, MixerChange::Outputs);
}

void MixerState::replaceOutputOmtEnabled(std::map<int, bool> enabled)
{
    assignField(working_.outputOmtEnabled, std::move(enabled), MixerChange::Outputs);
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

} // namespace korvo
