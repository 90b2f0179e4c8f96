#include "mixer/mixer_snapshot.h"

#include "inputs/input.h"
#include "mixer/snapshot_views.h"

namespace korvo {

const InputEntry* MixerSnapshot::findEntry(const std::optional<Uuid>& id) const
{
    if (!id)
        return nullptr;
    for (const auto* list : {&inputs, &auxInputs}) {
        for (const auto& entry : *list) {
            if (entry.id == *id)
                return &entry;
        }
    }
    return nullptr;
}

std::shared_ptr<Input> MixerSnapshot::findInput(const std::optional<Uuid>& id) const
{
    const InputEntry* entry = findEntry(id);
    return entry ? entry->input : nullptr;
}

AspectMode MixerSnapshot::aspectModeFor(const Uuid& id) const
{
    auto it = aspectModes.find(id);
    return it == aspectModes.end() ? AspectMode::crop : it->second;
}

InputCrop MixerSnapshot::cropFor(const Uuid& id) const
{
    auto it = inputCrops.find(id);
    return it == inputCrops.end() ? InputCrop{} : it->second;
}

bool MixerSnapshot::hasCrop(const Uuid& id) const
{
    const InputCrop crop = cropFor(id);
    return crop.left != 0 || crop.right != 0 || crop.top != 0 || crop.bottom != 0;
}

std::optional<Uuid> MixerSnapshot::dskInput(int slot) const
{
    if (slot != 1 && slot != 2)
        return std::nullopt;
    const auto& key = dskInputKeys[static_cast<size_t>(slot - 1)];
    return findEntry(key) ? key : std::nullopt;
}

bool MixerSnapshot::routesDirectInput(int output) const
{
    if (auto bus = outputBuses.find(output); bus != outputBuses.end()) {
        switch (bus->second) {
        case OutputBus::preview:
        case OutputBus::dsk1:
        case OutputBus::dsk2:
        case OutputBus::syncTest:
            return false;
        default:
            break;
        }
    }
    return outputInputs.contains(output);
}

MultiviewerConfig MixerSnapshot::multiviewerConfig(int output) const
{
    auto it = multiviewerConfigs.find(output);
    return it == multiviewerConfigs.end() ? MultiviewerConfig{} : it->second;
}

std::string sourceName(const MixerSnapshot& s, const std::optional<Uuid>& id)
{
    const std::shared_ptr<Input> input = s.findInput(id);
    return input ? input->name : "No source";
}

} // namespace korvo
