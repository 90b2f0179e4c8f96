#include "render/output_content.h"

namespace korvo {

OutputContent programContent(const MixerSnapshot& snapshot)
{
    OutputContent content;
    content.kind = ContentKind::program;
    content.source = snapshot.program;
    return content;
}

OutputContent inputContent(std::optional<Uuid> source, int dskSlot)
{
    OutputContent content;
    content.kind = ContentKind::input;
    content.source = source;
    content.dskSlot = dskSlot;
    return content;
}

OutputContent opaqueInputContent(std::optional<Uuid> source)
{
    OutputContent content;
    content.kind = ContentKind::opaqueInput;
    content.source = source;
    return content;
}

OutputContent resolveOutputBusContent(const MixerSnapshot& snapshot, int output)
{
    const auto storedBus = snapshot.outputBuses.find(output);
    const bool hasBus = storedBus != snapshot.outputBuses.end();
    const auto busIs = [&](OutputBus bus) { return hasBus && storedBus->second == bus; };
    if (busIs(OutputBus::preview))
        return inputContent(snapshot.findEntry(snapshot.preview) ? snapshot.preview : std::nullopt, 0);
    if (busIs(OutputBus::dsk1))
        return inputContent(snapshot.dskInput(1), 1);
    if (busIs(OutputBus::dsk2))
        return inputContent(snapshot.dskInput(2), 2);
    if (busIs(OutputBus::syncTest))
        return {};

    OutputContent content = programContent(snapshot);
    if (const auto routed = snapshot.outputInputs.find(output); routed != snapshot.outputInputs.end())
        content.source = routed->second;
    content.routed = snapshot.routesDirectInput(output);
    if (snapshot.canvasMode == CanvasMode::dual4k) {
        const bool left = busIs(OutputBus::wideLeft) || (!hasBus && output == 1);
        const bool right = busIs(OutputBus::wideRight) || (!hasBus && output == 2);
        content.wide = left || right;
        content.leftHalf = left;
    }
    return content;
}

OutputContent resolveOutputContent(const MixerSnapshot& snapshot, int output)
{
    const auto bus = snapshot.outputBuses.find(output);
    if (bus != snapshot.outputBuses.end() && bus->second == OutputBus::syncTest) {
        OutputContent card;
        card.kind = ContentKind::syncTestCard;
        return card;
    }
    const auto mode = snapshot.outputContentModes.find(output);
    if (mode != snapshot.outputContentModes.end() && mode->second == OutputContentMode::multiviewer) {
        OutputContent multiviewer;
        multiviewer.kind = ContentKind::multiviewer;
        multiviewer.outputNumber = output;
        return multiviewer;
    }
    return resolveOutputBusContent(snapshot, output);
}

} // namespace korvo
