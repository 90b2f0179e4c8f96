#pragma once
// What size each numbered output sends and where its picture lies in a window or pane of another
// shape. Pure functions of a snapshot; any thread.

#include "mixer/mixer_snapshot.h"
#include "render/geometry.h"

namespace korvo {

struct FrameSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const FrameSize&, const FrameSize&) = default;
};

// Downstream keys are always sent at 1920 x 1080; one half of the dual-4K canvas at 3840 x 2160;
// otherwise the canvas, with the dual-4K canvas at half size in each direction unless full size
// was chosen.
FrameSize outputFrameSize(const MixerSnapshot& snapshot, int output);

// The whole window for the sync-test card and the multiviewer; otherwise the largest rectangle of
// the output's frame shape centred in it (all zero when either has no size).
Rect outputPictureRect(const MixerSnapshot& snapshot, int output, double windowWidth, double windowHeight);

} // namespace korvo
