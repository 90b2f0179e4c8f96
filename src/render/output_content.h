#pragma once
// What one output, frame tap or pane shows, and how an output number's settings in a snapshot
// turn into it. Plain values and pure functions; any thread.

#include "core/uuid.h"
#include "mixer/mixer_snapshot.h"

#include <optional>

namespace korvo {

enum class ContentKind : int {
    black = 0,        // opaque black
    dskOverlay = 1,   // transparent, with only the overlay of DSK slot dskSlot
    program = 2,      // the program composition with `source` as its main source
    input = 3,        // one input placed by its aspect mode on transparent, with the DSK overlay
    opaqueInput = 4,  // one input fitted on opaque black
    syncTestCard = 5, // the sync test's flashing card
    multiviewer = 6,  // the multiviewer of output outputNumber
};

struct OutputContent {
    ContentKind kind = ContentKind::black;
    std::optional<Uuid> source; // the main source (program), the input (input, opaqueInput)
    bool routed = false;        // program: the source is an input routed directly (no dissolve)
    bool leftHalf = false;      // program with wide: the left half of the double-width canvas
    bool wide = false;          // program: one half of the dual-4K canvas
    int outputNumber = 0;       // multiviewer: whose
    int dskSlot = 0;            // dskOverlay and input: 1 or 2 draws that key's overlay, 0 none

    friend bool operator==(const OutputContent&, const OutputContent&) = default;
};

OutputContent programContent(const MixerSnapshot& snapshot);
OutputContent inputContent(std::optional<Uuid> source, int dskSlot);
OutputContent opaqueInputContent(std::optional<Uuid> source);

// What NDI and OMT senders and output taps of the output carry: never the sync-test card (black
// instead) nor the multiviewer.
OutputContent resolveOutputBusContent(const MixerSnapshot& snapshot, int output);

// What the output's screen and its panes show: the sync-test card and the multiviewer too.
OutputContent resolveOutputContent(const MixerSnapshot& snapshot, int output);

} // namespace korvo
