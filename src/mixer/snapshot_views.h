#pragma once
// States that the renderer, the outputs and the window read off a snapshot but that it stores
// only implicitly. Everything else is read from the snapshot's fields by their own names.

#include "mixer/mixer_snapshot.h"

#include <optional>
#include <string>

namespace korvo {

// A fade is being dissolved by time: fadeStart holds when it began and fadeDuration its length
// (0: already complete).
inline bool fadeActive(const MixerSnapshot& s)
{
    return s.fadeStart.has_value();
}

// A manual T-bar move is under way: tBarPosition holds the mix position 0..1.
inline bool tBarActive(const MixerSnapshot& s)
{
    return s.tBarPosition.has_value();
}

// A PIP transition is animating from pipTransitionFrom to pictureInPictures, begun at
// pipTransitionStart and lasting pipTransitionDuration.
inline bool pipTransitionActive(const MixerSnapshot& s)
{
    return s.pipTransitionStart.has_value() && s.pipTransitionFrom.has_value();
}

// The name of the input with that id (a tile or an auxiliary input), else "No source".
std::string sourceName(const MixerSnapshot& s, const std::optional<Uuid>& id);

} // namespace korvo
