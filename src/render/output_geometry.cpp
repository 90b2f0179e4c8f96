#include "render/output_geometry.h"

namespace korvo {
namespace {

std::optional<OutputBus> busOf(const MixerSnapshot& snapshot, int output)
{
    const auto found = snapshot.outputBuses.find(output);
    return found == snapshot.outputBuses.end() ? std::nullopt : std::optional(found->second);
}

} // namespace

FrameSize outputFrameSize(const MixerSnapshot& snapshot, int output)
{
    const std::optional<OutputBus> bus = busOf(snapshot, output);
    if (bus == OutputBus::dsk1 || bus == OutputBus::dsk2)
        return {1920, 1080};
    const bool halfOfWide = bus == OutputBus::wideLeft || bus == OutputBus::wideRight ||
                            (!bus && (output == 1 || output == 2));
    if (snapshot.canvasMode == CanvasMode::dual4k && halfOfWide)
        return {3840, 2160};
    int width = 1920;
    int height = 1080;
    canvasSize(snapshot.canvasMode, width, height);
    if (snapshot.canvasMode == CanvasMode::dual4k &&
        snapshot.dual4KOutputResolution == Dual4KOutputResolution::standard4K)
        return {width / 2.0, height / 2.0};
    return {static_cast<double>(width), static_cast<double>(height)};
}

Rect outputPictureRect(const MixerSnapshot& snapshot, int output, double windowWidth, double windowHeight)
{
    const auto mode = snapshot.outputContentModes.find(output);
    const bool multiviewer = mode != snapshot.outputContentModes.end() && mode->second == OutputContentMode::multiviewer;
    if (busOf(snapshot, output) == OutputBus::syncTest || multiviewer)
        return {0, 0, windowWidth, windowHeight};
    const FrameSize frame = outputFrameSize(snapshot, output);
    const double aspect = frame.height > 0 ? frame.width / frame.height : 0;
    if (windowWidth <= 0 || windowHeight <= 0 || aspect <= 0)
        return {};
    return aspectRect(aspect, {0, 0, windowWidth, windowHeight});
}

} // namespace korvo
