#pragma once
// MIDI control surfaces: the binding tables that map a key, pad, button or fader of a surface to
// a switcher operation, learning them from the next message that arrives, the built-in profile of
// one panel, the bindings as the show file holds them, and the devices with their lights (the
// Program and Preview position buttons, PIP Mix and Record), each light sent three times and
// remembered so that a surface echoing it back does not trigger itself.
//
// Threads: the UI thread owns it and makes every call. The device worker (midi_device_worker.h)
// lists, opens and closes ports and sends the lights; each open input's device thread only pushes
// decoded events into its bounded queue and rings the doorbell, whose task drains the queues here.

#include "control/control_backends.h"
#include "control/midi/midi_device_worker.h"
#include "control/midi/midi_echo_memory.h"
#include "control/midi/midi_types.h"
#include "core/signal.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvo {

class MidiInputQueue;
class MixerState;
class Preferences;
class PtzCameraManager;
class UiDoorbell;

struct MidiDeviceInfo {
    std::string name;
    bool isOutput = false;
    bool enabled = false; // not in its direction's disabled list
    bool open = false;
};

class MidiController {
public:
    // The panel whose buttons the built-in profile knows.
    static constexpr const char* hardwareProfile = "Tyst TY1500HD";
    // Preference keys: JSON arrays of device names.
    static constexpr const char* disabledInputsKey = "korvo.midi.disabledInputs";
    static constexpr const char* disabledOutputsKey = "korvo.midi.disabledOutputs";
    // Disabled while the preferences do not say otherwise: ALSA's loop-back port, which would
    // send the lights back in.
    static constexpr const char* defaultDisabledOutput = "Midi Through:Midi Through Port-0";

    // `prefs` and `ptz` may be null. Opens nothing until start(). The echo filter's stamps are
    // taken with `stampClock`.
    MidiController(MixerState& mixer, Preferences* prefs, PtzCameraManager* ptz, std::unique_ptr<IMidiDevices> devices,
                   MidiStampClock stampClock = &MonotonicClock::now);
    ~MidiController();
    MidiController(const MidiController&) = delete;
    MidiController& operator=(const MidiController&) = delete;

    // After every change the MIDI sheet shows.
    Signal<> changed;
    // Installed by AppCore; either may be empty.
    std::function<bool()> isRecording;
    std::function<void()> toggleRecording;

    // Binding tables.
    std::optional<MidiTrigger> bindingFor(const MidiBindingTarget& target) const;
    std::string bindingLabel(const MidiBindingTarget& target) const;
    std::string targetLabel(const MidiBindingTarget& target) const;
    void clearBinding(const MidiBindingTarget& target);
    // Removes the trigger from every keyed table and the fader; true when the fader was bound to it.
    bool unbindTrigger(const MidiTrigger& trigger);

    // Devices.
    void start();
    void stop();
    bool running() const { return running_; }
    void refreshDevices(bool force);
    // Inputs first, then outputs. While stopped, the names of the last listing (asked for anew
    // here at most every two seconds; `changed` follows its answer).
    std::vector<MidiDeviceInfo> listDevices();
    void setDeviceEnabled(bool isOutput, const std::string& name, bool enabled);
    // Events the input queues dropped while full, since start.
    uint64_t droppedMessages() const { return droppedMessages_; }

    // Lights.
    void setRecording(bool recording);
    void refreshLeds();
    void updateProgramLed();
    void updatePreviewLed();
    void updatePipMixLed(bool on);
    void updateRecordLed(bool on);
    // One Note On (velocity 127 on, 0 off) to every open output, now.
    void sendShortMessage(const MidiTrigger& trigger, bool on);

    // Dispatch and learn.
    void handleEvent(const MidiEvent& event);
    void beginLearn(const MidiBindingTarget& target);
    void cancelLearn();
    bool isLearning(const MidiBindingTarget& target) const;
    const std::optional<MidiBindingTarget>& learnTarget() const { return learnTarget_; }
    void setBackends(const ControlBackends& backends);
    int timerPresetCount() const;

