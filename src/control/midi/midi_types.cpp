#include "control/midi/midi_types.h"

#include <fmt/format.h>

#include <array>

namespace korvo {
namespace {

struct ActionWords {
    std::string_view name;
    std::string_view label;
};

constexpr std::array<ActionWords, midiActionCount> actionWords{{
    {"cut", "Cut"},
    {"fade", "Fade"},
    {"record", "Record"},
    {"ptzFocusNear", "Focus Near"},
    {"ptzFocusFar", "Focus Far"},
    {"ptzFocusAuto", "Autofocus"},
    {"ptzFocusManual", "Manual Focus"},
    {"togglePIPMix", "Toggle PIP Mix"},
    {"startMusic", "Start Music"},
    {"startCountdownTimer", "Start Timer"},
    {"stopCountdownTimer", "Stop Timer"},
}};

const ActionWords* wordsOf(MidiAction action)
{
    const int value = static_cast<int>(action);
    return value >= 0 && value < midiActionCount ? &actionWords[static_cast<size_t>(value)] : nullptr;
}

} // namespace

MidiEvent decodeMidiShortMessage(uint32_t message)
{
    MidiEvent event;
    const uint32_t status = message & 0xFF;
    if (status < 0x80)
        return event; // a data byte, as under running status
    const int channel = static_cast<int>(status & 0x0F);
    const int number = static_cast<int>((message >> 8) & 0x7F);
    const int value = static_cast<int>((message >> 16) & 0x7F);
    switch (status & 0xF0) {
    case 0x80:
        event.trigger = MidiTrigger{MidiTriggerKind::NoteOff, channel, number};
        break;
    case 0x90:
        event.trigger = MidiTrigger{value > 0 ? MidiTriggerKind::NoteOn : MidiTriggerKind::NoteOff, channel, number};
        break;
    case 0xB0:
        if (value > 0)
            event.trigger = MidiTrigger{MidiTriggerKind::ControlChange, channel, number};
        event.controlChange = MidiControlChange{channel, number, value};
        break;
    default:
        break;
    }
    return event;
}

MidiEvent decodeMidiBytes(const uint8_t* bytes, size_t size)
{
    if (size < 3)
        return {};
    return decodeMidiShortMessage(uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16);
}

std::string midiTriggerLabel(const MidiTrigger& trigger)
{
    switch (trigger.kind) {
    case MidiTriggerKind::NoteOn:
        return fmt::format("Note {} \u00B7 Ch {}", trigger.number, trigger.channel + 1);
    case MidiTriggerKind::NoteOff:
        return fmt::format("Note Off {} \u00B7 Ch {}", trigger.number, trigger.channel + 1);
    case MidiTriggerKind::ControlChange:
        return fmt::format("CC {} \u00B7 Ch {}", trigger.number, trigger.channel + 1);
    }
    return {};
}

std::string_view midiActionLabel(MidiAction action)
{
    const ActionWords* words = wordsOf(action);
    return words ? words->label : std::string_view{};
}

std::string_view midiActionName(MidiAction action)
{
    const ActionWords* words = wordsOf(action);
    return words ? words->name : std::string_view{};
}

std::optional<MidiAction> midiActionFromName(std::string_view name)
{
    for (int i = 0; i < midiActionCount; ++i) {
        if (actionWords[static_cast<size_t>(i)].name == name)
            return static_cast<MidiAction>(i);
    }
    return std::nullopt;
}

} // namespace korvo
