// The controller on the real mixer, over a scripted device layer: table upkeep, dispatch order,
// learn, the echo filter, the fader, the lights, the panel profile, the show file's members and
// the devices coming and going, and the names of devices and inputs in the log.

#include "fake_midi_devices.h"
#include "held_midi_clock.h"

#include "control/midi/midi_binding_json.h"
#include "control/midi/midi_controller.h"
#include "control/midi/midi_input_queue.h"
#include "core/log.h"
#include "core/ui_thread.h"
#include "mixer/fake_input.h"
#include "mixer/manual_clock.h"
#include "mixer/mixer_state.h"
#include "support/hostile_names.h"
#include "support/poll_until.h"
#include "support/stderr_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace korvo {
namespace {

using Kind = MidiTriggerKind;
using Bytes = std::array<uint8_t, 3>;
using nlohmann::json;
using test::FakeMidiDevices;
using test::FakeMidiSystem;
using test::HeldMidiClock;

// A light no binding uses, sent after the lights a test waits for.
const MidiTrigger markerLight{Kind::NoteOn, 15, 127};
const Bytes markerBytes{0x9F, 0x7F, 0x7F};

struct FakeTimer final : ICountdownTimer {
    int presetCount() override { return 4; }
    int presetMinutes(int index) override { return (index + 1) * 5; }
    void startPreset(int index) override { calls.push_back("preset " + std::to_string(index)); }
    void start() override { calls.push_back("start"); }
    void stop() override { calls.push_back("stop"); }
    bool isRunning() override { return false; }
    void toggleOnDsk(int) override {}
    void setDisplayMode(int) override {}
    std::vector<std::string> calls;
};

struct FakeMusic final : IMusicPlaylist {
    int trackCount() override { return 0; }
    std::string trackName(int) override { return {}; }
    void play() override { ++plays; }
    void fadeOut(double) override {}
    bool playIndex(int) override { return false; }
    bool isPlaying() override { return false; }
    int plays = 0;
};

MidiEvent noteOn(int channel, int note)
{
    return MidiEvent{MidiTrigger{Kind::NoteOn, channel, note}, std::nullopt};
}

MidiEvent noteOff(int channel, int note)
{
    return MidiEvent{MidiTrigger{Kind::NoteOff, channel, note}, std::nullopt};
}

MidiEvent controlChange(int channel, int controller, int value)
{
    MidiEvent event;
    if (value > 0)
        event.trigger = MidiTrigger{Kind::ControlChange, channel, controller};
    event.controlChange = MidiControlChange{channel, controller, value};
    return event;
}

MidiBindingTarget direct(const Uuid& id)
{
    return {MidiBindingKind::Direct, id, MidiAction::Cut, 0};
}

MidiBindingTarget actionTarget(MidiAction action)
{
    return {MidiBindingKind::Action, Uuid{}, action, 0};
}

MidiBindingTarget indexed(MidiBindingKind kind, int index)
{
    return {kind, Uuid{}, MidiAction::Cut, index};
}

const MidiBindingTarget fader{MidiBindingKind::Fader, Uuid{}, MidiAction::Cut, 0};

class MidiControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UiThread::shutdown();
        UiThread::attach();
        HeldMidiClock::letGo();
        midi = std::make_unique<MidiController>(mixer, nullptr, nullptr, std::make_unique<FakeMidiDevices>(system),
                                                &HeldMidiClock::now);
        midi->changed.subscribe([this] { ++changes; });
        midi->setBackends(ControlBackends{nullptr, &timer, &music, nullptr, nullptr, nullptr});
        changes = 0;
    }
    void TearDown() override
    {
        midi.reset();
        UiThread::shutdown();
        HeldMidiClock::letGo();
    }

    // Adds n cameras "1", "2", ... and returns their ids in strip order.
    std::vector<Uuid> addCameras(int n)
    {
        std::vector<Uuid> ids;
        for (int i = 1; i <= n; ++i) {
            auto camera = test::makeCamera(std::to_string(i));
            ids.push_back(camera->id);
            mixer.addInput(camera);
        }
        return ids;
    }

    // Runs the UI thread until the condition holds.
    template <typename Condition>
    bool pump(Condition&& condition)
    {
        return test::pollUntil(
            [&] {
                UiThread::runPending();
                return condition();
            },
            std::chrono::seconds(60));
    }
    // Starts with one panel on ports "Panel:Panel MIDI 1 20:0" both ways.
    void startWithPanel()
    {
        system->setPorts({"Panel:Panel MIDI 1 20:0"}, {"Panel:Panel MIDI 1 20:0"});
        midi->start();
        ASSERT_TRUE(pump([&] { return midi->listDevices().size() == 2 && midi->listDevices()[1].open; }));
    }
    // Every light message sent so far, once every send due has gone out: a marker light sent
    // from a timer due after their last sends (and left out of the answer) goes out after them.
    std::vector<Bytes> sentOnceLightsAreOut()
    {
        const auto markers = [&] {
            const std::vector<Bytes> sent = system->sentMessages();
            return std::count(sent.begin(), sent.end(), markerBytes);
        };
        const auto before = markers();
        UiThread::after(0.15, [this] { midi->sendShortMessage(markerLight, true); });
        EXPECT_TRUE(pump([&] { return markers() > before; })) << "the marker light never went out";
        std::vector<Bytes> sent = system->sentMessages();
        std::erase(sent, markerBytes);
        return sent;
    }
    // Runs the UI thread until the device worker has done everything asked of it so far (it
    // sends a light only after the work asked for before it), and then what that work handed to
    // the UI thread.
    void workerDone()
    {
        const size_t before = system->sentMessages().size();
        midi->sendShortMessage(markerLight, true);
        ASSERT_TRUE(pump([&] { return system->sentMessages().size() > before; }));
        UiThread::runPending();
    }

    test::ManualClock clock;
    MixerState mixer{nullptr, &clock};
    std::shared_ptr<FakeMidiSystem> system = std::make_shared<FakeMidiSystem>();
    std::unique_ptr<MidiController> midi;
    FakeTimer timer;
    FakeMusic music;
    int changes = 0;
};

