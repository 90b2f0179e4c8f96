#include "app/source_auto_add.h"

#include "core/log.h"
#include "inputs/input_factory.h"
#include "mixer/mixer_state.h"

#include <cstdlib>

namespace korvo {

bool autoAddPatternMatches(std::string_view pattern, std::string_view label)
{
    return pattern == "*" || label.find(pattern) != std::string_view::npos;
}

SourceAutoAdder::SourceAutoAdder(std::string pattern)
    : pattern_(std::move(pattern))
{
}

void SourceAutoAdder::addNewSources(InputFactory& factory, MixerState& mixer)
{
    for (const SourceCandidate& candidate : factory.listSources()) {
        if (candidate.kind != InputKind::ndi && candidate.kind != InputKind::omt)
            continue;
        if (!autoAddPatternMatches(pattern_, candidate.label))
            continue;
        if (!handled_.insert(candidate.id).second)
            continue;
        std::shared_ptr<Input> input = factory.create(candidate);
        if (!input)
            continue;
        log("app", "Auto-adding {}", logSafe(candidate.label));
        const Uuid id = input->id;
        mixer.addInput(std::move(input));
        if (!mixer.state().program)
            mixer.setProgram(id);
        else if (!mixer.state().preview)
            mixer.setPreview(id);
    }
}

std::unique_ptr<SourceAutoAdder> startAutoAddFromEnvironment(InputFactory& factory, MixerState& mixer)
{
    // The switch takes the whole value of its variable; an empty one counts as not set.
    const char* pattern = std::getenv("KORVO_AUTO_ADD_SOURCES");
    if (!pattern || !*pattern)
        return nullptr;
    auto adder = std::make_unique<SourceAutoAdder>(pattern);
    factory.sourcesChanged.subscribe([added = adder.get(), &factory, &mixer] { added->addNewSources(factory, mixer); });
    adder->addNewSources(factory, mixer);
    return adder;
}

} // namespace korvo
