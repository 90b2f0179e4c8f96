#pragma once
// What a target (a sender's picture, a screen, a pane) last showed, so that it is composed
// again only when that would change something.
//
// Threads: the thread that renders the target.

#include "mixer/mixer_snapshot.h"
#include "render/output_compositor.h"
#include "render/output_content.h"

#include <cstdint>
#include <vector>

namespace korvo {

struct RenderStamp {
    bool valid = false;
    uint64_t version = 0; // of the snapshot rendered from
    OutputContent content;
    int width = 0;
    int height = 0;
    std::vector<SourceUse> sources; // every source drawn, with the sequence of its frame (0: none)
    bool animating = false;

    void record(const MixerSnapshot& snapshot, const OutputContent& shown, int shownWidth, int shownHeight,
                const RenderedContent& rendered);

    // Rendering now would draw exactly what the target shows. The snapshot's version is compared
    // before any recorded source is asked for its frame: only the snapshot rendered from keeps
    // those sources alive.
    bool matches(const MixerSnapshot& snapshot, const OutputContent& shown, int shownWidth, int shownHeight) const;
};

} // namespace korvo
