#include "ui/logic/source_menus.h"

#include "inputs/input.h"
#include "mixer/mixer_snapshot.h"
#include "mixer/mixer_state.h"

#include <unordered_set>

namespace korvo::ui::logic {

SourceGroups groupSources(const std::vector<SourceCandidate>& candidates,
                          const std::vector<std::shared_ptr<Input>>& inputs)
{
    std::unordered_set<std::string> usedIds;
    std::unordered_set<std::string> usedNames;
    for (const std::shared_ptr<Input>& input : inputs) {
        if (!input || (input->kind() != InputKind::captureDevice && input->kind() != InputKind::audioDevice))
            continue;
        const std::string id = input->descriptor().deviceUniqueID;
        if (id.empty())
            usedNames.insert(input->name);
        else
            usedIds.insert(id);
    }
    const auto inUse = [&](const SourceCandidate& c) {
        return usedIds.contains(c.id) || (c.id.empty() && usedNames.contains(c.label));
    };
    SourceGroups groups;
    for (const SourceCandidate& candidate : candidates) {
        switch (candidate.kind) {
        case InputKind::ndi:
            groups.ndi.push_back(candidate);
            break;
        case InputKind::omt:
            groups.omt.push_back(candidate);
            break;
        case InputKind::captureDevice:
            if (!inUse(candidate))
                groups.cameras.push_back(candidate);
            break;
        case InputKind::audioDevice:
            if (!inUse(candidate))
                groups.audio.push_back(candidate);
            break;
        default:
            break;
        }
    }
    return groups;
}

void appendBusChoice(std::vector<OutputSourceChoice>& choices, OutputBus bus)
{
    OutputSourceChoice choice;
    choice.kind = OutputSourceChoice::bus;
    choice.label = std::string(outputBusLabel(bus));
    choice.outputBus = bus;
    choices.push_back(std::move(choice));
}

std::vector<OutputSourceChoice> outputSourceChoices(const MixerSnapshot& snapshot)
{
    std::vector<OutputSourceChoice> choices;
    for (const OutputBus bus :
         {OutputBus::program, OutputBus::preview, OutputBus::dsk1, OutputBus::dsk2, OutputBus::syncTest})
        appendBusChoice(choices, bus);
    if (snapshot.canvasMode == CanvasMode::dual4k) {
        appendBusChoice(choices, OutputBus::wideLeft);
        appendBusChoice(choices, OutputBus::wideRight);
    }
    if (snapshot.inputs.empty())
        return choices;
    choices.push_back({OutputSourceChoice::separator, {}, OutputBus::program, {}});
    for (const InputEntry& entry : snapshot.inputs)
        choices.push_back({OutputSourceChoice::input, entry.input ? entry.input->name : std::string(),
                           OutputBus::program, entry.id});
    return choices;
}

std::string outputSourceLabel(const MixerSnapshot& snapshot, int output)
{
    if (snapshot.routesDirectInput(output)) {
        const InputEntry* entry = snapshot.findEntry(snapshot.outputInputs.at(output));
        if (entry && entry->input)
            return entry->input->name;
    }
    const auto bus = snapshot.outputBuses.find(output);
    return std::string(outputBusLabel(bus == snapshot.outputBuses.end() ? OutputBus::program : bus->second));
}

void applyOutputSourceChoice(MixerState& mixer, int output, const OutputSourceChoice& choice)
{
    if (choice.kind == OutputSourceChoice::bus)
        mixer.setOutputBus(output, choice.outputBus);
    else if (choice.kind == OutputSourceChoice::input)
        mixer.setOutputInput(output, choice.inputId);
}

} // namespace korvo::ui::logic