TEST_F(MidiControllerTest, ReplacingAnInputMovesItsBindingsRemovingDropsThemPositionsStay)
{
    const auto ids = addCameras(2);
    const MidiTrigger a{Kind::NoteOn, 0, 1}, b{Kind::NoteOn, 0, 2}, c{Kind::NoteOn, 0, 3}, d{Kind::NoteOn, 0, 4};
    json doc = midi->saveBindings();
    doc["midiInputBindings"] = writeUuidBindings({{ids[0], a}});
    doc["midiPreviewBindings"] = writeUuidBindings({{ids[0], b}});
    doc["midiDSK2Bindings"] = writeUuidBindings({{ids[0], c}});
    doc["midiPIPMixPositionBindings"] = writeIndexBindings({{1, d}});
    midi->loadBindings(doc);

    auto replacement = test::makeCamera("1b");
    mixer.replaceInput(ids[0], replacement);
    EXPECT_EQ(midi->bindingFor(direct(replacement->id)), a);
    EXPECT_EQ(midi->bindingFor({MidiBindingKind::Preview, replacement->id, MidiAction::Cut, 0}), b);
    EXPECT_EQ(midi->bindingFor({MidiBindingKind::Dsk2, replacement->id, MidiAction::Cut, 0}), c);
    EXPECT_FALSE(midi->bindingFor(direct(ids[0])));

    changes = 0;
    mixer.removeInput(replacement->id);
    EXPECT_FALSE(midi->bindingFor(direct(replacement->id)));
    EXPECT_FALSE(midi->bindingFor({MidiBindingKind::Dsk2, replacement->id, MidiAction::Cut, 0}));
    EXPECT_EQ(midi->bindingFor(indexed(MidiBindingKind::PipMixPosition, 1)), d);
    EXPECT_EQ(changes, 1);

    // The PIP Mix button now drives whatever stands first: the second camera.
    midi->handleEvent(noteOn(0, 4));
    EXPECT_EQ(mixer.state().pipMixCamera, 1);
}

// Learn armed for an input that is replaced (a placeholder re-matched) binds the input standing
// there now, so the learned key works and shows.
TEST_F(MidiControllerTest, LearnTargetFollowsAReplacedInput)
{
    const auto ids = addCameras(2);
    midi->beginLearn(direct(ids[1]));
    auto replacement = test::makeCamera("2b");
    mixer.replaceInput(ids[1], replacement);
    EXPECT_TRUE(midi->isLearning(direct(replacement->id)));

    midi->handleEvent(noteOn(0, 50));
    EXPECT_FALSE(midi->learnTarget());
    EXPECT_EQ(midi->bindingFor(direct(replacement->id)), (MidiTrigger{Kind::NoteOn, 0, 50}));
    EXPECT_EQ(midi->bindingLabel(direct(replacement->id)), "Note 50 \xC2\xB7 Ch 1");
    midi->handleEvent(noteOn(0, 50));
    EXPECT_EQ(mixer.state().program, replacement->id);
}

TEST_F(MidiControllerTest, RemovingTheLearnTargetsInputOrSceneDisarmsLearn)
{
    const auto ids = addCameras(1);
    midi->beginLearn(direct(ids[0]));
    mixer.removeInput(ids[0]);
    EXPECT_FALSE(midi->learnTarget());

    const Uuid scene = mixer.addScene("Wide");
    midi->beginLearn({MidiBindingKind::Scene, scene, MidiAction::Cut, 0});
    EXPECT_EQ(midi->targetLabel(*midi->learnTarget()), "Scene: Wide");
    mixer.removeScene(scene);
    EXPECT_FALSE(midi->learnTarget());
    EXPECT_EQ(midi->targetLabel({MidiBindingKind::Scene, scene, MidiAction::Cut, 0}), "Scene: (removed scene)");
}

