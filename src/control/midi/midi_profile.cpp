// The built-in panel profile and the bindings as the show file holds them.

#include "control/midi/midi_controller.h"

#include "control/midi/midi_binding_json.h"
#include "core/log.h"

#include <fmt/format.h>

#include <string>

namespace korvo {
namespace {

constexpr int profilePositions = 24;
constexpr MidiTrigger profileFader{MidiTriggerKind::ControlChange, 0, 14};

struct ProfileAction {
    MidiAction action;
    int note;
};
constexpr ProfileAction profileActions[] = {
    {MidiAction::Cut, 97}, {MidiAction::Fade, 98}, {MidiAction::Record, 32}, {MidiAction::TogglePipMix, 93}};

MidiTrigger profileNote(int note)
{
    return MidiTrigger{MidiTriggerKind::NoteOn, 0, note};
}

// MIDI has sixteen channels and a show file may hold any number: a binding outside them is left
// out, so that nothing after the load (labels, the light's status byte) meets one. The channel is
// checked as the file holds it, before it is taken as int. A file may hold any number of such
// bindings: one line tells how many went.
class ChannelCheck {
public:
    bool accept(const std::string& member, const nlohmann::json& trigger)
    {
        if (midiChannelInRange(trigger))
            return true;
        if (refused_++ == 0)
            first_ = fmt::format("\"{}\" stores channel {}", member, trigger.at("channel").dump());
        return false;
    }
    MidiTriggerFilter filter(const std::string& member)
    {
        return [this, member](const nlohmann::json& trigger) { return accept(member, trigger); };
    }
    void report() const
    {
        if (refused_ > 0)
            log("MIDI", "{} binding(s) on a channel outside 1-16 left out (the first: {}; 0-15 stand for 1-16)",
                refused_, first_);
    }

private:
    size_t refused_ = 0;
    std::string first_;
};

} // namespace

void MidiController::buildProfileMaps()
{
    profileDirectBindings_.clear();
    profilePreviewBindings_.clear();
    // Twelve buttons per channel; the panel's Preview button on note 81 sends a Note Off.
    for (int position = 1; position <= profilePositions; ++position) {
        const int channel = (position - 1) / 12;
        const int offset = (position - 1) % 12;
        profileDirectBindings_[position] = MidiTrigger{MidiTriggerKind::NoteOn, channel, 67 + offset};
        const int previewNote = 80 + offset;
        profilePreviewBindings_[position] = MidiTrigger{
            previewNote == 81 ? MidiTriggerKind::NoteOff : MidiTriggerKind::NoteOn, channel, previewNote};
    }
}

void MidiController::applyHardwareProfile()
{
    buildProfileMaps();
    for (const ProfileAction& entry : profileActions)
        actionBindings_[entry.action] = profileNote(entry.note);
    faderBinding_ = profileFader;
    hardwareProfileName_ = hardwareProfile;
    log("MIDI", "applied profile {}", *hardwareProfileName_);
    refreshLeds();
    changed.emit();
}

void MidiController::clearHardwareProfile()
{
    const auto button = [](const std::map<int, MidiTrigger>& table, const std::optional<int>& position) {
        const auto it = position ? table.find(*position) : table.end();
        return it != table.end() ? std::optional(it->second) : std::nullopt;
    };
    sendLED(button(profileDirectBindings_, programLed_), false);
    sendLED(button(profilePreviewBindings_, previewLed_), false);
    if (pipMixLedLit_)
        sendLED(actionTrigger(MidiAction::TogglePipMix), false);
    if (recordLedLit_)
        sendLED(actionTrigger(MidiAction::Record), false);
    programLed_.reset();
    previewLed_.reset();
    pipMixLedLit_ = false;
    recordLedLit_ = false;
    profileDirectBindings_.clear();
    profilePreviewBindings_.clear();
    // What the operator learned since applying stays.
    for (const ProfileAction& entry : profileActions) {
        if (actionTrigger(entry.action) == profileNote(entry.note))
            actionBindings_.erase(entry.action);
    }
    if (faderBinding_ == profileFader)
        faderBinding_.reset();
    hardwareProfileName_.reset();
    log("MIDI", "hardware profile cleared");
    changed.emit();
}

nlohmann::json MidiController::saveBindings() const
{
    nlohmann::json doc = nlohmann::json::object();
    doc["midiInputBindings"] = writeUuidBindings(directBindings_);
    nlohmann::json actions = unknownActionBindings_;
    for (const auto& [action, trigger] : actionBindings_)
        actions[std::string(midiActionName(action))] = midiTriggerToJson(trigger);
    doc["midiActionBindings"] = std::move(actions);
    doc["midiPreviewBindings"] = writeUuidBindings(previewBindings_);
    doc["midiDSK1Bindings"] = writeUuidBindings(dsk1Bindings_);
    doc["midiDSK2Bindings"] = writeUuidBindings(dsk2Bindings_);
    doc["midiSceneBindings"] = writeUuidBindings(sceneBindings_);
    if (faderBinding_)
        doc["midiFaderBinding"] = midiTriggerToJson(*faderBinding_);
    doc["midiPIPMixPositionBindings"] = writeIndexBindings(pipMixPositionBindings_);
    doc["midiPIPToggleBindings"] = writeIndexBindings(pipToggleBindings_);
    if (hardwareProfileName_)
        doc["midiHardwareProfile"] = *hardwareProfileName_;
    return doc;
}

void MidiController::loadBindings(const nlohmann::json& doc)
{
    if (!doc.is_object())
        return;
    ChannelCheck channels;
    const auto readIds = [&](const std::string& member) {
        return readUuidBindings(doc, member, channels.filter(member));
    };
    const auto readIndices = [&](const std::string& member) {
        return readIndexBindings(doc, member, channels.filter(member));
    };
    directBindings_ = readIds("midiInputBindings");
    actionBindings_.clear();
    unknownActionBindings_ = nlohmann::json::object();
    if (const auto actions = doc.find("midiActionBindings"); actions != doc.end() && actions->is_object()) {
        for (const auto& [name, value] : actions->items()) {
            const std::optional<MidiAction> action = midiActionFromName(name);
            if (!action) {
                unknownActionBindings_[name] = value; // a later version's action, kept as it was
                continue;
            }
            const std::optional<MidiTrigger> trigger = midiTriggerFromJson(value);
            if (trigger && channels.accept("midiActionBindings", value))
                actionBindings_[*action] = *trigger;
        }
    }
    sceneBindings_ = readIds("midiSceneBindings");
    previewBindings_ = readIds("midiPreviewBindings");
    dsk1Bindings_ = readIds("midiDSK1Bindings");
    dsk2Bindings_ = readIds("midiDSK2Bindings");
    faderBinding_.reset();
    if (const auto fader = doc.find("midiFaderBinding"); fader != doc.end()) {
        const std::optional<MidiTrigger> trigger = midiTriggerFromJson(*fader);
        if (trigger && channels.accept("midiFaderBinding", *fader))
            faderBinding_ = trigger;
    }
    pipMixPositionBindings_ = readIndices("midiPIPMixPositionBindings");
    pipToggleBindings_ = readIndices("midiPIPToggleBindings");
    // A show that does not name the profile leaves an applied one applied.
    if (const auto profile = doc.find("midiHardwareProfile");
        profile != doc.end() && profile->is_string() && profile->get_ref<const std::string&>() == hardwareProfile) {
        buildProfileMaps();
        hardwareProfileName_ = hardwareProfile;
    }
    channels.report();
    refreshLeds();
    changed.emit();
}

} // namespace korvo
