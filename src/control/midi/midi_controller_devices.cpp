// The controller's devices (start, stop, the two-second poll, enabling and disabling) and its
// lights (the four trackers, the triple send and the echo memory).

#include "control/midi/midi_controller.h"

#include "control/midi/midi_input_queue.h"
#include "core/log.h"
#include "core/monotonic_clock.h"
#include "core/preferences.h"
#include "core/ui_thread.h"
#include "mixer/mixer_state.h"

#include <algorithm>
#include <array>
#include <utility>

namespace korvo {
namespace {

constexpr double pollSeconds = 2.0;

} // namespace

void MidiController::start()
{
    if (running_)
        return;
    running_ = true;
    log("MIDI", "starting ({})", worker_->systemName());
    refreshDevices(true);
    pollTimer_ = UiThread::every(pollSeconds, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock())
            refreshDevices(false);
    });
}

void MidiController::stop()
{
    if (!running_)
        return;
    running_ = false;
    UiThread::cancel(pollTimer_);
    pollTimer_ = 0;
    worker_->closeAll();
    openInputs_.clear();
    openOutputs_.clear();
    names_ = {};
    log("MIDI", "stopped");
}

void MidiController::refreshDevices(bool force)
{
    worker_->refresh(force, disabledInputs_, disabledOutputs_);
}

void MidiController::onReopened(MidiOpenPorts ports)
{
    // A refresh that finishes after stop() found its ports closed again by the worker.
    if (!running_)
        return;
    drainInputs(); // what the closed ports still held
    names_ = std::move(ports.names);
    openInputs_ = std::move(ports.inputs);
    openOutputs_ = std::move(ports.outputs);
    refreshLeds();
    changed.emit();
}

void MidiController::drainInputs()
{
    for (size_t i = 0; i < openInputs_.size(); ++i) {
        // Held here: an event's operation may reopen the devices and replace the list.
        const std::shared_ptr<MidiInputQueue> queue = openInputs_[i];
        for (size_t n = 0; n < MidiInputQueue::capacity; ++n) {
            const std::optional<MidiEvent> event = queue->pop();
            if (!event)
                break;
            handleEvent(*event);
        }
        if (const uint64_t dropped = queue->takeDropped(); dropped > 0) {
            droppedMessages_ += dropped;
            log("MIDI", "input \"{}\": {} message(s) dropped while the queue was full", logSafe(queue->name()),
                dropped);
        }
        if (i >= openInputs_.size() || openInputs_[i] != queue)
            break;
    }
}

std::vector<MidiDeviceInfo> MidiController::listDevices()
{
    if (!running_ && MonotonicClock::now() - lastIdleListing_ >= pollSeconds) {
        lastIdleListing_ = MonotonicClock::now();
        worker_->list();
    }
    const MidiPortNames& names = running_ ? names_ : idleNames_;
    std::vector<MidiDeviceInfo> devices;
    for (const std::string& name : names.inputs) {
        const bool open = std::any_of(openInputs_.begin(), openInputs_.end(),
                                      [&](const auto& queue) { return queue->name() == name; });
        devices.push_back({name, false, !isNameListed(disabledInputs_, name), open});
    }
    for (const std::string& name : names.outputs)
        devices.push_back({name, true, !isNameListed(disabledOutputs_, name), isNameListed(openOutputs_, name)});
    return devices;
}

void MidiController::setDeviceEnabled(bool isOutput, const std::string& name, bool enabled)
{
    std::vector<std::string>& list = isOutput ? disabledOutputs_ : disabledInputs_;
    if (enabled != isNameListed(list, name))
        return;
    if (enabled)
        std::erase(list, name);
    else
        list.push_back(name);
    if (prefs_)
        prefs_->setStringList(isOutput ? disabledOutputsKey : disabledInputsKey, list);
    if (running_)
        refreshDevices(true); // emits changed once the ports are open again
    else
        changed.emit();
}

void MidiController::setRecording(bool recording)
{
    recording_ = recording;
    updateRecordLed(recording);
}

void MidiController::refreshLeds()
{
    programLed_.reset();
    previewLed_.reset();
    pipMixLedLit_ = false;
    recordLedLit_ = false;
    updateProgramLed();
    updatePreviewLed();
    updatePipMixLed(mixer_.state().pipMixEnabled);
    updateRecordLed(isRecording ? isRecording() : recording_);
}

void MidiController::updatePositionLed(const std::optional<Uuid>& input, std::optional<int>& lit,
                                       const std::map<int, MidiTrigger>& buttons)
{
    std::optional<int> position;
    if (input) {
        if (const int index = mixer_.indexOfInput(*input); index >= 0)
            position = index + 1;
    }
    if (position == lit)
        return;
    const auto button = [&](int at) -> std::optional<MidiTrigger> {
        const auto it = buttons.find(at);
        return it != buttons.end() ? std::optional(it->second) : std::nullopt;
    };
    if (lit)
        sendLED(button(*lit), false);
    if (position)
        sendLED(button(*position), true);
    lit = position;
}

void MidiController::updateProgramLed()
{
    updatePositionLed(mixer_.state().program, programLed_, profileDirectBindings_);
}

void MidiController::updatePreviewLed()
{
    updatePositionLed(mixer_.state().preview, previewLed_, profilePreviewBindings_);
}

void MidiController::updatePipMixLed(bool on)
{
    if (on == pipMixLedLit_)
        return;
    sendLED(actionTrigger(MidiAction::TogglePipMix), on);
    pipMixLedLit_ = on;
}

void MidiController::updateRecordLed(bool on)
{
    if (on == recordLedLit_)
        return;
    sendLED(actionTrigger(MidiAction::Record), on);
    recordLedLit_ = on;
}

void MidiController::onMixerChanged()
{
    updateProgramLed();
    updatePreviewLed();
    updatePipMixLed(mixer_.state().pipMixEnabled);
}

void MidiController::sendLED(const std::optional<MidiTrigger>& trigger, bool on)
{
    if (!trigger)
        return;
    // A light set again before its sends are out replaces them: a burst of changes leaves three
    // sends of each button's last state, not three per change.
    const std::pair<int, int> button{trigger->channel, trigger->number};
    std::array<uint64_t, 3>& pending = pendingLights_[button];
    for (const uint64_t id : pending)
        UiThread::cancel(id);
    // Three times, 50 ms apart: a surface that misses one message still shows the light. Even the
    // first goes through the timer queue.
    for (size_t i = 0; i < pending.size(); ++i) {
        const bool last = i + 1 == pending.size();
        pending[i] = UiThread::after(static_cast<double>(i) * 0.05,
                                     [this, alive = std::weak_ptr<bool>(alive_), trigger = *trigger, on, last, button] {
                                         if (!alive.lock())
                                             return;
                                         if (last)
                                             pendingLights_.erase(button);
                                         sendShortMessage(trigger, on);
                                     });
    }
}

void MidiController::sendShortMessage(const MidiTrigger& trigger, bool on)
{
    // Remembered as the surface's echo would decode: a Note On of velocity 0 reads as a Note Off.
    const MidiTrigger echo{on ? MidiTriggerKind::NoteOn : MidiTriggerKind::NoteOff, trigger.channel, trigger.number};
    // A Note On whatever the trigger's kind: a button bound as a Control Change gets its number.
    worker_->send({static_cast<uint8_t>(0x90 | (trigger.channel & 0x0F)), static_cast<uint8_t>(trigger.number & 0x7F),
                   static_cast<uint8_t>(on ? 0x7F : 0x00)},
                  echo);
}

} // namespace korvo