TEST_F(MidiControllerTest, TargetLabels)
{
    const auto ids = addCameras(1);
    struct Case {
        MidiBindingTarget target;
        const char* label;
    };
    const Case cases[] = {
        {direct(ids[0]), "Direct: 1"},
        {{MidiBindingKind::Preview, ids[0], MidiAction::Cut, 0}, "Preview: 1"},
        {{MidiBindingKind::Dsk1, ids[0], MidiAction::Cut, 0}, "DSK 1: 1"},
        {{MidiBindingKind::Dsk2, Uuid::generate(), MidiAction::Cut, 0}, "DSK 2: (removed input)"},
        {actionTarget(MidiAction::TogglePipMix), "Toggle PIP Mix"},
        {indexed(MidiBindingKind::PipMixPosition, 3), "PIP Mix Camera 3"},
        {indexed(MidiBindingKind::PipToggle, 5), "PIP 5"},
        {indexed(MidiBindingKind::TimerPreset, 1), "Start: 10 min"},
        {fader, "Wipe / T-bar"},
        {{static_cast<MidiBindingKind>(42), Uuid{}, MidiAction::Cut, 0}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(midi->targetLabel(c.target), c.label);
    midi->setBackends({});
    EXPECT_EQ(midi->targetLabel(indexed(MidiBindingKind::TimerPreset, 1)), "Start: 0 min");
    EXPECT_EQ(midi->timerPresetCount(), 8);
}

TEST_F(MidiControllerTest, EachActionRunsItsOperation)
{
    const auto ids = addCameras(2);
    mixer.setProgram(ids[0]);
    mixer.setPreview(ids[1]);
    int recordToggles = 0;
    midi->toggleRecording = [&] { ++recordToggles; };
    for (int i = 0; i < midiActionCount; ++i) {
        midi->beginLearn(actionTarget(static_cast<MidiAction>(i)));
        midi->handleEvent(noteOn(2, i));
    }
    midi->handleEvent(noteOn(2, static_cast<int>(MidiAction::Cut)));
    EXPECT_EQ(mixer.state().program, ids[1]);
    midi->handleEvent(noteOn(2, static_cast<int>(MidiAction::Record)));
    EXPECT_EQ(recordToggles, 1);
    midi->handleEvent(noteOn(2, static_cast<int>(MidiAction::TogglePipMix)));
    EXPECT_TRUE(mixer.state().pipMixEnabled);
    midi->handleEvent(noteOn(2, static_cast<int>(MidiAction::TogglePipMix)));
    EXPECT_FALSE(mixer.state().pipMixEnabled);
    midi->handleEvent(noteOn(2, static_cast<int>(MidiAction::StartMusic)));
    EXPECT_EQ(music.plays, 1);
    midi->handleEvent(noteOn(2, static_cast<int>(MidiAction::StartCountdownTimer)));
    midi->handleEvent(noteOn(2, static_cast<int>(MidiAction::StopCountdownTimer)));
    EXPECT_EQ(timer.calls, (std::vector<std::string>{"start", "stop"}));
    midi->handleEvent(noteOn(2, static_cast<int>(MidiAction::Fade)));
    EXPECT_TRUE(mixer.state().fadeStart.has_value());
    // Without a camera manager the focus keys are consumed and do nothing.
    midi->handleEvent(noteOn(2, static_cast<int>(MidiAction::PtzFocusNear)));
    midi->handleEvent(noteOff(2, static_cast<int>(MidiAction::PtzFocusNear)));

    // Without backends or a hook, bound actions are consumed silently.
    midi->setBackends({});
    midi->toggleRecording = nullptr;
    midi->handleEvent(noteOn(2, static_cast<int>(MidiAction::StartMusic)));
    midi->handleEvent(noteOn(2, static_cast<int>(MidiAction::Record)));
    EXPECT_EQ(music.plays, 1);
}

TEST_F(MidiControllerTest, IndexTablesDriveTheirOperations)
{
    addCameras(3);
    midi->beginLearn(indexed(MidiBindingKind::PipToggle, 2));
    midi->handleEvent(noteOn(0, 10));
    midi->beginLearn(indexed(MidiBindingKind::TimerPreset, 3));
    midi->handleEvent(noteOn(0, 11));
    midi->beginLearn(indexed(MidiBindingKind::PipMixPosition, 3));
    midi->handleEvent(noteOn(0, 12));

    midi->handleEvent(noteOn(0, 10));
    EXPECT_TRUE(mixer.state().pictureInPictures[1].isEnabled);
    midi->handleEvent(noteOn(0, 11));
    EXPECT_EQ(timer.calls, (std::vector<std::string>{"preset 3"}));
    midi->handleEvent(noteOn(0, 12));
    EXPECT_EQ(mixer.state().pipMixCamera, 3);
}

// After a show load one trigger can stand in several tables: the fixed order decides.
TEST_F(MidiControllerTest, FirstTableInOrderWins)
{
    const auto ids = addCameras(2);
    mixer.setProgram(ids[1]);
    mixer.setPreview(ids[1]);
    const MidiTrigger shared{Kind::NoteOn, 0, 97};
    json doc = midi->saveBindings();
    doc["midiInputBindings"] = writeUuidBindings({{ids[0], shared}});
    doc["midiActionBindings"] = {{"cut", midiTriggerToJson(shared)}, {"fade", midiTriggerToJson(shared)}};
    midi->loadBindings(doc);
    midi->handleEvent(noteOn(0, 97));
    EXPECT_EQ(mixer.state().program, ids[0]) << "the Direct table comes first";
    EXPECT_EQ(mixer.state().preview, ids[1]);

    // unbindTrigger takes it out of every table.
    EXPECT_FALSE(midi->unbindTrigger(shared));
    EXPECT_FALSE(midi->bindingFor(actionTarget(MidiAction::Cut)));
    EXPECT_FALSE(midi->bindingFor(actionTarget(MidiAction::Fade)));
    EXPECT_FALSE(midi->bindingFor(direct(ids[0])));
}

TEST_F(MidiControllerTest, LearningMovesATriggerFromAnotherTargetAndFromTheFader)
{
    const auto ids = addCameras(1);
    midi->beginLearn(actionTarget(MidiAction::Cut));
    midi->handleEvent(noteOn(0, 60));
    midi->beginLearn(fader);
    midi->handleEvent(noteOn(0, 61)); // a note does not complete fader learn
    EXPECT_TRUE(midi->isLearning(fader));
    midi->handleEvent(controlChange(0, 60, 0)); // any value does
    EXPECT_EQ(midi->bindingFor(fader), (MidiTrigger{Kind::ControlChange, 0, 60}));

    changes = 0;
    midi->beginLearn(direct(ids[0]));
    EXPECT_TRUE(midi->isLearning(direct(ids[0])));
    EXPECT_FALSE(midi->isLearning(direct(Uuid::generate())));
    midi->handleEvent(noteOn(0, 60));
    EXPECT_FALSE(midi->bindingFor(actionTarget(MidiAction::Cut)));
    EXPECT_EQ(midi->bindingFor(direct(ids[0])), (MidiTrigger{Kind::NoteOn, 0, 60}));
    EXPECT_EQ(changes, 2); // armed, learned

    // A control change learned for an input leaves the fader, which bound the same controller.
    midi->beginLearn(direct(ids[0]));
    midi->handleEvent(controlChange(0, 60, 90));
    EXPECT_EQ(midi->bindingFor(direct(ids[0])), (MidiTrigger{Kind::ControlChange, 0, 60}));
    EXPECT_FALSE(midi->bindingFor(fader));

    midi->beginLearn(actionTarget(MidiAction::Fade));
    midi->cancelLearn();
    changes = 0;
    midi->cancelLearn();
    EXPECT_EQ(changes, 0);
    midi->clearBinding(actionTarget(MidiAction::Fade));
    EXPECT_EQ(changes, 1) << "clearing an unbound target still tells the sheet";
}

TEST_F(MidiControllerTest, ReleaseOfANoteOnKeyIsUnmatched)
{
    const auto ids = addCameras(2);
    mixer.setProgram(ids[0]);
    mixer.setPreview(ids[1]);
    midi->beginLearn(actionTarget(MidiAction::Cut));
    midi->handleEvent(noteOn(0, 40));
    midi->handleEvent(noteOn(0, 40));
    midi->handleEvent(noteOff(0, 40));
    EXPECT_EQ(mixer.state().program, ids[1]) << "the press cut once; the release did nothing";
}

TEST_F(MidiControllerTest, FaderMovesTheTBarByChannelAndController)
{
    const auto ids = addCameras(2);
    mixer.setProgram(ids[0]);
    mixer.setPreview(ids[1]);
    midi->beginLearn(fader);
    midi->handleEvent(controlChange(0, 14, 5));
    midi->handleEvent(noteOn(0, 14));
    EXPECT_FALSE(mixer.state().tBarPosition);
    midi->handleEvent(controlChange(1, 14, 64));
    EXPECT_FALSE(mixer.state().tBarPosition) << "another channel";
    midi->handleEvent(controlChange(0, 14, 64));
    ASSERT_TRUE(mixer.state().tBarPosition);
    EXPECT_DOUBLE_EQ(*mixer.state().tBarPosition, 64 / 127.0);
    midi->handleEvent(controlChange(0, 14, 127));
    EXPECT_EQ(mixer.state().program, ids[1]);
}

// A surface echoing every light: the echo is dropped however late the UI thread gets to it, and
// before learn; the same key pressed later is no echo.
TEST_F(MidiControllerTest, EchoOfASentLightIsIgnoredHoweverLateItIsHandledEvenWhileLearning)
{
    startWithPanel();
    system->setEcho(true);
    midi->beginLearn(actionTarget(MidiAction::Cut));
    HeldMidiClock::hold(100.0);
    midi->sendShortMessage({Kind::ControlChange, 0, 97}, true); // its echo: Note On 97
    midi->sendShortMessage({Kind::NoteOn, 0, 98}, false);       // its echo: Note Off 98
    ASSERT_TRUE(test::pollUntil([&] { return system->sentMessages().size() == 2; }));
    HeldMidiClock::hold(160.0); // the UI thread looks at the echoes a minute later
    UiThread::runPending();
    EXPECT_TRUE(midi->learnTarget()) << "an echo is never learned";

    ASSERT_TRUE(system->deliver("Panel:Panel MIDI 1", {0x90, 97, 0x7F}));
    ASSERT_TRUE(pump([&] { return !midi->learnTarget(); }));
    EXPECT_EQ(midi->bindingFor(actionTarget(MidiAction::Cut)), (MidiTrigger{Kind::NoteOn, 0, 97}));
}

// The echo window runs from the light's send on the device worker to the message's arrival on the
// input's device thread, whenever the UI thread gets to the message: with the light sent at 100 s
// and the UI thread looking at 130 s, a message with its key that arrived within 60 ms after the
// send is its echo, one that arrived later or before it is a press, and learn takes it.
TEST_F(MidiControllerTest, EchoWindowRunsFromTheSendToTheArrival)
{
    startWithPanel();
    const struct {
        double arrivedAfter;
        bool echo;
    } cases[] = {{0.0, true}, {0.059, true}, {0.061, false}, {0.5, false}, {-0.001, false}};
    double sentAt = 100.0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arrivedAfter);
        sentAt += 10.0;
        const MidiBindingTarget target = indexed(MidiBindingKind::PipToggle, 4);
        midi->clearBinding(target);
        midi->beginLearn(target);
        HeldMidiClock::hold(sentAt);
        const size_t sends = system->sentMessages().size();
        midi->sendShortMessage({Kind::NoteOn, 0, 40}, true);
        ASSERT_TRUE(test::pollUntil([&] { return system->sentMessages().size() > sends; }));
        HeldMidiClock::hold(sentAt + c.arrivedAfter);
        ASSERT_TRUE(system->deliver("Panel:Panel MIDI 1", {0x90, 40, 0x7F}));
        HeldMidiClock::hold(sentAt + 30.0);
        UiThread::runPending();
        EXPECT_EQ(midi->isLearning(target), c.echo);
        EXPECT_EQ(midi->bindingFor(target).has_value(), !c.echo);
    }
}

