// The controller's binding tables: queries, edits, labels and the upkeep that keeps them in step
// with the mixer's inputs and scenes.

#include "control/midi/midi_controller.h"

#include "core/preferences.h"
#include "core/ui_doorbell.h"
#include "core/ui_thread.h"
#include "inputs/input.h"
#include "mixer/mixer_state.h"

#include <fmt/format.h>

#include <utility>

namespace korvo {
namespace {

// True just for the four kinds whose id names a mixer input. Scene targets carry an id too but are
// left out, because scenes have their own removal handler.
bool keyedById(MidiBindingKind kind)
{
    return kind == MidiBindingKind::Direct || kind == MidiBindingKind::Preview || kind == MidiBindingKind::Dsk1 ||
           kind == MidiBindingKind::Dsk2;
}

// Searches by value, not by key, so it visits the whole table and removes the trigger under each
// key that holds it. The result tells whether at least one entry went.
template <typename Table>
bool eraseTrigger(Table& table, const MidiTrigger& trigger)
{
    return std::erase_if(table, [&](const auto& entry) { return entry.second == trigger; }) > 0;
}

} // namespace

// The worker is made last because it is handed the doorbell and the echo memory, which must both
// exist by then. The mixer must outlive the controller, since the destructor still unsubscribes
// from it.
MidiController::MidiController(MixerState& mixer, Preferences* prefs, PtzCameraManager* ptz,
                               std::unique_ptr<IMidiDevices> devices, MidiStampClock stampClock)
    : mixer_(mixer), prefs_(prefs), ptz_(ptz), echoes_(stampClock)
{
    disabledOutputs_ = {defaultDisabledOutput};
    if (prefs_) {
        disabledInputs_ = prefs_->getStringList(disabledInputsKey);
        // A stored empty list means that no output is disabled.
        if (prefs_->has(disabledOutputsKey))
            disabledOutputs_ = prefs_->getStringList(disabledOutputsKey);
    }
    // The four ids are kept in this order, and the destructor gives each back to the signal it
    // came from.
    mixerSubscriptions_[0] = mixer_.changed.subscribe([this](unsigned) { onMixerChanged(); });
    mixerSubscriptions_[1] =
        mixer_.inputReplaced.subscribe([this](Uuid oldId, Uuid newId) { onInputReplaced(oldId, newId); });
    mixerSubscriptions_[2] = mixer_.inputRemoved.subscribe([this](Uuid id) { onInputRemoved(id); });
    mixerSubscriptions_[3] = mixer_.sceneRemoved.subscribe([this](Uuid id) { onSceneRemoved(id); });

    doorbell_ = std::make_unique<UiDoorbell>([this] { drainInputs(); });
    MidiDeviceWorker::Callbacks callbacks;
    // Ports are handed over by a task posted to the UI thread, which may run after the controller
    // is gone. The weak pointer is therefore tested inside the task, before this is used; the task
    // is mutable so that it can move the ports on.
    callbacks.reopened = [alive = std::weak_ptr<bool>(alive_), this](MidiOpenPorts ports) {
        UiThread::post([alive, this, ports = std::move(ports)]() mutable {
            if (alive.lock())
                onReopened(std::move(ports));
        });
    };
    callbacks.listed = [alive = std::weak_ptr<bool>(alive_), this](MidiPortNames names) {
        UiThread::post([alive, this, names = std::move(names)]() mutable {
            if (!alive.lock())
                return;
            idleNames_ = std::move(names);
            changed.emit();
        });
    };
    worker_ = std::make_unique<MidiDeviceWorker>(std::move(devices), doorbell_.get(), echoes_, std::move(callbacks));
}

MidiController::~MidiController()
{
    // Goes first, so that tasks already posted by the worker's callbacks find the weak pointer
    // expired and do nothing.
    alive_.reset();
    stop();
    mixer_.changed.unsubscribe(mixerSubscriptions_[0]);
    mixer_.inputReplaced.unsubscribe(mixerSubscriptions_[1]);
    mixer_.inputRemoved.unsubscribe(mixerSubscriptions_[2]);
    mixer_.sceneRemoved.unsubscribe(mixerSubscriptions_[3]);
    // Every port closes, so nothing rings the doorbell after this.
    worker_.reset();
    openInputs_.clear();
}

// The lookup is written once, in the const overload. The cast only takes back the const that
// as_const added, as this object is not const here.
std::map<Uuid, MidiTrigger>* MidiController::uuidTable(MidiBindingKind kind)
{
    return const_cast<std::map<Uuid, MidiTrigger>*>(std::as_const(*this).uuidTable(kind));
}

std::map<int, MidiTrigger>* MidiController::indexTable(MidiBindingKind kind)
{
    return const_cast<std::map<int, MidiTrigger>*>(std::as_const(*this).indexTable(kind));
}

// Null means that the kind is not keyed by an id; callers take it as the cue to try the next sort
// of table.
const std::map<Uuid, MidiTrigger>* MidiController::uuidTable(MidiBindingKind kind) const
{
    switch (kind) {
    case MidiBindingKind::Direct:
        return &directBindings_;
    case MidiBindingKind::Preview:
        return &previewBindings_;
    case MidiBindingKind::Dsk1:
        return &dsk1Bindings_;
    case MidiBindingKind::Dsk2:
        return &dsk2Bindings_;
    case MidiBindingKind::Scene:
        return &sceneBindings_;
    default:
        return nullptr;
    }
}

const std::map<int, MidiTrigger>* MidiController::indexTable(MidiBindingKind kind) const
{
    switch (kind) {
    case MidiBindingKind::PipMixPosition:
        return &pipMixPositionBindings_;
    case MidiBindingKind::PipToggle:
        return &pipToggleBindings_;
    case MidiBindingKind::TimerPreset:
        return &timerPresetBindings_;
    default:
        return nullptr;
    }
}

// The kind decides which member of the target is read: id, index, action, or none for the fader.
// The trigger is returned as a copy, so later edits to the tables do not reach it.
std::optional<MidiTrigger> MidiController::bindingFor(const MidiBindingTarget& target) const
{
    if (const auto* table = uuidTable(target.kind)) {
        const auto it = table->find(target.id);
        return it != table->end() ? std::optional(it->second) : std::nullopt;
    }
    if (const auto* table = indexTable(target.kind)) {
        const auto it = table->find(target.index);
        return it != table->end() ? std::optional(it->second) : std::nullopt;
    }
    if (target.kind == MidiBindingKind::Action)
        return actionTrigger(target.action);
    if (target.kind == MidiBindingKind::Fader)
        return faderBinding_;
    return std::nullopt;
}

std::optional<MidiTrigger> MidiController::actionTrigger(MidiAction action) const
{
    const auto it = actionBindings_.find(action);
    return it != actionBindings_.end() ? std::optional(it->second) : std::nullopt;
}

// An empty text means that nothing is bound to the target.
std::string MidiController::bindingLabel(const MidiBindingTarget& target) const
{
    const std::optional<MidiTrigger> trigger = bindingFor(target);
    return trigger ? midiTriggerLabel(*trigger) : std::string{};
}

std::string MidiController::targetLabel(const MidiBindingTarget& target) const
{
    // Called only from the four input cases, so other kinds cost no input lookup. The name is read
    // anew each time, so a label shows the input's present name.
    const auto inputName = [&] {
        const std::shared_ptr<Input> input = mixer_.findInput(target.id);
        return input ? input->name : std::string("(removed input)");
    };
    switch (target.kind) {
    case MidiBindingKind::Direct:
        return "Direct: " + inputName();
    case MidiBindingKind::Preview:
        return "Preview: " + inputName();
    case MidiBindingKind::Dsk1:
        return "DSK 1: " + inputName();
    case MidiBindingKind::Dsk2:
        return "DSK 2: " + inputName();
    case MidiBindingKind::Action:
        return std::string(midiActionLabel(target.action));
    case MidiBindingKind::Scene: {
        const MixerScene* scene = mixer_.findScene(target.id);
        return "Scene: " + (scene ? scene->name : std::string("(removed scene)"));
    }
    case MidiBindingKind::PipMixPosition:
        return fmt::format("PIP Mix Camera {}", target.index);
    case MidiBindingKind::PipToggle:
        return fmt::format("PIP {}", target.index);
    case MidiBindingKind::TimerPreset:
        // Without a timer backend the label reads "Start: 0 min".
        return fmt::format("Start: {} min", timer_ ? timer_->presetMinutes(target.index) : 0);
    case MidiBindingKind::Fader:
        return "Wipe / T-bar";
    }
    // Reached only by a kind value outside the cases above.
    return {};
}

// At most one branch runs, since each kind belongs to one sort of table. A target being learned
// stays armed.
void MidiController::clearBinding(const MidiBindingTarget& target)
{
    if (auto* table = uuidTable(target.kind))
        table->erase(target.id);
    else if (auto* indexed = indexTable(target.kind))
        indexed->erase(target.index);
    else if (target.kind == MidiBindingKind::Action)
        actionBindings_.erase(target.action);
    else if (target.kind == MidiBindingKind::Fader)
        faderBinding_.reset();
    // Emitted even when the target had no binding to clear.
    changed.emit();
}

// Does not emit changed, so a caller that needs listeners told must do it. The result speaks for
// the fader alone: false can still mean that entries left the keyed tables. The panel profile's
// own position maps are not touched.
bool MidiController::unbindTrigger(const MidiTrigger& trigger)
{
    for (auto* table : {&directBindings_, &previewBindings_, &dsk1Bindings_, &dsk2Bindings_, &sceneBindings_})
        eraseTrigger(*table, trigger);
    eraseTrigger(actionBindings_, trigger);
    for (auto* table : {&pipMixPositionBindings_, &pipToggleBindings_, &timerPresetBindings_})
        eraseTrigger(*table, trigger);
    if (faderBinding_ && *faderBinding_ == trigger) {
        faderBinding_.reset();
        return true;
    }
    return false;
}

void MidiController::onInputReplaced(const Uuid& oldId, const Uuid& newId)
{
    bool moved = false;
    for (auto* table : {&directBindings_, &previewBindings_, &dsk1Bindings_, &dsk2Bindings_}) {
        // extract takes the entry out of the table and yields an empty node when the old input had
        // no binding there.
        if (auto node = table->extract(oldId)) {
            (*table)[newId] = node.mapped();
            moved = true;
        }
    }
    // A target armed for the old input follows the input now standing in its place, or the
    // learned binding would go to an id that no longer exists, do nothing and show nowhere.
    if (learnTarget_ && keyedById(learnTarget_->kind) && learnTarget_->id == oldId) {
        learnTarget_->id = newId;
        moved = true;
    }
    // One signal after all four tables and the learn target are settled, so listeners do not see a
    // half-moved state.
    if (moved)
        changed.emit();
}

void MidiController::onInputRemoved(const Uuid& id)
{
    bool erased = false;
    for (auto* table : {&directBindings_, &previewBindings_, &dsk1Bindings_, &dsk2Bindings_})
        erased = table->erase(id) > 0 || erased;
    // The kind is tested along with the id because index and action targets have an id member as
    // well, which says nothing about an input.
    if (learnTarget_ && keyedById(learnTarget_->kind) && learnTarget_->id == id)
        learnTarget_.reset();
    if (erased)
        changed.emit();
}

// Only one table is keyed by scene ids, so a single erase is enough. Learning ends as well if it
// was armed for this scene.
void MidiController::onSceneRemoved(const Uuid& id)
{
    const bool erased = sceneBindings_.erase(id) > 0;
    if (learnTarget_ && learnTarget_->kind == MidiBindingKind::Scene && learnTarget_->id == id)
        learnTarget_.reset();
    if (erased)
        changed.emit();
}

} // namespace korvo
