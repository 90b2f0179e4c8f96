#include "render/outputs/render_stamp.h"

#include "inputs/video_source.h"

#include <algorithm>

namespace korvo {

void RenderStamp::record(const MixerSnapshot& snapshot, const OutputContent& shown, int shownWidth, int shownHeight,
                         const RenderedContent& rendered)
{
    valid = true;
    version = snapshot.version;
    content = shown;
    width = shownWidth;
    height = shownHeight;
    sources = rendered.sources;
    animating = rendered.animating;
}

bool RenderStamp::matches(const MixerSnapshot& snapshot, const OutputContent& shown, int shownWidth,
                          int shownHeight) const
{
    if (!valid || version != snapshot.version || content != shown || width != shownWidth || height != shownHeight)
        return false;
    return std::all_of(sources.begin(), sources.end(), [](const SourceUse& use) {
        const auto frame = use.source ? use.source->latestFrame() : nullptr;
        return (frame ? frame->sequence : 0) == use.sequence;
    });
}

} // namespace korvo