TEST_F(MidiControllerTest, ProfileTakesByPositionAndFollowsTheStrip)
{
    const auto ids = addCameras(4);
    midi->applyHardwareProfile();
    EXPECT_EQ(midi->hardwareProfileName(), std::string("Tyst TY1500HD"));
    midi->handleEvent(noteOn(0, 69));
    EXPECT_EQ(mixer.state().program, ids[2]);
    mixer.removeInput(ids[2]);
    midi->handleEvent(noteOn(0, 69));
    EXPECT_EQ(mixer.state().program, ids[3]);

    // Preview 2 answers to its release only.
    midi->handleEvent(noteOn(0, 81));
    EXPECT_NE(mixer.state().preview, ids[1]);
    midi->handleEvent(noteOff(0, 81));
    EXPECT_EQ(mixer.state().preview, ids[1]);
    // Position 13 lives on the second channel.
    midi->handleEvent(noteOn(1, 67));
    EXPECT_EQ(mixer.state().program, ids[3]) << "no 13th input: nothing happens";

    // A Direct binding of the same note comes before the panel's Cut.
    midi->beginLearn(direct(ids[0]));
    midi->handleEvent(noteOn(0, 50));
    json doc = midi->saveBindings();
    doc["midiInputBindings"] = writeUuidBindings({{ids[0], MidiTrigger{Kind::NoteOn, 0, 97}}});
    midi->loadBindings(doc);
    midi->handleEvent(noteOn(0, 97));
    EXPECT_EQ(mixer.state().program, ids[0]);
}

