// The pure MIDI functions: decoding bytes, labels, action words, triggers and tables as JSON, and
// the device names the disabled lists keep.

#include "control/midi/midi_binding_json.h"
#include "control/midi/midi_devices.h"
#include "control/midi/midi_types.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvo {
namespace {

using Kind = MidiTriggerKind;
using nlohmann::json;

struct DecodeCase {
    const char* what;
    std::vector<uint8_t> bytes;
    std::optional<MidiTrigger> trigger;
    std::optional<MidiControlChange> controlChange;
};

TEST(MidiDecode, BytesAsTheDeviceLayerDeliversThem)
{
    const DecodeCase cases[] = {
        {"note on", {0x90, 60, 100}, MidiTrigger{Kind::NoteOn, 0, 60}, std::nullopt},
        {"note on, velocity 0, is a release", {0x90, 60, 0}, MidiTrigger{Kind::NoteOff, 0, 60}, std::nullopt},
        {"note off", {0x80, 60, 64}, MidiTrigger{Kind::NoteOff, 0, 60}, std::nullopt},
        {"note on, channel 16", {0x9F, 127, 1}, MidiTrigger{Kind::NoteOn, 15, 127}, std::nullopt},
        {"control change", {0xB1, 7, 127}, MidiTrigger{Kind::ControlChange, 1, 7}, MidiControlChange{1, 7, 127}},
        {"controller at 0: no trigger", {0xB1, 7, 0}, std::nullopt, MidiControlChange{1, 7, 0}},
        {"data bytes masked to 7 bits", {0x90, 0xC5, 0xFF}, MidiTrigger{Kind::NoteOn, 0, 0x45}, std::nullopt},
        {"pitch bend", {0xE0, 0, 64}, std::nullopt, std::nullopt},
        {"program change", {0xC0, 5}, std::nullopt, std::nullopt},
        {"aftertouch", {0xA0, 60, 10}, std::nullopt, std::nullopt},
        {"lone data byte (running status)", {0x40, 60, 100}, std::nullopt, std::nullopt},
        {"note on cut short: 90 45", {0x90, 0x45}, std::nullopt, std::nullopt},
        {"control change cut short", {0xB0, 14}, std::nullopt, std::nullopt},
        {"status alone", {0x90}, std::nullopt, std::nullopt},
        {"nothing", {}, std::nullopt, std::nullopt},
        {"stray end of exclusive", {0xF7}, std::nullopt, std::nullopt},
        {"system exclusive", {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, std::nullopt, std::nullopt},
        {"clock", {0xF8}, std::nullopt, std::nullopt},
        {"a longer message reads its first three bytes", {0x90, 60, 100, 0x80}, MidiTrigger{Kind::NoteOn, 0, 60},
         std::nullopt},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.what);
        const MidiEvent event = decodeMidiBytes(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(event.trigger, c.trigger);
        EXPECT_EQ(event.controlChange, c.controlChange);
    }
}

TEST(MidiDecode, PackedShortMessageUsesTheLowThreeBytes)
{
    EXPECT_EQ(decodeMidiShortMessage(0x7F4590).trigger, (MidiTrigger{Kind::NoteOn, 0, 0x45}));
    EXPECT_EQ(decodeMidiShortMessage(0xFF7F4590).trigger, (MidiTrigger{Kind::NoteOn, 0, 0x45}));
    EXPECT_FALSE(decodeMidiShortMessage(0x7F4540).trigger);
}

TEST(MidiLabels, TriggersAndActions)
{
    EXPECT_EQ(midiTriggerLabel({Kind::NoteOn, 0, 60}), "Note 60 \xC2\xB7 Ch 1");
    EXPECT_EQ(midiTriggerLabel({Kind::NoteOff, 2, 61}), "Note Off 61 \xC2\xB7 Ch 3");
    EXPECT_EQ(midiTriggerLabel({Kind::ControlChange, 15, 14}), "CC 14 \xC2\xB7 Ch 16");
    EXPECT_EQ(midiTriggerLabel({static_cast<Kind>(7), 0, 1}), "");

    EXPECT_EQ(midiActionLabel(MidiAction::PtzFocusAuto), "Autofocus");
    EXPECT_EQ(midiActionLabel(MidiAction::StopCountdownTimer), "Stop Timer");
    EXPECT_EQ(midiActionLabel(static_cast<MidiAction>(11)), "");
    EXPECT_EQ(midiActionLabel(static_cast<MidiAction>(-1)), "");
    EXPECT_EQ(midiActionName(MidiAction::TogglePipMix), "togglePIPMix");
    for (int i = 0; i < midiActionCount; ++i) {
        const auto action = static_cast<MidiAction>(i);
        EXPECT_EQ(midiActionFromName(midiActionName(action)), action) << i;
    }
    EXPECT_EQ(midiActionFromName("Cut"), std::nullopt);
    EXPECT_EQ(midiActionFromName("cut "), std::nullopt);
    EXPECT_EQ(midiActionFromName(""), std::nullopt);
}

TEST(MidiJson, TriggerRoundTripAndWhatReadingRefuses)
{
    EXPECT_EQ(midiTriggerToJson({Kind::NoteOn, 0, 97}), (json{{"kind", "noteOn"}, {"channel", 0}, {"number", 97}}));
    EXPECT_EQ(midiTriggerToJson({static_cast<Kind>(9), 1, 2})["kind"], "controlChange");

    struct Case {
        const char* what;
        json value;
        std::optional<MidiTrigger> expected;
    };
    const Case cases[] = {
        {"note on", json{{"kind", "noteOn"}, {"channel", 3}, {"number", 60}}, MidiTrigger{Kind::NoteOn, 3, 60}},
        {"note off", json{{"kind", "noteOff"}, {"channel", 0}, {"number", 1}}, MidiTrigger{Kind::NoteOff, 0, 1}},
        {"any other word is a control change", json{{"kind", "pitch"}, {"channel", 0}, {"number", 5}},
         MidiTrigger{Kind::ControlChange, 0, 5}},
        {"out of range is kept", json{{"kind", "noteOn"}, {"channel", 20}, {"number", 300}},
         MidiTrigger{Kind::NoteOn, 20, 300}},
        {"negative", json{{"kind", "noteOn"}, {"channel", -1}, {"number", 5}}, MidiTrigger{Kind::NoteOn, -1, 5}},
        {"unsigned", json{{"kind", "noteOn"}, {"channel", 1u}, {"number", 5u}}, MidiTrigger{Kind::NoteOn, 1, 5}},
        {"floating channel", json{{"kind", "noteOn"}, {"channel", 0.0}, {"number", 5}}, std::nullopt},
        {"string number", json{{"kind", "noteOn"}, {"channel", 0}, {"number", "5"}}, std::nullopt},
        {"boolean channel", json{{"kind", "noteOn"}, {"channel", true}, {"number", 5}}, std::nullopt},
        {"null number", json{{"kind", "noteOn"}, {"channel", 0}, {"number", nullptr}}, std::nullopt},
        {"kind not a string", json{{"kind", 0}, {"channel", 0}, {"number", 5}}, std::nullopt},
        {"kind missing", json{{"channel", 0}, {"number", 5}}, std::nullopt},
        {"array", json::array({"noteOn", 0, 5}), std::nullopt},
        {"null", json(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(midiTriggerFromJson(c.value), c.expected);
    }
}

TEST(MidiJson, IndexNames)
{
    struct Case {
        const char* text;
        std::optional<int> expected;
    };
    const Case cases[] = {{"1", 1},       {"01", 1},        {"-1", -1},         {"0", 0},
                          {"2147483647", 2147483647},       {"-2147483648", -2147483647 - 1},
                          {"2147483648", std::nullopt},     {"2x", std::nullopt}, {"", std::nullopt},
                          {"-", std::nullopt},              {"+1", std::nullopt}, {" 1", std::nullopt},
                          {"1 ", std::nullopt},             {"--1", std::nullopt}, {"1.0", std::nullopt}};
    for (const Case& c : cases)
        EXPECT_EQ(parseBindingIndex(c.text), c.expected) << "\"" << c.text << "\"";
}

TEST(MidiJson, TablesSkipWhatDoesNotParseAndWriteIdsInUpperCase)
{
    const json trigger = midiTriggerToJson({Kind::NoteOn, 0, 5});
    const json doc = {
        {"ids",
         {{"0a1b2c3d-0000-4000-8000-00000000abcd", trigger},
          {"not an id", trigger},
          {"0A1B2C3D-0000-4000-8000-00000000ABCE", "not a trigger"}}},
        {"positions", {{"2x", trigger}, {"", trigger}, {"-1", trigger}, {"01", trigger}, {"3", 7}}},
        {"notAnObject", json::array({trigger})},
    };
    const auto ids = readUuidBindings(doc, "ids");
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(writeUuidBindings(ids).begin().key(), "0A1B2C3D-0000-4000-8000-00000000ABCD");

    const auto positions = readIndexBindings(doc, "positions");
    EXPECT_EQ(positions.size(), 2u);
    EXPECT_TRUE(positions.contains(-1));
    EXPECT_TRUE(positions.contains(1));
    EXPECT_EQ(writeIndexBindings(positions), (json{{"-1", trigger}, {"1", trigger}}));

    EXPECT_TRUE(readIndexBindings(doc, "notAnObject").empty());
    EXPECT_TRUE(readIndexBindings(doc, "missing").empty());
    EXPECT_TRUE(readUuidBindings(json::array(), "ids").empty());
    EXPECT_EQ(writeIndexBindings({}), json::object());
}

TEST(MidiDeviceNames, AlsaNumbersDroppedAndKorvosOwnPortsKnown)
{
    struct Case {
        const char* system;
        const char* name;
    };
    const Case cases[] = {
        {"Midi Through:Midi Through Port-0 14:0", "Midi Through:Midi Through Port-0"},
        {"nanoKONTROL2:nanoKONTROL2 MIDI 1 24:0", "nanoKONTROL2:nanoKONTROL2 MIDI 1"},
        {"peer:Peer Out", "peer:Peer Out"},         // JACK names carry no numbers
        {"Panel:Port 2:0x", "Panel:Port 2:0x"},     // not numbers
        {"Panel:Port :1", "Panel:Port :1"},
        {"Panel 12", "Panel 12"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(midiDeviceName(c.system), c.name) << c.system;

    EXPECT_TRUE(isKorvoMidiPort("Korvo:Korvo Out 129:0"));
    EXPECT_TRUE(isKorvoMidiPort("Korvo-01:Korvo Out"));
    EXPECT_FALSE(isKorvoMidiPort("Korvo-x:Out"));
    EXPECT_FALSE(isKorvoMidiPort("Korvo Panel:Out"));
    EXPECT_FALSE(isKorvoMidiPort("peer:Korvo"));
    EXPECT_FALSE(isKorvoMidiPort("Korvo"));
}

} // namespace
} // namespace korvo
