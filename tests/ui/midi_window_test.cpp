// The MIDI sheet and the scene editor's learn button in the real window under a private Xvfb, driven
// by synthetic mouse and keyboard input through the X server, with the controller on RtMidi's JACK API:
// a JACK server of the test's own (dummy driver) and a peer surface with virtual ports. Screenshots
// kept as midi_*.png in this folder of the build.

#include "item_probe.h"
#include "main_window_peer.h"
#include "window_rig.h"
#include "x_pointer.h"

#include "jack_midi_peer.h"

#include "control/midi/midi_controller.h"
#include "core/ui_thread.h"
#include "mixer/fake_input.h"
#include "project/project_manager.h"
#include "support/jack_server.h"
#include "support/poll_until.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <imgui_internal.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace korvo::test {
namespace {

constexpr int screenWidth = 1600, screenHeight = 1000;

using Bytes = std::vector<uint8_t>;

MidiBindingTarget actionTarget(MidiAction action)
{
    MidiBindingTarget target;
    target.kind = MidiBindingKind::Action;
    target.action = action;
    return target;
}

// One JACK server, one X server and one window for the suite: libjack keeps to the first server a
// process reaches, and the JACK server must come before the process's threads.
class MidiWindowTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        jack = new JackServer;
        UiThread::shutdown();
        UiThread::attach();
        xvfb = new XvfbServer(screenWidth, screenHeight);
        if (!jack->running() || !xvfb->running())
            return;
        ::setenv("DISPLAY", xvfb->display().c_str(), 1);
        peer = new JackMidiPeer;
        rig = new WindowRig;
        rig->setConfigure([](Gpu&, ui::MainWindow::Deps& deps) {
            midi = new MidiController(rig->mixer(), nullptr, nullptr, makeRtMidiDevices(MidiSystem::jack));
            projects = new ProjectManager(rig->mixer(), nullptr);
            ProjectManager::Hooks hooks;
            hooks.midiBindings = [] { return midi->saveBindings(); };
            hooks.applyMidiBindings = [](const project::Json& bindings) { midi->loadBindings(bindings); };
            projects->setHooks(std::move(hooks));
            deps.midi = midi;
            deps.projects = projects;
        });
        started = rig->start(screenWidth, screenHeight, &startError);
        pointer = new XPointer(xvfb->display());
        if (!started)
            return;
        for (const char* name : {"Stage", "Booth", "Wide"})
            rig->mixer().addInput(makeCamera(name));
        midi->start();
    }

    static void TearDownTestSuite()
    {
        delete pointer;
        // Both follow the rig's mixer; the window only points at them.
        delete projects;
        delete midi;
        delete rig;
        delete peer;
        delete xvfb;
        UiThread::shutdown();
        delete jack;
    }

    void SetUp() override
    {
        ASSERT_TRUE(jack->running()) << jack->error();
        ASSERT_TRUE(xvfb->running()) << xvfb->error();
        ASSERT_TRUE(started) << startError;
        ASSERT_TRUE(pointer->ready());
        ASSERT_TRUE(rig->framesUntil([] { return openPorts() == 2; })) << "the peer's two ports open";
        rig->mainWindow().openSheet("midi");
        ASSERT_TRUE(settle());
    }

    void TearDown() override
    {
        if (window().openSheet != ui::Sheet::None) {
            rig->tapKey(*pointer, XK_Escape);
            EXPECT_TRUE(rig->framesUntil([] { return window().openSheet == ui::Sheet::None; }));
        }
        midi->clearHardwareProfile();
        rig->frames(2);
    }

    static int openPorts()
    {
        int open = 0;
        for (const MidiDeviceInfo& device : midi->listDevices())
            open += device.open ? 1 : 0;
        return open;
    }

    static ui::MainWindow::Impl& window() { return ui::MainWindowTestPeer::impl(rig->mainWindow()); }

    bool settle()
    {
        return rig->settle([] {
            return window().openSheet == ui::Sheet::Midi ? ImGui::FindWindowByName("##sheetMidi") : nullptr;
        });
    }

    ImRect control(const std::string& name)
    {
        EXPECT_TRUE(window().controlRects.contains(name)) << name;
        return window().controlRects.contains(name) ? window().controlRects.at(name) : ImRect();
    }
    // Clicks the control and draws frames until the click has done what it should.
    bool clickControl(const std::string& name, const std::function<bool()>& done)
    {
        rig->click(*pointer, control(name).GetCenter());
        return rig->framesUntil(done);
    }

    // Where the item lies on the line between the two points, found by pointing with the X
    // server's pointer; fails the test when it is not there.
    ImVec2 locate(ImGuiID id, ImVec2 from, ImVec2 to)
    {
        const std::optional<ImVec2> at = locateItem(id, from, to, [](ImVec2 p) { rig->moveTo(*pointer, p); }, 6);
        EXPECT_TRUE(at.has_value()) << "item not found";
        return at.value_or(ImVec2(0, 0));
    }

    // Sends from the peer and runs frames until the condition holds.
    bool sendUntil(const Bytes& bytes, const std::function<bool()>& condition)
    {
        peer->send(bytes);
        return rig->framesUntil(condition);
    }

    void screenshot(const char* name)
    {
        rig->captureNextFrame();
        rig->frames(1);
        std::string error;
        EXPECT_TRUE(rig->savePng(name, &error)) << error;
    }

    static inline JackServer* jack = nullptr;
    static inline XvfbServer* xvfb = nullptr;
    static inline JackMidiPeer* peer = nullptr;
    static inline WindowRig* rig = nullptr;
    static inline XPointer* pointer = nullptr;
    static inline MidiController* midi = nullptr;
    static inline ProjectManager* projects = nullptr;
    static inline bool started = false;
    static inline std::string startError;
};

