#pragma once
// Between the sheets and the mixer: which discovered sources the Add Input sheet lists, and the
// source menu of a numbered output in the Outputs sheet (its entries, its label and what a pick
// does). UI thread.

#include "core/uuid.h"
#include "inputs/input_factory.h"
#include "mixer/mixer_types.h"

#include <memory>
#include <string>
#include <vector>

namespace korvo {
class Input;
class MixerState;
struct MixerSnapshot;
} // namespace korvo

namespace korvo::ui::logic {

// The discovered sources by list, each in the order they came.
struct SourceGroups {
    std::vector<SourceCandidate> cameras;
    std::vector<SourceCandidate> ndi;
    std::vector<SourceCandidate> omt;
    std::vector<SourceCandidate> audio;
};

// Network sources are always listed (one may be added twice); a capture or audio device is left
// out while a tile already uses its device id, or, for a device without an id, its name.
SourceGroups groupSources(const std::vector<SourceCandidate>& candidates,
                          const std::vector<std::shared_ptr<Input>>& inputs);

struct OutputSourceChoice {
    enum Kind : int { bus = 0, separator = 1, input = 2 };
    int kind = bus;
    std::string label;
    OutputBus outputBus = OutputBus::program;
    Uuid inputId;
};

// The buses (the 2 x 4K halves only on that canvas), then a separator and every tile.
std::vector<OutputSourceChoice> outputSourceChoices(const MixerSnapshot& snapshot);
void appendBusChoice(std::vector<OutputSourceChoice>& choices, OutputBus bus);
// The directly routed input's name while it is still in the show, else the bus's label.
std::string outputSourceLabel(const MixerSnapshot& snapshot, int output);
void applyOutputSourceChoice(MixerState& mixer, int output, const OutputSourceChoice& choice);

} // namespace korvo::ui::logic
