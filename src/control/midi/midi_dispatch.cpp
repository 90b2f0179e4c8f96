// The UI-thread half of MIDI input: the echo filter, learn, the lookup of a trigger in the
// binding tables in their fixed order, and the fader.

#include "control/midi/midi_controller.h"

#include "control/ptz/ptz_camera_manager.h"
#include "core/log.h"
#include "mixer/mixer_state.h"

namespace korvo {
namespace {

template <typename Table>
const typename Table::key_type* findTrigger(const Table& table, const MidiTrigger& trigger)
{
    for (const auto& [key, bound] : table) {
        if (bound == trigger)
            return &key;
    }
    return nullptr;
}

} // namespace

void MidiController::handleEvent(const MidiEvent& event)
{
    if (event.trigger)
        dispatch(*event.trigger, event.arrivedAt);
    if (!event.controlChange)
        return;
    const MidiControlChange& cc = *event.controlChange;
    if (learnTarget_ && learnTarget_->kind == MidiBindingKind::Fader) {
        const MidiTrigger trigger{MidiTriggerKind::ControlChange, cc.channel, cc.controller};
        unbindTrigger(trigger);
        faderBinding_ = trigger;
        log("MIDI", "learned {} -> Wipe / T-bar", midiTriggerLabel(trigger));
        learnTarget_.reset();
        changed.emit();
        return;
    }
    // The fader's kind is not compared: channel and controller name it.
    if (faderBinding_ && faderBinding_->channel == cc.channel && faderBinding_->number == cc.controller)
        mixer_.setTBar(cc.value / 127.0);
}

void MidiController::dispatch(const MidiTrigger& trigger, double arrivedAt)
{
    if (echoes_.isEcho(trigger, arrivedAt))
        return; // before learn, so that an echo is never learned

    if (learnTarget_) {
        if (learnTarget_->kind == MidiBindingKind::Fader)
            return; // the fader learns from control changes only
        unbindTrigger(trigger);
        const MidiBindingTarget target = *learnTarget_;
        commitLearn(target, trigger);
        learnTarget_.reset();
        changed.emit();
        return;
    }

    if (const Uuid* id = findTrigger(directBindings_, trigger))
        return mixer_.takeDirect(*id);
    if (const Uuid* id = findTrigger(previewBindings_, trigger))
        return mixer_.setPreview(*id);
    if (const Uuid* id = findTrigger(dsk1Bindings_, trigger))
        return mixer_.toggleDsk(1, *id);
    if (const Uuid* id = findTrigger(dsk2Bindings_, trigger))
        return mixer_.toggleDsk(2, *id);
    if (const Uuid* id = findTrigger(sceneBindings_, trigger))
        return mixer_.recallScene(*id);
    if (dispatchFocus(trigger))
        return;
    if (const MidiAction* action = findTrigger(actionBindings_, trigger))
        return runAction(*action);
    if (const int* position = findTrigger(pipMixPositionBindings_, trigger))
        return mixer_.selectPipMixCamera(*position);
    if (const int* slot = findTrigger(pipToggleBindings_, trigger))
        return mixer_.togglePIP(*slot);
    if (const int* preset = findTrigger(timerPresetBindings_, trigger)) {
        if (timer_)
            timer_->startPreset(*preset);
        return;
    }
    if (const int* position = findTrigger(profileDirectBindings_, trigger))
        return mixer_.takeDirectAt(*position);
    if (const int* position = findTrigger(profilePreviewBindings_, trigger))
        return mixer_.setPreviewByIndex(*position);
    if (trigger.kind != MidiTriggerKind::ControlChange)
        log("MIDI", "unmatched {}", midiTriggerLabel(trigger));
}

// The two focus actions are momentary: the key's press starts focusing, its release stops it.
bool MidiController::dispatchFocus(const MidiTrigger& trigger)
{
    for (const MidiAction action : {MidiAction::PtzFocusNear, MidiAction::PtzFocusFar}) {
        const std::optional<MidiTrigger> bound = actionTrigger(action);
        if (!bound || bound->channel != trigger.channel || bound->number != trigger.number)
            continue;
        if (bound->kind == trigger.kind) {
            if (ptz_)
                action == MidiAction::PtzFocusNear ? ptz_->focusNear() : ptz_->focusFar();
            return true;
        }
        if (bound->kind != MidiTriggerKind::ControlChange && trigger.kind != MidiTriggerKind::ControlChange) {
            if (ptz_)
                ptz_->focusStop();
            return true;
        }
    }
    return false;
}

void MidiController::runAction(MidiAction action)
{
    switch (action) {
    case MidiAction::Cut:
        mixer_.cut();
        break;
    case MidiAction::Fade:
        mixer_.fade();
        break;
    case MidiAction::Record:
        if (toggleRecording)
            toggleRecording();
        break;
    case MidiAction::PtzFocusNear:
    case MidiAction::PtzFocusFar:
        break; // answered by the focus step
    case MidiAction::PtzFocusAuto:
    case MidiAction::PtzFocusManual:
        if (ptz_)
            ptz_->setAutoFocus(action == MidiAction::PtzFocusAuto);
        break;
    case MidiAction::TogglePipMix:
        mixer_.setPipMixEnabled(!mixer_.state().pipMixEnabled);
        break;
    case MidiAction::StartMusic:
        if (music_)
            music_->play();
        break;
    case MidiAction::StartCountdownTimer:
        if (timer_)
            timer_->start();
        break;
    case MidiAction::StopCountdownTimer:
        if (timer_)
            timer_->stop();
        break;
    }
}

void MidiController::commitLearn(const MidiBindingTarget& target, const MidiTrigger& trigger)
{
    if (auto* table = uuidTable(target.kind))
        (*table)[target.id] = trigger;
    else if (auto* indexed = indexTable(target.kind))
        (*indexed)[target.index] = trigger;
    else if (target.kind == MidiBindingKind::Action)
        actionBindings_[target.action] = trigger;
    else if (target.kind == MidiBindingKind::Fader)
        faderBinding_ = trigger;
    log("MIDI", "learned {} -> {}", midiTriggerLabel(trigger), logSafe(targetLabel(target)));
}

void MidiController::beginLearn(const MidiBindingTarget& target)
{
    learnTarget_ = target;
    changed.emit();
}

void MidiController::cancelLearn()
{
    if (!learnTarget_)
        return;
    learnTarget_.reset();
    changed.emit();
}

bool MidiController::isLearning(const MidiBindingTarget& target) const
{
    if (!learnTarget_ || learnTarget_->kind != target.kind)
        return false;
    switch (target.kind) {
    case MidiBindingKind::Direct:
    case MidiBindingKind::Preview:
    case MidiBindingKind::Dsk1:
    case MidiBindingKind::Dsk2:
    case MidiBindingKind::Scene:
        return learnTarget_->id == target.id;
    case MidiBindingKind::Action:
        return learnTarget_->action == target.action;
    case MidiBindingKind::PipMixPosition:
    case MidiBindingKind::PipToggle:
    case MidiBindingKind::TimerPreset:
        return learnTarget_->index == target.index;
    case MidiBindingKind::Fader:
        return true;
    }
    return false;
}

void MidiController::setBackends(const ControlBackends& backends)
{
    music_ = backends.music;
    timer_ = backends.timer;
    changed.emit();
}

int MidiController::timerPresetCount() const
{
    return timer_ ? timer_->presetCount() : 8;
}

} // namespace korvo