TEST_F(MidiWindowTest, LearnFromThePeerShowsBoundAndClearsAndEscWhileArmedLeavesTheCutKeyCutting)
{
    EXPECT_TRUE(window().controlRects.contains("In: peer:Peer Out"));
    EXPECT_TRUE(window().controlRects.contains("Out: peer lights:Peer In"));
    screenshot("midi_sheet.png");

    const MidiBindingTarget cut = actionTarget(MidiAction::Cut);
    const float learnWidth = control("Cut").GetWidth();
    ASSERT_TRUE(clickControl("Cut", [&] { return midi->isLearning(cut); }));
    ASSERT_TRUE(sendUntil({0x90, 0x30, 0x7F}, [&] { return midi->bindingFor(cut).has_value(); }));
    EXPECT_EQ(*midi->bindingFor(cut), (MidiTrigger{MidiTriggerKind::NoteOn, 0, 0x30}));
    EXPECT_TRUE(rig->framesUntil([&] { return control("Cut").GetWidth() > learnWidth; }))
        << "\"Bound\" is wider than \"Learn\"";

    // Resting on it shows the note in the tooltip.
    rig->moveTo(*pointer, control("Cut").GetCenter());
    ASSERT_TRUE(rig->framesUntil([] {
        const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
        return tip && tip->Active;
    }));
    screenshot("midi_bound_tooltip.png");

    ASSERT_TRUE(clickControl("Cut", [&] { return !midi->bindingFor(cut); }));
    EXPECT_FALSE(midi->isLearning(cut)) << "clearing does not arm learn";

    const MidiBindingTarget fade = actionTarget(MidiAction::Fade);
    MixerState& mixer = rig->mixer();
    mixer.setProgram(mixer.inputs()[0]->id);
    mixer.setPreview(mixer.inputs()[1]->id);
    ASSERT_TRUE(clickControl("Cut", [&] { return midi->isLearning(cut); }));
    ASSERT_TRUE(sendUntil({0x90, 0x31, 0x7F}, [&] { return midi->bindingFor(cut).has_value(); }));
    rig->frames(1);

    // Learn armed for Fade, then the sheet closed with Esc: the next press of the Cut key cuts.
    ASSERT_TRUE(clickControl("Fade", [&] { return midi->isLearning(fade); }));
    rig->tapKey(*pointer, XK_Escape);
    ASSERT_TRUE(rig->framesUntil([] { return window().openSheet == ui::Sheet::None; }));
    EXPECT_FALSE(midi->learnTarget());
    const Uuid second = mixer.inputs()[1]->id;
    EXPECT_TRUE(sendUntil({0x90, 0x31, 0x7F}, [&] { return mixer.state().program == second; }));
    EXPECT_FALSE(midi->bindingFor(fade)) << "nothing bound";
    EXPECT_EQ(midi->bindingFor(cut), (MidiTrigger{MidiTriggerKind::NoteOn, 0, 0x31})) << "nothing moved";
    midi->clearBinding(cut);
}

