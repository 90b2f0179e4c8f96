/*
 * Swaps placeholders on the mixer's strip for real inputs once the factory can open their sources,
 * and keeps the stored MIDI keys in step with replaced inputs. The free rematchMissingSources does
 * the work on the mixer it is given, and the method of the same name runs it on the manager's own.
 * From construction to destruction the manager listens to the mixer's inputReplaced, and its
 * handler writes the new id over the old one in keptMidi_.
 */
#include "project/project_manager.h"

#include "inputs/input_factory.h"
#include "mixer/mixer_state.h"
#include "project/binding_keys.h"

namespace korvo {

std::optional<FrameRate> parseLegacyFrameRate(std::string_view word)
{
    if (word == "p2997")
        return FrameRate::p29_97;
    if (word == "p5994")
        return FrameRate::p59_94;
    return std::nullopt;
}

int rematchMissingSources(MixerState& mixer, InputFactory* factory)
{
    if (!factory)
        return 0;
    int count = 0;
    // Every source found comes in as one change, however many there are.
    MixerState::BatchScope batch(&mixer);
    // A copy, so that the replacements below do not disturb the loop and both loops see the same
    // tiles in the same order.
    const std::vector<std::shared_ptr<Input>> tiles = mixer.inputs();
    // The missing capture devices are looked for together, so that which of them gets a device
    // does not depend on their order.
    std::vector<SavedCaptureDevice> savedCaptures;
    for (const std::shared_ptr<Input>& placeholder : tiles) {
        if (placeholder->kind() != InputKind::missing)
            continue;
        const SourceDescriptor stored = placeholder->descriptor();
        if (stored.originalKind == InputKind::captureDevice)
            savedCaptures.push_back({stored.deviceUniqueID, stored.name});
    }
    const std::vector<std::shared_ptr<Input>> foundCaptures =
        savedCaptures.empty() ? std::vector<std::shared_ptr<Input>>{} : factory->captureInputs(savedCaptures);
    // Counts the capture placeholders in the order the first loop saved them: with tiles NDI, A,
    // B, device A takes entry 0 and B entry 1. Both loops must therefore filter alike, and
    // captureInputs must answer with one entry for each saved device.
    size_t nextCapture = 0;
    for (const std::shared_ptr<Input>& placeholder : tiles) {
        if (placeholder->kind() != InputKind::missing)
            continue;
        const SourceDescriptor stored = placeholder->descriptor();
        std::shared_ptr<Input> found;
        switch (stored.originalKind) {
        case InputKind::ndi:
            if (!stored.ndiSourceName.empty())
                found = factory->ndiInput(stored.ndiSourceName);
            break;
        case InputKind::omt:
            if (!stored.omtAddress.empty())
                found = factory->omtInput(stored.omtAddress);
            break;
        case InputKind::captureDevice:
            found = foundCaptures[nextCapture++];
            break;
        case InputKind::audioDevice:
            found = factory->audioInput(stored.deviceUniqueID, stored.name);
            break;
        case InputKind::mediaFile:
        case InputKind::stillImage:
        case InputKind::missing:
            break;
        }
        // An input whose id is already on the strip is refused, so two placeholders for one source
        // cannot both end up holding the same input.
        if (!found || found->kind() == InputKind::missing || mixer.indexOfInput(found->id) >= 0)
            continue;
        if (mixer.replaceInput(placeholder->id, found)) {
            found->applyStoredSound({stored.audioDelayMs, stored.excludedFromMain});
            ++count;
        }
    }
    return count;
}

ProjectManager::ProjectManager(MixerState& mixer, InputFactory* factory)
    : mixer_(mixer)
    , factory_(factory)
{
    inputReplacedSubscription_ =
        mixer_.inputReplaced.subscribe([this](Uuid oldId, Uuid newId) { onInputReplaced(oldId, newId); });
}

ProjectManager::~ProjectManager()
{
    // The subscribed lambda holds this, so it must go before the object does. mixer_ is a
    // reference and has to outlive the manager.
    mixer_.inputReplaced.unsubscribe(inputReplacedSubscription_);
}

void ProjectManager::setHooks(Hooks hooks)
{
    hooks_ = std::move(hooks);
}

int ProjectManager::rematchMissingSources()
{
    return korvo::rematchMissingSources(mixer_, factory_);
}

void ProjectManager::onInputReplaced(const Uuid& oldId, const Uuid& newId)
{
    const std::string oldText = Uuid::toString(oldId);
    const std::string newText = Uuid::toString(newId);
    project::rewriteBindingKeys(keptMidi_, [&](const std::string& key) -> std::optional<std::string> {
        return key == oldText ? newText : key;
    });
}

} // namespace korvo