TEST_F(MidiControllerTest, ClearingTheProfileKeepsWhatWasLearnedSinceAndDropsTheRest)
{
    midi->beginLearn(actionTarget(MidiAction::Cut));
    midi->handleEvent(noteOn(0, 5));
    midi->applyHardwareProfile();
    EXPECT_EQ(midi->bindingFor(actionTarget(MidiAction::Cut)), (MidiTrigger{Kind::NoteOn, 0, 97}));
    midi->beginLearn(actionTarget(MidiAction::Fade));
    midi->handleEvent(noteOn(0, 6));
    midi->beginLearn(fader);
    midi->handleEvent(controlChange(0, 7, 1));
    changes = 0;
    midi->clearHardwareProfile();
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(midi->hardwareProfileName());
    EXPECT_FALSE(midi->bindingFor(actionTarget(MidiAction::Cut)));
    EXPECT_FALSE(midi->bindingFor(actionTarget(MidiAction::Record)));
    EXPECT_FALSE(midi->bindingFor(actionTarget(MidiAction::TogglePipMix)));
    EXPECT_EQ(midi->bindingFor(actionTarget(MidiAction::Fade)), (MidiTrigger{Kind::NoteOn, 0, 6}));
    EXPECT_EQ(midi->bindingFor(fader), (MidiTrigger{Kind::ControlChange, 0, 7}));

    // The profile's own fader goes with it.
    midi->applyHardwareProfile();
    midi->clearHardwareProfile();
    EXPECT_FALSE(midi->bindingFor(fader));
    midi->handleEvent(noteOn(0, 69)); // the position tables are gone: unmatched
}