TEST_F(MidiWindowTest, ApplyThenDirectThreeTakesInputThreeAndScenesLearnedInTheSheetOrTheirEditorSurviveTheShow)
{
    ASSERT_TRUE(clickControl("APPLY", [] { return midi->hardwareProfileName().has_value(); }));
    EXPECT_EQ(midi->hardwareProfileName(), std::optional<std::string>(MidiController::hardwareProfile));
    EXPECT_TRUE(rig->framesUntil([] { return window().controlRects.contains("CLEAR"); }));
    screenshot("midi_profile_applied.png");
    const Uuid third = rig->mixer().inputs()[2]->id;
    EXPECT_TRUE(sendUntil({0x90, 0x45, 0x7F}, [&] { return rig->mixer().state().program == third; }));

    MixerState& mixer = rig->mixer();
    mixer.setProgram(mixer.inputs()[2]->id);
    const Uuid scene = mixer.addScene("Interview");
    mixer.recordCurrentOutput(scene);
    mixer.setProgram(mixer.inputs()[0]->id);
    rig->frames(3);
    ASSERT_TRUE(settle());
    MidiBindingTarget target;
    target.kind = MidiBindingKind::Scene;
    target.id = scene;
    // The scene row sits at the foot of the list: scroll down to it.
    const ImRect list = control("midi list");
    rig->moveTo(*pointer, list.GetCenter());
    for (int i = 0; i < 100 && control("Interview").Max.y > list.Max.y; ++i) {
        ImGui::GetIO().MouseWheel = -5;
        rig->frames(1);
    }
    rig->frames(1);
    ASSERT_TRUE(clickControl("Interview", [&] { return midi->isLearning(target); }));
    ASSERT_TRUE(sendUntil({0x91, 0x40, 0x7F}, [&] { return midi->bindingFor(target).has_value(); }));
    const MidiBindingTarget cut = actionTarget(MidiAction::Cut);
    midi->beginLearn(cut);
    ASSERT_TRUE(sendUntil({0x90, 0x32, 0x7F}, [&] { return midi->bindingFor(cut).has_value(); }));

    // A second scene learned by its own editor's button, the gear in the scenes row opening it.
    mixer.setProgram(mixer.inputs()[1]->id);
    MidiBindingTarget wide = target;
    wide.id = mixer.addScene("Wide");
    mixer.recordCurrentOutput(wide.id);
    mixer.setProgram(mixer.inputs()[0]->id);
    rig->tapKey(*pointer, XK_Escape);
    ASSERT_TRUE(rig->framesUntil([] { return window().openSheet == ui::Sheet::None; }));
    ImGuiWindow* main = windowNamed("##KorvoMain");
    ASSERT_NE(main, nullptr);
    ImGuiWindow* region = childWindow(main, idOf(main->ID, "##scenesRegion"));
    ImGuiWindow* row = region ? childWindow(region, idOf(region->ID, "##scenes")) : nullptr;
    ASSERT_NE(row, nullptr);
    const float rowMiddle = row->Pos.y + row->Size.y / 2;
    rig->click(*pointer, locate(idOf(idOf(row->ID, wide.id), "##gear"), ImVec2(row->Pos.x + 1, rowMiddle),
                                ImVec2(row->Pos.x + 700, rowMiddle)));
    // The editor takes its content's size over its first frames.
    ASSERT_TRUE(rig->settle([] { return topPopup(); })) << "the scene editor opens";
    ImGuiWindow* editor = topPopup();
    const float left = editor->Pos.x + editor->Size.x * 0.15f;
    rig->click(*pointer, locate(idOf(editor->ID, "##sceneMidi"), ImVec2(left, editor->Pos.y + 1),
                                ImVec2(left, editor->Pos.y + editor->Size.y - 1)));
    ASSERT_TRUE(rig->framesUntil([&] { return midi->isLearning(wide); }));
    screenshot("midi_scene_editor_learning.png");
    ASSERT_TRUE(sendUntil({0x92, 0x41, 0x7F}, [&] { return midi->bindingFor(wide).has_value(); }));
    EXPECT_FALSE(midi->learnTarget());
    EXPECT_EQ(midi->bindingFor(target), (MidiTrigger{MidiTriggerKind::NoteOn, 1, 0x40}))
        << "the other scene keeps its own";
    screenshot("midi_scene_editor_bound.png");
    rig->click(*pointer, ImVec2(800, 30)); // outside: the editor closes
    ASSERT_TRUE(rig->framesUntil([] { return topPopup() == nullptr; }));

    TempDir dir;
    const ProjectResult saved = projects->save(dir / "show.json", false);
    ASSERT_TRUE(saved.ok) << saved.error;
    for (const MidiBindingTarget& learned : {target, wide, cut})
        midi->clearBinding(learned);
    rig->mainWindow().openProject(dir / "show.json");
    rig->frames(2);
    EXPECT_TRUE(window().alerts.empty());
    EXPECT_EQ(midi->bindingFor(cut), (MidiTrigger{MidiTriggerKind::NoteOn, 0, 0x32}));
    const std::vector<MixerScene>& scenes = rig->mixer().state().scenes;
    ASSERT_EQ(scenes.size(), 2u);
    ASSERT_EQ(scenes[0].name, "Interview");
    ASSERT_EQ(scenes[1].name, "Wide");
    target.id = scenes[0].id;
    wide.id = scenes[1].id;
    EXPECT_EQ(midi->bindingFor(target), (MidiTrigger{MidiTriggerKind::NoteOn, 1, 0x40}));
    EXPECT_EQ(midi->bindingFor(wide), (MidiTrigger{MidiTriggerKind::NoteOn, 2, 0x41}));

    // The reloaded bindings recall their scenes.
    EXPECT_TRUE(sendUntil({0x91, 0x40, 0x7F}, [&] { return rig->mixer().state().activeScene == target.id; }));
    EXPECT_TRUE(sendUntil({0x92, 0x41, 0x7F}, [&] { return rig->mixer().state().activeScene == wide.id; }));
    for (const MidiBindingTarget& learned : {target, wide, cut})
        midi->clearBinding(learned);
}

} // namespace
} // namespace korvo::test
