// MIDI as the application core runs it: started once the window exists, on JACK here; the panel
// on the core's own mixer; the bindings saved in a show and opened again through the project
// manager; a device change listing the ports at once; stopped at shut-down.

#include "jack_midi_peer.h"

#include "app/app_core.h"
#include "app/core_fixtures.h"
#include "control/midi/midi_binding_json.h"
#include "control/midi/midi_controller.h"
#include "core/ui_thread.h"
#include "inputs/input_factory.h"
#include "mixer/mixer_state.h"
#include "project/project_manager.h"
#include "support/jack_server.h"
#include "support/poll_until.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace korvo {
namespace {

using namespace std::chrono_literals;
using Kind = MidiTriggerKind;

template <typename Condition>
bool pump(Condition&& condition)
{
    return test::pollUntil(
        [&] {
            UiThread::runPending();
            return condition();
        },
        20s);
}

int openPorts(MidiController& midi)
{
    int open = 0;
    for (const MidiDeviceInfo& device : midi.listDevices())
        open += device.open ? 1 : 0;
    return open;
}

TEST(MidiInAppCore, PanelDrivesTheCoresMixerAndAShowKeepsEveryBinding)
{
    test::JackServer jack;
    ASSERT_TRUE(jack.running()) << jack.error();
    test::UiThreadForTest ui;
    test::JackMidiPeer peer;
    AppCore core(&test::sharedGpu(),
                 {.inMemoryPreferences = true, .audioDevices = false, .midiSystem = MidiSystem::jack});
    ASSERT_TRUE(core.start(nullptr, nullptr));
    MidiController& midi = *core.midi();
    EXPECT_EQ(core.uiDeps().midi, &midi);
    EXPECT_FALSE(midi.running()) << "MIDI waits for the window";

    MixerState& mixer = *core.mixer();
    for (int colour : {0xFF0000, 0x00FF00, 0x0000FF})
        mixer.addInput(core.inputFactory()->createColorCard(colour, "Card " + std::to_string(colour)));
    core.afterUiCreated();
    ASSERT_TRUE(midi.running());
    ASSERT_TRUE(pump([&] { return openPorts(midi) == 2; }));

    midi.applyHardwareProfile();
    peer.send({0x90, 0x45, 0x7F});
    ASSERT_TRUE(pump([&] { return mixer.state().program == mixer.inputs()[2]->id; }));
    ASSERT_TRUE(pump([&] { return peer.count({0x90, 0x45, 0x7F}) >= 3; }));

    // Bindings of every kind the show holds.
    const Uuid scene = mixer.addScene("Wide");
    const auto learn = [&](MidiBindingTarget target, MidiEvent event) {
        midi.beginLearn(target);
        midi.handleEvent(event);
    };
    const MidiTrigger note{Kind::NoteOn, 4, 10};
    learn({MidiBindingKind::Direct, mixer.inputs()[0]->id, MidiAction::Cut, 0}, {note, std::nullopt});
    learn({MidiBindingKind::Preview, mixer.inputs()[1]->id, MidiAction::Cut, 0},
          {MidiTrigger{Kind::NoteOff, 4, 11}, std::nullopt});
    learn({MidiBindingKind::Dsk1, mixer.inputs()[2]->id, MidiAction::Cut, 0},
          {MidiTrigger{Kind::NoteOn, 4, 12}, std::nullopt});
    learn({MidiBindingKind::Scene, scene, MidiAction::Cut, 0}, {MidiTrigger{Kind::NoteOn, 4, 13}, std::nullopt});
    learn({MidiBindingKind::Action, Uuid{}, MidiAction::StartMusic, 0},
          {MidiTrigger{Kind::ControlChange, 4, 14}, MidiControlChange{4, 14, 100}});
    learn({MidiBindingKind::PipToggle, Uuid{}, MidiAction::Cut, 3}, {MidiTrigger{Kind::NoteOn, 4, 15}, std::nullopt});
    learn({MidiBindingKind::PipMixPosition, Uuid{}, MidiAction::Cut, 2},
          {MidiTrigger{Kind::NoteOn, 4, 16}, std::nullopt});
    const nlohmann::json before = midi.saveBindings();

    test::TempDir dir;
    ASSERT_TRUE(core.projects()->save(dir / "show.json", false).ok);
    midi.clearHardwareProfile();
    midi.loadBindings(nlohmann::json::object());
    const ProjectResult opened = core.projects()->load(dir / "show.json");
    ASSERT_TRUE(opened.ok) << opened.error;

    // The inputs and the scene were made anew: the bindings follow them to their new ids.
    ASSERT_EQ(mixer.inputs().size(), 3u);
    EXPECT_EQ(midi.bindingFor({MidiBindingKind::Direct, mixer.inputs()[0]->id, MidiAction::Cut, 0}), note);
    EXPECT_EQ(midi.bindingFor({MidiBindingKind::Preview, mixer.inputs()[1]->id, MidiAction::Cut, 0}),
              (MidiTrigger{Kind::NoteOff, 4, 11}));
    EXPECT_EQ(midi.bindingFor({MidiBindingKind::Dsk1, mixer.inputs()[2]->id, MidiAction::Cut, 0}),
              (MidiTrigger{Kind::NoteOn, 4, 12}));
    const nlohmann::json after = midi.saveBindings();
    for (const char* member : {"midiActionBindings", "midiFaderBinding", "midiPIPMixPositionBindings",
                               "midiPIPToggleBindings", "midiHardwareProfile"})
        EXPECT_EQ(after.value(member, nlohmann::json()), before.value(member, nlohmann::json())) << member;
    EXPECT_EQ(after["midiSceneBindings"].size(), 1u);
    EXPECT_EQ(midi.hardwareProfileName(), std::string("Tyst TY1500HD"));

    // A device change lists the ports at once.
    auto second = std::make_unique<test::JackMidiPeer>("second");
    core.onDeviceChange();
    ASSERT_TRUE(pump([&] { return openPorts(midi) == 4; }));

    core.shutdown();
    EXPECT_FALSE(core.midi()); // gone with the engine
}

} // namespace
} // namespace korvo