    // The panel profile.
    void applyHardwareProfile();
    void clearHardwareProfile();
    const std::optional<std::string>& hardwareProfileName() const { return hardwareProfileName_; }

    // The show file's "midi..." members.
    nlohmann::json saveBindings() const;
    void loadBindings(const nlohmann::json& doc);

private:
    void dispatch(const MidiTrigger& trigger, double arrivedAt);
    bool dispatchFocus(const MidiTrigger& trigger);
    void runAction(MidiAction action);
    void commitLearn(const MidiBindingTarget& target, const MidiTrigger& trigger);
    std::map<Uuid, MidiTrigger>* uuidTable(MidiBindingKind kind);
    std::map<int, MidiTrigger>* indexTable(MidiBindingKind kind);
    const std::map<Uuid, MidiTrigger>* uuidTable(MidiBindingKind kind) const;
    const std::map<int, MidiTrigger>* indexTable(MidiBindingKind kind) const;
    void buildProfileMaps();
    void sendLED(const std::optional<MidiTrigger>& trigger, bool on);
    void updatePositionLed(const std::optional<Uuid>& input, std::optional<int>& lit,
                           const std::map<int, MidiTrigger>& buttons);
    std::optional<MidiTrigger> actionTrigger(MidiAction action) const;
    void onMixerChanged();
    void onInputReplaced(const Uuid& oldId, const Uuid& newId);
    void onInputRemoved(const Uuid& id);
    void onSceneRemoved(const Uuid& id);
    void onReopened(MidiOpenPorts ports);
    void drainInputs();

    MixerState& mixer_;
    Preferences* prefs_;
    PtzCameraManager* ptz_;
    IMusicPlaylist* music_ = nullptr;
    ICountdownTimer* timer_ = nullptr;

    std::map<Uuid, MidiTrigger> directBindings_;
    std::map<Uuid, MidiTrigger> previewBindings_;
    std::map<Uuid, MidiTrigger> dsk1Bindings_;
    std::map<Uuid, MidiTrigger> dsk2Bindings_;
    std::map<Uuid, MidiTrigger> sceneBindings_;
    std::map<MidiAction, MidiTrigger> actionBindings_;
    // Members of a loaded show's action table that name no action, written back as they were.
    nlohmann::json unknownActionBindings_ = nlohmann::json::object();
    std::map<int, MidiTrigger> pipMixPositionBindings_;
    std::map<int, MidiTrigger> pipToggleBindings_;
    std::map<int, MidiTrigger> timerPresetBindings_;
    std::map<int, MidiTrigger> profileDirectBindings_;
    std::map<int, MidiTrigger> profilePreviewBindings_;
    std::optional<MidiTrigger> faderBinding_;
    std::optional<std::string> hardwareProfileName_;
    std::optional<MidiBindingTarget> learnTarget_;

    std::optional<int> programLed_;
    std::optional<int> previewLed_;
    bool pipMixLedLit_ = false;
    bool recordLedLit_ = false;
    bool recording_ = false;
    MidiEchoMemory echoes_; // before the worker, which writes to it
    std::map<std::pair<int, int>, std::array<uint64_t, 3>> pendingLights_; // by channel and number: the sends' timers

    bool running_ = false;
    uint64_t pollTimer_ = 0;
    MidiPortNames names_;   // while running: what the last refresh found
    MidiPortNames idleNames_; // while stopped: what the last listing found
    double lastIdleListing_ = -1e9;
    std::vector<std::shared_ptr<MidiInputQueue>> openInputs_;
    std::vector<std::string> openOutputs_;
    std::vector<std::string> disabledInputs_;
    std::vector<std::string> disabledOutputs_;
    uint64_t droppedMessages_ = 0;

    uint64_t mixerSubscriptions_[4] = {};
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::unique_ptr<UiDoorbell> doorbell_;
    std::unique_ptr<MidiDeviceWorker> worker_; // after the doorbell: it goes first, closing every port
};

} // namespace korvo
