/*
 * Turns MIDI triggers, and the maps that hold them, into JSON and back. Both table readers go
 * through one template, which finds the member object, parses each name as a key and each value as
 * a trigger, and keeps an entry when both succeed and the caller's filter, if given, agrees. The
 * trigger reader takes any integer as a channel, so a range check is up to that filter. The
 * writers go the other way, one named trigger object per map entry.
 */
#include "control/midi/midi_binding_json.h"

#include <charconv>

namespace korvo {
namespace {

std::string_view kindWord(MidiTriggerKind kind)
{
    switch (kind) {
    case MidiTriggerKind::NoteOn:
        return "noteOn";
    case MidiTriggerKind::NoteOff:
        return "noteOff";
    default:
        return "controlChange";
    }
}

// The result points into doc, so it lasts only while doc lives unchanged. Null covers a missing
// member, a member that is not an object and a doc that is not one.
const nlohmann::json* memberObject(const nlohmann::json& doc, const std::string& member)
{
    if (!doc.is_object())
        return nullptr;
    const auto it = doc.find(member);
    return it != doc.end() && it->is_object() ? &*it : nullptr;
}

template <typename Key, typename ParseKey>
std::map<Key, MidiTrigger> readBindings(const nlohmann::json& doc, const std::string& member, ParseKey parseKey,
                                        const MidiTriggerFilter& accept)
{
    std::map<Key, MidiTrigger> bindings;
    const nlohmann::json* table = memberObject(doc, member);
    if (!table)
        return bindings;
    for (const auto& [name, value] : table->items()) {
        const std::optional<Key> key = parseKey(name);
        const std::optional<MidiTrigger> trigger = midiTriggerFromJson(value);
        // The filter gets the raw JSON, not the parsed trigger, so it can judge numbers before
        // they are narrowed to int. Two names can give one key: "07" and "7" both read as 7, and
        // "7" wins because it comes later in the object's name order.
        if (key && trigger && (!accept || accept(value)))
            bindings[*key] = *trigger;
    }
    return bindings;
}

} // namespace

nlohmann::json midiTriggerToJson(const MidiTrigger& trigger)
{
    return nlohmann::json{{"kind", kindWord(trigger.kind)}, {"channel", trigger.channel}, {"number", trigger.number}};
}

std::optional<MidiTrigger> midiTriggerFromJson(const nlohmann::json& value)
{
    if (!value.is_object())
        return std::nullopt;
    const auto kind = value.find("kind");
    const auto channel = value.find("channel");
    const auto number = value.find("number");
    if (kind == value.end() || channel == value.end() || number == value.end())
        return std::nullopt;
    if (!kind->is_string() || !channel->is_number_integer() || !number->is_number_integer())
        return std::nullopt;
    MidiTrigger trigger;
    const auto& word = kind->get_ref<const std::string&>();
    trigger.kind = word == "noteOn"    ? MidiTriggerKind::NoteOn
                   : word == "noteOff" ? MidiTriggerKind::NoteOff
                                       : MidiTriggerKind::ControlChange;
    // Stored as read; a number beyond int keeps its low bits, as any cast would.
    trigger.channel = static_cast<int>(channel->get<int64_t>());
    trigger.number = static_cast<int>(number->get<int64_t>());
    return trigger;
}

bool midiChannelInRange(const nlohmann::json& trigger)
{
    // end() stands in for a value that is not an object, so the next test covers that case and a
    // missing channel together.
    const auto channel = trigger.is_object() ? trigger.find("channel") : trigger.end();
    if (channel == trigger.end() || !channel->is_number_integer())
        return false;
    // Compared at full width: 4294967296 is refused here, though narrowed to int it would pass as
    // channel 0.
    if (channel->is_number_unsigned())
        return channel->get<uint64_t>() <= 15;
    const int64_t value = channel->get<int64_t>();
    return value >= 0 && value <= 15;
}

std::optional<int> parseBindingIndex(const std::string& text)
{
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // The minus is skipped only for the digit check. Parsing starts at first again, so "-12" gives
    // -12.
    const char* digits = first != last && *first == '-' ? first + 1 : first;
    if (digits == last || *digits < '0' || *digits > '9')
        return std::nullopt; // from_chars would take a lone "-", and "+1" or " 1" are not decimal texts
    int value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    // "12x" stops at the x, short of last, and "2147483648" sets an out of range error; both give
    // nothing.
    if (error != std::errc{} || end != last)
        return std::nullopt;
    return value;
}

std::map<Uuid, MidiTrigger> readUuidBindings(const nlohmann::json& doc, const std::string& member,
                                             const MidiTriggerFilter& accept)
{
    return readBindings<Uuid>(doc, member, [](const std::string& name) { return Uuid::parse(name); }, accept);
}

nlohmann::json writeUuidBindings(const std::map<Uuid, MidiTrigger>& bindings)
{
    // Starts as an object so that an empty map is written as {} and not as null.
    nlohmann::json table = nlohmann::json::object();
    for (const auto& [id, trigger] : bindings)
        table[Uuid::toString(id)] = midiTriggerToJson(trigger);
    return table;
}

std::map<int, MidiTrigger> readIndexBindings(const nlohmann::json& doc, const std::string& member,
                                             const MidiTriggerFilter& accept)
{
    return readBindings<int>(doc, member, parseBindingIndex, accept);
}

nlohmann::json writeIndexBindings(const std::map<int, MidiTrigger>& bindings)
{
    nlohmann::json table = nlohmann::json::object();
    // Index -3 gets the name "-3", which parseBindingIndex reads back as -3.
    for (const auto& [index, trigger] : bindings)
        table[std::to_string(index)] = midiTriggerToJson(trigger);
    return table;
}

} // namespace korvo