TEST_F(MidiControllerTest, LightsFollowProgramAndPreviewPositionsThreeSendsEach)
{
    const auto ids = addCameras(5);
    startWithPanel();
    EXPECT_TRUE(sentOnceLightsAreOut().empty()) << "nothing lit, profile not applied: nothing sent";
    mixer.setProgram(ids[0]);
    EXPECT_TRUE(sentOnceLightsAreOut().empty()) << "without the profile Program sends nothing";

    midi->applyHardwareProfile();
    sentOnceLightsAreOut(); // Direct 1's three sends go out before Program moves
    mixer.setProgram(ids[2]);
    auto sent = sentOnceLightsAreOut();
    // Applying lit Direct 1; the move put it out and lit Direct 3, each three times.
    const std::vector<Bytes> expected = {{0x90, 67, 0x7F}, {0x90, 67, 0x7F}, {0x90, 67, 0x7F},
                                         {0x90, 67, 0x00}, {0x90, 67, 0x00}, {0x90, 67, 0x00},
                                         {0x90, 69, 0x7F}, {0x90, 69, 0x7F}, {0x90, 69, 0x7F}};
    ASSERT_GE(sent.size(), expected.size());
    std::vector<Bytes> sorted(sent.begin(), sent.end());
    std::vector<Bytes> want = expected;
    std::sort(sorted.begin(), sorted.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(sorted, want);

    // Clearing with Program on position 3 puts its light out.
    system->clearSent();
    midi->clearHardwareProfile();
    sent = sentOnceLightsAreOut();
    EXPECT_EQ(sent, (std::vector<Bytes>(3, Bytes{0x90, 69, 0x00})));
}

// A light set again before its three sends are out replaces them, so a burst of changes (a flood
// of cuts from OSC) leaves three sends of each button's last state, not three per change.
TEST_F(MidiControllerTest, ALightSetAgainReplacesItsPendingSends)
{
    const auto ids = addCameras(2);
    startWithPanel();
    mixer.setProgram(ids[0]);
    mixer.setPreview(ids[1]);
    midi->applyHardwareProfile();
    sentOnceLightsAreOut();
    system->clearSent();

    for (int i = 0; i < 101; ++i) // an odd number: Program ends on input 2
        mixer.cut();
    auto sent = sentOnceLightsAreOut();
    std::sort(sent.begin(), sent.end());
    std::vector<Bytes> want;
    for (const Bytes light : {Bytes{0x90, 67, 0x00}, Bytes{0x90, 68, 0x7F}, Bytes{0x90, 80, 0x7F},
                              Bytes{0x90, 81, 0x00}})
        want.insert(want.end(), 3, light);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(sent, want) << "Direct 2 and Preview 1 lit, Direct 1 and Preview 2 out, three sends each";
}

TEST_F(MidiControllerTest, PipMixAndRecordLightsFollowTheirBoundKeys)
{
    startWithPanel();
    midi->beginLearn(actionTarget(MidiAction::TogglePipMix));
    midi->handleEvent(controlChange(3, 21, 127));
    mixer.setPipMixEnabled(true);
    auto sent = sentOnceLightsAreOut();
    EXPECT_EQ(sent, (std::vector<Bytes>(3, Bytes{0x93, 21, 0x7F}))) << "a Control Change key gets a Note On";

    system->clearSent();
    midi->setRecording(true); // Record is unbound: nothing to light
    EXPECT_TRUE(sentOnceLightsAreOut().empty());
}

TEST_F(MidiControllerTest, ShowWithNothingBound)
{
    const json saved = midi->saveBindings();
    for (const char* member : {"midiInputBindings", "midiActionBindings", "midiPreviewBindings", "midiDSK1Bindings",
                               "midiDSK2Bindings", "midiSceneBindings", "midiPIPMixPositionBindings",
                               "midiPIPToggleBindings"})
        EXPECT_EQ(saved.at(member), json::object()) << member;
    EXPECT_EQ(saved.size(), 8u) << "no fader, no profile";
}

TEST_F(MidiControllerTest, ShowFileMembersRoundTripAndKeepWhatALaterVersionWrote)
{
    const auto ids = addCameras(1);
    const Uuid scene = mixer.addScene();
    const json trigger = midiTriggerToJson({Kind::NoteOn, 0, 9});
    std::string lower = Uuid::toString(ids[0]);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const json show = {
        {"midiInputBindings", {{lower, trigger}}},
        {"midiActionBindings",
         {{"cut", {{"kind", "noteOn"}, {"channel", 0}, {"number", 97}}},
          {"fade", "not a trigger"},
          {"transitionWipe", {{"anything", 1}}}}},
        {"midiPreviewBindings", {{Uuid::toString(ids[0]), trigger}}},
        {"midiDSK1Bindings", json::object()},
        {"midiDSK2Bindings", json::array()},
        {"midiSceneBindings", {{Uuid::toString(scene), trigger}}},
        {"midiFaderBinding", {{"kind", "controlChange"}, {"channel", 0}, {"number", 14}}},
        {"midiPIPMixPositionBindings", {{"1", trigger}, {"8x", trigger}}},
        {"midiPIPToggleBindings", {{"-1", trigger}, {"01", trigger}, {"", trigger}}},
    };
    changes = 0;
    midi->loadBindings(show);
    EXPECT_EQ(changes, 1);
    const json saved = midi->saveBindings();
    EXPECT_EQ(saved["midiInputBindings"], (json{{Uuid::toString(ids[0]), trigger}}));
    EXPECT_EQ(saved["midiActionBindings"],
              (json{{"cut", {{"channel", 0}, {"kind", "noteOn"}, {"number", 97}}},
                    {"transitionWipe", {{"anything", 1}}}}));
    EXPECT_EQ(saved["midiDSK2Bindings"], json::object());
    EXPECT_EQ(saved["midiSceneBindings"], show["midiSceneBindings"]);
    EXPECT_EQ(saved["midiFaderBinding"], show["midiFaderBinding"]);
    EXPECT_EQ(saved["midiPIPMixPositionBindings"], (json{{"1", trigger}}));
    EXPECT_EQ(saved["midiPIPToggleBindings"], (json{{"-1", trigger}, {"1", trigger}}));
    EXPECT_FALSE(saved.contains("midiHardwareProfile"));

    // Not an object: nothing changes, nothing is said.
    changes = 0;
    midi->loadBindings(json::array());
    midi->loadBindings(json());
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(midi->saveBindings(), saved);

    // Loading replaces: a missing member empties its table.
    midi->loadBindings(json::object());
    EXPECT_EQ(midi->saveBindings().size(), 8u);
}

// A show file may hold any number as a channel; MIDI has sixteen. One outside them is refused at
// load, as the file holds it (not as an int would keep its low bits: 4294967299 is no channel 4),
// in every table, and nothing downstream ever sees it. However many are refused, one line says so.
TEST_F(MidiControllerTest, ShowBindingOnAChannelOutsideOneToSixteenIsRefusedWithOneWarning)
{
    const auto ids = addCameras(1);
    const auto on = [](const json& channel, int number) {
        return json{{"kind", "noteOn"}, {"channel", channel}, {"number", number}};
    };
    const json channels[] = {2147483647,          16, -1, int64_t{-2147483648LL}, int64_t{4294967299LL},
                             int64_t{4294967311LL}, uint64_t{18446744073709551615ULL}, int64_t{-4294967296LL}};
    for (const json& channel : channels) {
        SCOPED_TRACE(channel.dump());
        const std::string id = Uuid::toString(ids[0]);
        const json show = {
            {"midiInputBindings", {{id, on(channel, 1)}}},
            {"midiActionBindings", {{"cut", on(channel, 97)}, {"fade", on(15, 98)}}},
            {"midiPreviewBindings", {{id, on(0, 3)}}},
            {"midiDSK1Bindings", {{id, on(channel, 4)}}},
            {"midiFaderBinding", {{"kind", "controlChange"}, {"channel", channel}, {"number", 14}}},
            {"midiPIPToggleBindings", {{"1", on(channel, 5)}}},
        };
        test::StderrCapture log;
        midi->loadBindings(show);
        EXPECT_FALSE(midi->bindingFor(direct(ids[0])));
        EXPECT_FALSE(midi->bindingFor(actionTarget(MidiAction::Cut)));
        EXPECT_FALSE(midi->bindingFor({MidiBindingKind::Dsk1, ids[0], MidiAction::Cut, 0}));
        EXPECT_FALSE(midi->bindingFor(fader));
        EXPECT_FALSE(midi->bindingFor(indexed(MidiBindingKind::PipToggle, 1)));
        EXPECT_EQ(midi->bindingLabel(direct(ids[0])), "");
        EXPECT_EQ(log.count("binding(s) on a channel outside 1-16 left out"), 1) << log.text();
        EXPECT_EQ(log.count("5 binding(s) on a channel outside 1-16 left out"), 1) << log.text();
        // Channels 1 and 16 as shown are kept.
        EXPECT_EQ(midi->bindingLabel(actionTarget(MidiAction::Fade)), "Note 98 \u00B7 Ch 16");
        EXPECT_EQ(midi->bindingLabel({MidiBindingKind::Preview, ids[0], MidiAction::Cut, 0}), "Note 3 \u00B7 Ch 1");
        midi->handleEvent(noteOn(0, 1)); // the refused Direct binding's key matches nothing
        EXPECT_NE(mixer.state().program, ids[0]);
    }

    // A file of many such bindings gives one line, not one each.
    json scenes = json::object();
    for (int i = 0; i < 20000; ++i)
        scenes[Uuid::toString(Uuid::generate())] = on(99, i % 128);
    test::StderrCapture log;
    midi->loadBindings({{"midiSceneBindings", scenes}});
    EXPECT_EQ(log.count("binding(s) on a channel outside 1-16 left out"), 1) << log.text().substr(0, 1000);
    EXPECT_EQ(log.count("20000 binding(s) on a channel outside 1-16 left out"), 1) << log.text().substr(0, 1000);
}

TEST_F(MidiControllerTest, ShowLoadKeepsTimerPresetsLearnAndAnAppliedProfile)
{
    addCameras(3);
    midi->beginLearn(indexed(MidiBindingKind::TimerPreset, 2));
    midi->handleEvent(noteOn(0, 3));
    midi->applyHardwareProfile();
    midi->beginLearn(actionTarget(MidiAction::StartMusic));

    midi->loadBindings({{"midiActionBindings", {{"fade", midiTriggerToJson({Kind::NoteOn, 0, 1})}}}});
    EXPECT_EQ(midi->bindingFor(indexed(MidiBindingKind::TimerPreset, 2)), (MidiTrigger{Kind::NoteOn, 0, 3}));
    EXPECT_TRUE(midi->isLearning(actionTarget(MidiAction::StartMusic)));
    EXPECT_EQ(midi->hardwareProfileName(), std::string("Tyst TY1500HD"));
    EXPECT_FALSE(midi->bindingFor(actionTarget(MidiAction::Cut))) << "the show's actions replace the profile's";
    EXPECT_FALSE(midi->bindingFor(fader));
    midi->cancelLearn();
    midi->handleEvent(noteOn(0, 69));
    EXPECT_EQ(mixer.state().program, mixer.inputs()[2]->id) << "position tables stay";
    EXPECT_EQ(midi->saveBindings()["midiHardwareProfile"], "Tyst TY1500HD");

    // A show naming the profile applies its tables.
    midi->clearHardwareProfile();
    midi->loadBindings({{"midiHardwareProfile", "Tyst TY1500HD"}});
    EXPECT_EQ(midi->hardwareProfileName(), std::string("Tyst TY1500HD"));
    midi->handleEvent(noteOn(0, 67));
    EXPECT_EQ(mixer.state().program, mixer.inputs()[0]->id);
    midi->clearHardwareProfile();
    midi->loadBindings({{"midiHardwareProfile", "Another Panel"}});
    EXPECT_FALSE(midi->hardwareProfileName());
}

TEST_F(MidiControllerTest, DevicesOpenExceptDisabledOnesAndAPollWithoutChangeDoesNothing)
{
    system->setPorts({"Panel:Panel MIDI 1 20:0", "Korvo:Korvo Out 128:0"},
                     {"Midi Through:Midi Through Port-0 14:0", "Panel:Panel MIDI 1 20:0"});
    midi->start();
    EXPECT_TRUE(midi->running());
    ASSERT_TRUE(pump([&] { return !midi->listDevices().empty(); }));
    const auto devices = midi->listDevices();
    ASSERT_EQ(devices.size(), 3u) << "Korvo's own port is not listed";
    EXPECT_EQ(devices[0].name, "Panel:Panel MIDI 1");
    EXPECT_TRUE(devices[0].open);
    EXPECT_EQ(devices[1].name, "Midi Through:Midi Through Port-0");
    EXPECT_FALSE(devices[1].enabled);
    EXPECT_FALSE(devices[1].open);
    EXPECT_TRUE(devices[2].open);

    const int opens = system->openCount();
    changes = 0;
    const int listings = system->listingCount();
    midi->refreshDevices(false);
    workerDone();
    EXPECT_GT(system->listingCount(), listings);
    EXPECT_EQ(system->openCount(), opens);
    EXPECT_EQ(changes, 0);

    // Renumbered on replugging: the same names, nothing reopened.
    system->setPorts({"Panel:Panel MIDI 1 24:0"}, {"Midi Through:Midi Through Port-0 14:0", "Panel:Panel MIDI 1 24:0"});
    midi->refreshDevices(false);
    workerDone();
    EXPECT_EQ(system->openCount(), opens);
    EXPECT_EQ(changes, 0);

    // Enabling what is enabled changes nothing; disabling reopens without it.
    midi->setDeviceEnabled(false, "Panel:Panel MIDI 1", true);
    EXPECT_EQ(changes, 0);
    midi->setDeviceEnabled(false, "Panel:Panel MIDI 1", false);
    ASSERT_TRUE(pump([&] { return changes > 0; }));
    EXPECT_FALSE(midi->listDevices()[0].open);
    EXPECT_FALSE(midi->listDevices()[0].enabled);

    midi->stop();
    EXPECT_FALSE(midi->running());
    ASSERT_TRUE(pump([&] { std::lock_guard g(system->lock); return system->openOutputs.empty(); }));
    // Stopped, a change only tells the sheet.
    changes = 0;
    midi->setDeviceEnabled(false, "Panel:Panel MIDI 1", true);
    EXPECT_EQ(changes, 1);
}

TEST_F(MidiControllerTest, ANewPortReopensEverythingAndARefusedOneLeavesTheOthersOpen)
{
    system->setPorts({"Panel:Panel MIDI 1 20:0"}, {});
    {
        std::lock_guard g(system->lock);
        system->refused = {"Pads:Pads 1"};
    }
    midi->start();
    ASSERT_TRUE(pump([&] { return midi->listDevices().size() == 1 && midi->listDevices()[0].open; }));
    changes = 0;
    system->setPorts({"Pads:Pads 1 28:0", "Panel:Panel MIDI 1 20:0"}, {});
    midi->refreshDevices(false);
    ASSERT_TRUE(pump([&] { return changes > 0; }));
    const auto devices = midi->listDevices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_FALSE(devices[0].open);
    EXPECT_TRUE(devices[1].open);
    EXPECT_TRUE(system->deliver("Panel:Panel MIDI 1", {0x90, 1, 1}));
}

TEST_F(MidiControllerTest, MessagesFromTheDeviceThreadReachDispatchAndAFloodStaysBounded)
{
    const auto ids = addCameras(3);
    midi->applyHardwareProfile();
    startWithPanel();
    std::thread device([&] {
        system->deliver("Panel:Panel MIDI 1", {0x90, 0x45}); // cut short: ignored
        system->deliver("Panel:Panel MIDI 1", {0x90, 0x45, 0x7F});
    });
    device.join();
    ASSERT_TRUE(pump([&] { return mixer.state().program == ids[2]; }));

    // The test's thread stands for the device: 100,000 messages without the UI thread running.
    std::thread flood([&] {
        for (int i = 0; i < 100000; ++i)
            system->deliver("Panel:Panel MIDI 1", {0xB0, 14, static_cast<uint8_t>(i % 2 ? 64 : 0)});
    });
    flood.join();
    UiThread::runPending();
    EXPECT_GE(midi->droppedMessages(), 100000u - MidiInputQueue::capacity);
    EXPECT_LE(midi->droppedMessages(), 100000u);
}

// A device's name is whatever its maker (or a program's virtual port) chose, and an input's may be
// a network source's: every log line that names one shows it made safe.
class HostileMidiName : public MidiControllerTest, public testing::WithParamInterface<test::HostileName> {};

TEST_P(HostileMidiName, ReachesEveryMidiLineMadeSafe)
{
    const std::string& raw = GetParam().raw;
    const std::string& shown = GetParam().shown;
    test::StderrCapture log;
    const std::string refused = raw + " B";
    system->setPorts({raw + " 20:0", refused + " 21:0"}, {raw + " 20:0", refused + " 21:0"});
    {
        std::lock_guard g(system->lock);
        system->refused = {refused};
    }
    midi->start();
    ASSERT_TRUE(pump([&] { return midi->listDevices().size() == 4 && midi->listDevices()[0].open; }));
    std::thread flood([&] {
        for (size_t i = 0; i <= MidiInputQueue::capacity; ++i)
            system->deliver(raw, {0xB0, 14, 0});
    });
    flood.join();
    UiThread::runPending();
    auto camera = test::makeCamera(raw);
    mixer.addInput(camera);
    midi->beginLearn(direct(camera->id));
    midi->handleEvent(noteOn(0, 60));
    midi->stop();

    for (const std::string& line : {"[MIDI] input \"" + shown + "\" open\n", "[MIDI] output \"" + shown + "\" open\n",
                                    "[MIDI] input \"" + shown + " B\" could not be opened (refused by the test)\n",
                                    "[MIDI] output \"" + shown + " B\" could not be opened (refused by the test)\n",
                                    "[MIDI] input \"" + shown + "\": 1 message(s) dropped while the queue was full\n",
                                    "[MIDI] learned Note 60 \u00B7 Ch 1 -> Direct: " + shown + "\n"})
        EXPECT_EQ(log.count(line), 1) << line << " in:\n" << logSafe(log.text());
    EXPECT_EQ(log.count(raw), 0);
    EXPECT_EQ(log.count("\x1B"), 0);
}

INSTANTIATE_TEST_SUITE_P(Names, HostileMidiName, testing::ValuesIn(test::hostileNames), test::hostileNameLabel);

TEST_F(MidiControllerTest, PreferencesListsAndTheirDefaults)
{
    // Without preferences ALSA's loop-back output is disabled, no input.
    system->setPorts({"Midi Through:Midi Through Port-0 14:0"}, {"Midi Through:Midi Through Port-0 14:0"});
    const auto devices = [&] {
        pump([&] { return midi->listDevices().size() == 2; });
        return midi->listDevices();
    }();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_TRUE(devices[0].enabled);
    EXPECT_FALSE(devices[1].enabled);
    EXPECT_FALSE(devices[1].open);
}

} // namespace
} // namespace korvo
