#pragma once
// MIDI triggers and binding tables as the show file stores them. Reading never fails: members
// that do not parse are skipped. Pure functions: any thread.

#include "control/midi/midi_types.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace korvo {

// {"kind": "noteOn" | "noteOff" | "controlChange", "channel": 0-15 as stored, "number": n}.
nlohmann::json midiTriggerToJson(const MidiTrigger& trigger);
// Needs the three members, a string kind and integer numbers (stored without a range check); a
// kind word other than "noteOn" and "noteOff" reads as a Control Change.
std::optional<MidiTrigger> midiTriggerFromJson(const nlohmann::json& value);

// Whether the channel of a trigger object, as the file holds it (before it is taken as int), is
// one of MIDI's sixteen, 0-15.
bool midiChannelInRange(const nlohmann::json& trigger);

// Asked about each trigger object of a table that parses; those it refuses are left out.
using MidiTriggerFilter = std::function<bool(const nlohmann::json& trigger)>;

// The table under `member` of `doc`, keyed by id text (either case) or by decimal number.
std::map<Uuid, MidiTrigger> readUuidBindings(const nlohmann::json& doc, const std::string& member,
                                             const MidiTriggerFilter& accept = {});
nlohmann::json writeUuidBindings(const std::map<Uuid, MidiTrigger>& bindings);
std::map<int, MidiTrigger> readIndexBindings(const nlohmann::json& doc, const std::string& member,
                                             const MidiTriggerFilter& accept = {});
nlohmann::json writeIndexBindings(const std::map<int, MidiTrigger>& bindings);

// An optional "-" and decimal digits, the whole text, within int; nothing otherwise.
std::optional<int> parseBindingIndex(const std::string& text);

} // namespace korvo
