#pragma once
// The MIDI vocabulary shared by the controller, the MIDI sheet and the scene editor: the message
// a binding waits for (trigger), the decoded incoming message (event), the action list and the
// bindable targets, with the pure functions that decode, name and label them.
// Pure functions and value types: any thread.

#include "core/uuid.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvo {

enum class MidiTriggerKind : int { NoteOn = 0, NoteOff = 1, ControlChange = 2 };

// What a binding waits for. Fields are stored as given (a show file may hold any numbers).
struct MidiTrigger {
    MidiTriggerKind kind = MidiTriggerKind::NoteOn;
    int channel = 0; // 0-15 as in the status byte; shown 1-based
    int number = 0;  // note or controller
    friend bool operator==(const MidiTrigger&, const MidiTrigger&) = default;
};

struct MidiControlChange {
    int channel = 0;
    int controller = 0;
    int value = 0;
    friend bool operator==(const MidiControlChange&, const MidiControlChange&) = default;
};

// One incoming short message, decoded. Either part, both or neither may be present.
struct MidiEvent {
    std::optional<MidiTrigger> trigger;
    std::optional<MidiControlChange> controlChange;
    double arrivedAt = 0; // the echo stamps' clock when the device thread received it
};

enum class MidiAction : int {
    Cut = 0,
    Fade = 1,
    Record = 2,
    PtzFocusNear = 3,
    PtzFocusFar = 4,
    PtzFocusAuto = 5,
    PtzFocusManual = 6,
    TogglePipMix = 7,
    StartMusic = 8,
    StartCountdownTimer = 9,
    StopCountdownTimer = 10,
};
inline constexpr int midiActionCount = 11;

enum class MidiBindingKind : int {
    Direct = 0,
    Preview = 1,
    Dsk1 = 2,
    Dsk2 = 3,
    Action = 4,
    Scene = 5,
    PipMixPosition = 6,
    PipToggle = 7,
    TimerPreset = 8,
    Fader = 9,
};

// One bindable thing. Fields the kind does not use are ignored.
struct MidiBindingTarget {
    MidiBindingKind kind = MidiBindingKind::Direct;
    Uuid id;                              // input (Direct, Preview, Dsk1, Dsk2) or scene
    MidiAction action = MidiAction::Cut;  // Action
    int index = 0;                        // PIP Mix camera 1-8, PIP slot 1-5, timer preset from 0
};

// The packed short message: status in bits 0-7, first data byte in 8-15, second in 16-23.
MidiEvent decodeMidiShortMessage(uint32_t message);
// The bytes of one message as the device layer delivers them. A Note or Control Change is read
// only when all three bytes are there; anything shorter, or a lone data byte, gives nothing.
MidiEvent decodeMidiBytes(const uint8_t* bytes, size_t size);

// "Note 60 · Ch 1", "Note Off 60 · Ch 1", "CC 7 · Ch 2"; empty for an unknown kind.
std::string midiTriggerLabel(const MidiTrigger& trigger);
// "Cut", "Toggle PIP Mix"...; empty outside the list.
std::string_view midiActionLabel(MidiAction action);
// The show file's key: "cut", "togglePIPMix"...; empty outside the list.
std::string_view midiActionName(MidiAction action);
// Exact, case-sensitive match of a show file's key.
std::optional<MidiAction> midiActionFromName(std::string_view name);

} // namespace korvo
