// The control-surface sheets in a Dear ImGui context without a window: the MIDI learn button in
// each of its states, the MIDI sheet's rows following the mixer and the timer, learn cancelled
// however the sheet closes, every control disabled without a controller; the PTZ sheet's fields,
// TEST and close action against VISCA peers on loopback, its tally switches with or without a
// camera manager, and with an avahi-daemon on loopback the tally service withdrawn
// by its switch and the Lumbra link's status and limits; and the toolbar's OSC indicator.

#include "main_window_peer.h"
#include "imgui_frame.h"

#include "control/midi/fake_midi_devices.h"
#include "control/midi/midi_controller.h"
#include "control/osc/osc_receiver.h"
#include "control/dns_sd_peers.h"
#include "control/private_namespace.h"
#include "control/ptz/lumbra_ptz_client.h"
#include "control/ptz/ptz_camera_manager.h"
#include "control/tally/tally_coordinator.h"
#include "control/udp_peer.h"
#include "control/visca_wire.h"
#include "core/ui_thread.h"
#include "mixer/fake_input.h"
#include "mixer/mixer_state.h"
#include "support/avahi_daemon.h"
#include "support/run_ui_until.h"
#include "support/temp_dir.h"
#include "ui/imgui_compat.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace korvo::ui {
namespace {

using namespace std::chrono_literals;
using test::ImGuiFrame;

// The action the learn tests bind. A copy with one field changed serves as a second target, as the
// Fade target does in the test on closing the sheet.
MidiBindingTarget cutTarget()
{
    MidiBindingTarget target;
    target.kind = MidiBindingKind::Action;
    target.action = MidiAction::Cut;
    return target;
}

// The channel counts from 0, while the tooltip counts from 1: a note on channel 0 reads "Ch 1"
// there.
MidiEvent note(int number, int channel = 0)
{
    return {MidiTrigger{MidiTriggerKind::NoteOn, channel, number}, std::nullopt};
}

// Measures at the face's own loaded size, without wrapping, so the result compares with a drawn
// button's width only if the caller passes the face that button uses: bold in the MIDI sheet,
// semibold in the scene editor.
float textWidth(int face, const char* text)
{
    ImFont* f = font(face, 10);
    return f->CalcTextSizeA(f->FontSize, FLT_MAX, 0, text).x;
}

// Ends an attachment that may still be in place before making its own, then ends that one with the
// scope. Declare it ahead of whatever needs the UI thread, because locals and members are
// destroyed in reverse order.
class UiThreadAttached {
public:
    UiThreadAttached()
    {
        UiThread::shutdown();
        UiThread::attach();
    }
    ~UiThreadAttached() { UiThread::shutdown(); }
};

// A window over the real mixer and a MIDI controller on scripted ports, drawn headless.
class ControlSheetsTest : public testing::Test {
protected:
    // The scripted ports are set before the controller exists, so it meets them from its first
    // look. The fixture keeps its own share of the fake system next to the one given to the
    // devices.
    ControlSheetsTest()
    {
        midiSystem->setPorts({"Panel:in 20:0"}, {"Panel:out 20:0"});
        midi = std::make_unique<MidiController>(mixer, nullptr, nullptr,
                                                std::make_unique<test::FakeMidiDevices>(midiSystem));
    }
    // The window is built from raw pointers to the mixer and the controller, and the controller
    // refers to the mixer, so they go in that order. The inputs stop last, while the UI thread is
    // still attached, since members are destroyed only after this body.
    ~ControlSheetsTest() override
    {
        window.reset();
        midi.reset();
        mixer.stopAllInputs();
    }

    // Fills in the fixture's mixer, so callers set only the backends their case needs. A second
    // call builds the new window before the old one is destroyed. References taken from impl(),
    // such as one to controlRects, belong to the old window and must be taken again.
    MainWindow& makeWindow(MainWindow::Deps deps)
    {
        deps.mixer = &mixer;
        window = std::make_unique<MainWindow>(deps);
        return *window;
    }
    MainWindow::Impl& impl() { return MainWindowTestPeer::impl(*window); }
    void frame() { ui.runBare([&] { window->draw(); }); }
    // Whether the sheet drew the text in the last frame.
    static bool sheetDrew(const char* sheetId, std::string_view text)
    {
        // Null until a window of that name has been drawn once in this context, so a sheet that
        // was never opened counts as having drawn nothing.
        const ImGuiWindow* sheet = ImGui::FindWindowByName(sheetId);
        return sheet && ImGuiFrame::drewText(*sheet->DrawList, text);
    }
    // Whether a person pointing at the middle of the named control finds it disabled (Dear ImGui
    // still names a disabled item as hovered, and says it was discarded); fails the test when
    // nothing is there.
    bool pointsAtDisabled(const std::string& name)
    {
        // Scrolling comes first because it moves both the control and the pointer. The rectangle
        // is therefore looked up, and the mouse placed, only afterwards.
        reveal(name);
        ImGuiFrame::mouse(impl().controlRects.at(name).GetCenter(), false);
        frame();
        // Without this check a missed control would have no hovered item and would pass as
        // enabled.
        EXPECT_NE(GImGui->HoveredId, 0u) << name;
        const bool disabled = GImGui->HoveredIdDisabled;
        ImGuiFrame::mouse(ImVec2(-100, -100), false);
        return disabled;
    }
    void frames(int count)
    {
        for (int i = 0; i < count; ++i)
            frame();
    }
    void click(ImVec2 at)
    {
        // Three frames make one click: the pointer arrives with the button up, presses, then lets
        // go over the same spot. Dear ImGui reads the mouse once per frame, so a press and release
        // within one frame would not show as two steps.
        for (const bool down : {false, true, false}) {
            ImGuiFrame::mouse(at, down);
            frame();
        }
        // Parks the pointer outside the display, so that the next frame has no hovered control
        // left over from this click.
        ImGuiFrame::mouse(ImVec2(-100, -100), false);
    }
    void clickControl(const std::string& name)
    {
        // A fatal assertion in a helper leaves only the helper. The test goes on after a missing
        // control, and its later checks may fail as a consequence.
        ASSERT_TRUE(impl().controlRects.contains(name)) << name;
        reveal(name);
        click(impl().controlRects.at(name).GetCenter());
    }
    // Scrolls the MIDI sheet's list until the control is wholly in sight.
    void reveal(const std::string& name)
    {
        // A reference, not a copy: the frames drawn below refresh the map, and each pass must see
        // where the control has moved to.
        const auto& rects = impl().controlRects;
        // Without a "midi list" on show the loop does not run, so the PTZ sheet's controls can go
        // through here unchanged. The limit of 200 frames keeps a control that can't be brought
        // into view from hanging the test.
        for (int i = 0; i < 200 && rects.contains("midi list"); ++i) {
            const ImRect list = rects.at("midi list"), control = rects.at(name);
            if (control.Min.y >= list.Min.y && control.Max.y <= list.Max.y)
                return;
            ImGuiFrame::mouse(list.GetCenter(), false);
            // A positive wheel step scrolls towards the top. With the list from 100 to 500 and the
            // control from 520 to 540, the control's top is not above the list's, so the step is
            // -1 and the rows move up.
            ImGui::GetIO().MouseWheel = control.Min.y < list.Min.y ? 1.0f : -1.0f;
            frame();
        }
    }
    void pressKey(compat::Key key)
    {
        ImGuiFrame::pressKey(key, [&] { frame(); });
    }
    void type(const std::string& text)
    {
        // One character per frame goes to whichever field has the focus, so click the field first.
        // Each char is passed as a whole code point, which suits ASCII text only.
        for (const char c : text) {
            ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(c));
            frame();
        }
    }
    // DONE sits in the bottom right corner of the sheet, inside 16 points of padding: 90 by 35.
    void clickDone(const char* sheetId)
    {
        const ImGuiWindow* sheet = ImGui::FindWindowByName(sheetId);
        ASSERT_NE(sheet, nullptr);
        // Aims at the button's centre: 16 of padding plus half of 90 across, and 16 plus about
        // half of 35 up. For a sheet at (0, 0) sized 600 by 400 that is (539, 367).
        click(ImVec2(sheet->Pos.x + sheet->Size.x - 16 - 45, sheet->Pos.y + sheet->Size.y - 16 - 17));
    }
    void openSheet(const char* name)
    {
        window->openSheet(name);
        frames(3); // cards and lists take their height over the first frames
    }
    // Binds through the controller alone, without drawing or clicking: arming comes first, then
    // the note completes the binding and ends the learning. If another target holds the same note,
    // learning it here moves it.
    void learn(const MidiBindingTarget& target, int noteNumber)
    {
        midi->beginLearn(target);
        midi->handleEvent(note(noteNumber));
    }

    // Declared first so that it is destroyed last, after the mixer, the controller and the window
    // have gone. The ImGui context follows for the same reason, as the window draws in it.
    UiThreadAttached uiThread;
    ImGuiFrame ui{ImVec2(1600, 1000)};
    MixerState mixer{nullptr};
    std::shared_ptr<test::FakeMidiSystem> midiSystem = std::make_shared<test::FakeMidiSystem>();
    std::unique_ptr<MidiController> midi;
    std::unique_ptr<MainWindow> window;
};

// One way of closing a sheet.
struct Closer {
    const char* how;
    std::function<void()> close;
};

// What one learn button showed and did in a frame drawn with the mouse where the test put it.
struct LearnButtonDrawn {
    // Width and fill are overwritten by each frame drawn, so they describe the last one; clicked
    // stays set once a frame has reported it, because a click shows in only one of the three
    // frames.
    float width = 0;
    ImU32 fill = 0;
    bool clicked = false;
};

TEST_F(ControlSheetsTest, LearnButtonTextFillAndClickFollowItsState)
{
    MainWindow::Deps withMidi;
    withMidi.midi = midi.get();
    makeWindow(withMidi);
    MainWindow::Deps none;
    none.mixer = &mixer;
    // A second window without a controller, over the same mixer and in the same ImGui context,
    // lets one table cover both situations.
    MainWindow bare(none);
    const MidiBindingTarget cut = cutTarget();
    const ImVec4 green = palette::accentGreen;

    // Without a press it draws a single frame with the pointer parked outside. With a press it
    // draws three: the first still has the pointer parked, since the button's place is known only
    // once it has been drawn, the second presses there and the third releases.
    const auto draw = [&](MainWindow& on, MidiLearnLook look, bool press) {
        LearnButtonDrawn drawn;
        ImVec2 centre(-100, -100);
        for (const bool down : {false, press, false}) {
            ImGuiFrame::mouse(press ? centre : ImVec2(-100, -100), down);
            ui.run([&] {
                ImGui::SetCursorScreenPos(ImVec2(20, 20));
                ImDrawList* list = ImGui::GetWindowDrawList();
                // The vertex count before the button is drawn is the index of the first vertex the
                // button adds.
                const int first = list->VtxBuffer.Size;
                drawn.clicked = MainWindowTestPeer::impl(on).drawMidiLearnButton("##b", cut, green, nullptr, look) ||
                                drawn.clicked;
                drawn.width = ImGui::GetItemRectSize().x;
                // Reads the colour of that first vertex, which is the fill only as long as the
                // button draws its background before its text. A change to that drawing order has
                // to be followed here.
                drawn.fill = list->VtxBuffer[first].col;
                // A point 4 in from the top left corner, not the true middle. The text changes
                // with the state and the width with it, but this point stays inside the button
                // through press and release.
                centre = ImVec2(ImGui::GetItemRectMin().x + 4, ImGui::GetItemRectMin().y + 4);
            });
            if (!press)
                break;
        }
        return drawn;
    };

    struct Case {
        const char* state;
        std::function<void()> setUp;
        bool withController;
        MidiLearnLook look;
        const char* text;
        ImU32 fill;
        // After a click: learning armed, and the binding still there.
        bool learningAfter;
        bool boundAfter;
    };
    const ImU32 violet = colour(palette::titleViolet);
    // A click arms an unbound target, clears a bound one, and while learning only cancels, so an
    // older binding survives. The two rows without a controller set nothing up: they rely on the
    // row before them having left the target unbound, so keep the order when adding rows.
    const Case cases[] = {
        {"neither", [&] { midi->clearBinding(cut); }, true, MidiLearnLook::sheet, "Learn", colour(palette::well), true,
         false},
        {"bound", [&] { learn(cut, 60); }, true, MidiLearnLook::sheet, "Bound", colour(green), false, false},
        {"learning while bound", [&] {
             learn(cut, 60);
             midi->beginLearn(cut);
         }, true, MidiLearnLook::sheet,
         "Waiting\u2026", violet, false, true},
        {"learning", [&] {
             midi->clearBinding(cut);
             midi->beginLearn(cut);
         }, true, MidiLearnLook::sheet,
         "Waiting\u2026", violet, false, false},
        {"no controller", [] {}, false, MidiLearnLook::sheet, "Learn", colour(palette::well), false, false},
        {"scene editor, neither", [&] { midi->clearBinding(cut); }, true,
         MidiLearnLook::sceneEditor, "MIDI learn", colour(palette::well), true, false},
        {"scene editor, bound", [&] { learn(cut, 61); }, true, MidiLearnLook::sceneEditor, "MIDI bound", colour(green),
         false, false},
        {"scene editor, no controller", [] {}, false, MidiLearnLook::sceneEditor, "MIDI learn", colour(palette::well),
         false, false},
    };
    for (const Case& c : cases) {
        // A row may end with learning armed, as "neither" does. Cancelling here keeps that out of
        // the next row, whose setup may only clear the binding or do nothing.
        midi->cancelLearn();
        c.setUp();
        MainWindow& on = c.withController ? *window : bare;
        const int face = c.look == MidiLearnLook::sheet ? bold : semibold;
        const LearnButtonDrawn shown = draw(on, c.look, false);
        // The button is its text plus 30 points of padding, so a text 24 wide gives a button 54
        // wide.
        EXPECT_FLOAT_EQ(shown.width, textWidth(face, c.text) + 30) << c.state;
        EXPECT_EQ(shown.fill, c.fill) << c.state;

        const LearnButtonDrawn pressed = draw(on, c.look, true);
        EXPECT_EQ(pressed.clicked, c.withController) << c.state;
        // Asked of the controller itself, not of the drawn button. For the rows without one this
        // shows that the click did not reach the controller by some other way.
        EXPECT_EQ(midi->isLearning(cut), c.learningAfter) << c.state;
        EXPECT_EQ(midi->bindingFor(cut).has_value(), c.boundAfter) << c.state;
    }
}

TEST_F(ControlSheetsTest, LearnButtonTooltipNamesTheTriggerOrWhyItIsDisabled)
{
    MainWindow::Deps deps;
    deps.midi = midi.get();
    makeWindow(deps);
    const MidiBindingTarget cut = cutTarget();
    EXPECT_EQ(impl().midiLearnTooltip(cut, MidiLearnLook::sheet), "");
    learn(cut, 60);
    EXPECT_EQ(impl().midiLearnTooltip(cut, MidiLearnLook::sheet), "Note 60 \u00B7 Ch 1 \u2014 click to clear");
    EXPECT_EQ(impl().midiLearnTooltip(cut, MidiLearnLook::sceneEditor), "Note 60 \u00B7 Ch 1 \u2014 click to clear");

    // The controller still holds the binding, but this window has no access to it, so the
    // trigger's name must disappear. Only the scene editor's look explains why its button is
    // disabled; the sheet leaves the tooltip empty.
    MainWindow::Deps none;
    makeWindow(none);
    EXPECT_EQ(impl().midiLearnTooltip(cut, MidiLearnLook::sheet), "");
    EXPECT_EQ(impl().midiLearnTooltip(cut, MidiLearnLook::sceneEditor), "MIDI isn't available");
}

// A timer stand-in with as many presets as the test says.
class PresetTimer final : public ICountdownTimer {
public:
    int presetCount() override { return count; }
    // Gives 5, 10 and 15 minutes for three presets, and 25 for the fifth, so a row's label tells
    // which preset it stands for.
    int presetMinutes(int index) override { return (index + 1) * 5; }
    void startPreset(int) override {}
    void start() override {}
    void stop() override {}
    bool isRunning() override { return false; }
    void toggleOnDsk(int) override {}
    void setDisplayMode(int) override {}
    // Changing this tells nobody: the test has to emit presetsChanged afterwards for the sheet to
    // take up the new number.
    int count = 3;
};

TEST_F(ControlSheetsTest, RowsFollowTheStripTheScenesAndThePresetCount)
{
    MainWindow::Deps deps;
    deps.midi = midi.get();
    makeWindow(deps);
    mixer.addInput(test::makeCamera("Stage"));
    mixer.addInput(test::makeCamera("Booth"));
    mixer.addScene("Wide");
    mixer.addScene("");
    PresetTimer timer;
    ControlBackends backends;
    backends.timer = &timer;
    midi->setBackends(backends);
    openSheet("midi");

    const auto& rects = impl().controlRects;
    EXPECT_TRUE(rects.contains("Camera 1 \u00B7 Stage"));
    EXPECT_TRUE(rects.contains("Camera 2 \u00B7 Booth"));
    // Two inputs fill positions 1 and 2. The rest, up to 8, show a dash in place of a name, and
    // there is no ninth row.
    for (int n = 3; n <= 8; ++n)
        EXPECT_TRUE(rects.contains("Camera " + std::to_string(n) + " \u00B7 \u2014")) << n;
    EXPECT_FALSE(rects.contains("Camera 9 \u00B7 \u2014"));
    for (const char* label : {"Direct", "Preview", "DSK1", "DSK2"})
        EXPECT_TRUE(rects.contains(std::string(label) + " \u00B7 Booth")) << label;
    EXPECT_TRUE(rects.contains("Wide"));
    EXPECT_TRUE(rects.contains("Scene")) << "an unnamed scene";
    EXPECT_TRUE(rects.contains("Start: 15 min"));
    EXPECT_FALSE(rects.contains("Start: 20 min"));

    // The sheet is already open, so this covers a change of presets under a drawn sheet: three
    // rows ended at 15 minutes, and five must reach 25.
    timer.count = 5;
    timer.presetsChanged.emit();
    frame();
    EXPECT_TRUE(rects.contains("Start: 25 min"));

    // A position without an input stays learnable, and its binding shows at once.
    clickControl("Camera 7 \u00B7 \u2014");
    // The index of a position target counts from 1, as in the row's label, and does not depend on
    // an input being there.
    MidiBindingTarget seventh;
    seventh.kind = MidiBindingKind::PipMixPosition;
    seventh.index = 7;
    EXPECT_TRUE(midi->isLearning(seventh));
    midi->handleEvent(note(70));
    EXPECT_EQ(midi->bindingFor(seventh), (MidiTrigger{MidiTriggerKind::NoteOn, 0, 70}));

    // The four buttons of an input row sit right-aligned, 4 apart, in their order.
    reveal("Direct \u00B7 Stage");
    const ImRect direct = rects.at("Direct \u00B7 Stage"), dsk2 = rects.at("DSK2 \u00B7 Stage");
    // The 132 is four buttons' padding of 30 each, 120, plus the three gaps of 4 between them, 12.
    // The four text widths are added to it.
    const float group = 132 + textWidth(bold, "Direct") + textWidth(bold, "Preview") + textWidth(bold, "DSK1") +
                        textWidth(bold, "DSK2");
    EXPECT_FLOAT_EQ(dsk2.Max.x - direct.Min.x, group);
    clickControl("Preview \u00B7 Booth");
    // Buttons in an input row bind to the input's id, not to its place in the strip, so the target
    // is built from the second input, Booth.
    MidiBindingTarget booth;
    booth.kind = MidiBindingKind::Preview;
    booth.id = mixer.inputs()[1]->id;
    EXPECT_TRUE(midi->isLearning(booth));
}

TEST_F(ControlSheetsTest, LearnEndsHoweverTheSheetClosesAndTheNextNoteMovesNothing)
{
    MainWindow::Deps deps;
    deps.midi = midi.get();
    makeWindow(deps);
    const MidiBindingTarget cut = cutTarget();
    MidiBindingTarget fade = cutTarget();
    fade.action = MidiAction::Fade;
    // Fade holds the very note that is played after the sheet has closed. Were learning still
    // armed, that note would go to Cut and be taken from Fade, and the two binding checks below
    // would both notice.
    learn(fade, 64);

    const Closer closers[] = {
        {"Esc", [&] { pressKey(compat::Key::escape); }},
        {"DONE", [&] { clickDone("##sheetMidi"); }},
        {"another sheet", [&] { window->openSheet("audio"); frame(); }},
    };
    for (const Closer& closer : closers) {
        openSheet("midi");
        ASSERT_EQ(impl().openSheet, Sheet::Midi) << closer.how;
        clickControl("Cut");
        ASSERT_TRUE(midi->isLearning(cut)) << closer.how;
        closer.close();
        frame();
        // Compared with Midi and not with None, because the third way of closing leaves the audio
        // sheet open.
        EXPECT_NE(impl().openSheet, Sheet::Midi) << closer.how;
        EXPECT_FALSE(midi->learnTarget()) << closer.how;
        midi->handleEvent(note(64));
        EXPECT_FALSE(midi->bindingFor(cut)) << closer.how << ": nothing bound";
        EXPECT_EQ(midi->bindingFor(fade), (MidiTrigger{MidiTriggerKind::NoteOn, 0, 64})) << closer.how << ": nothing moved";
        // Esc would have nothing to close after the first two ways; only the audio sheet needs it.
        if (impl().openSheet != Sheet::None)
            pressKey(compat::Key::escape);
    }
}

TEST_F(ControlSheetsTest, WithoutAControllerEveryLearnButtonAndApplyAreDisabled)
{
    mixer.addInput(test::makeCamera("Stage"));
    mixer.addScene("Wide");
    struct Case {
        const char* controller;
        MidiController* midi;
        bool unavailable;
    };
    // The case with a controller is the counter-check: the same controls must be enabled there, so
    // a pointer test that called everything disabled would fail.
    for (const Case& c : {Case{"none", nullptr, true}, Case{"present", midi.get(), false}}) {
        MainWindow::Deps deps;
        deps.midi = c.midi;
        makeWindow(deps);
        // The window's own controls (record, stream) are noted with or without a sheet.
        frame();
        // Taken before the sheet opens, so that the difference from the later map is what the
        // sheet itself added.
        std::set<std::string> windowsOwn;
        for (const auto& [name, rect] : impl().controlRects)
            windowsOwn.insert(name);
        openSheet("midi");
        ASSERT_EQ(impl().openSheet, Sheet::Midi) << c.controller;
        EXPECT_EQ(sheetDrew("##sheetMidi", "MIDI unavailable."), c.unavailable) << c.controller;

        // Every learn button of every section, and APPLY: the device switches aside, the sheet's
        // noted controls are those.
        std::vector<std::string> names;
        // The names are copied out first, because pointing at a control draws frames, and those
        // change the map this loop walks over.
        for (const auto& [name, rect] : impl().controlRects) {
            if (!windowsOwn.contains(name) && name != "midi list" && !name.starts_with("In: ") &&
                !name.starts_with("Out: "))
                names.push_back(name);
        }
        // One name from each of several sections. Without them an empty or shortened list would
        // pass the loop below with little or nothing checked.
        for (const char* expected : {"APPLY", "Cut", "Wipe / T-bar", "Camera 8 \u00B7 \u2014", "PIP 5", "Manual Focus",
                                     "DSK2 \u00B7 Stage", "Wide"})
            EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << c.controller << ": " << expected;
        for (const std::string& name : names)
            EXPECT_EQ(pointsAtDisabled(name), c.unavailable) << c.controller << ": " << name;
    }

    // Without a controller, clicking them does nothing and the sheet stays.
    makeWindow({});
    openSheet("midi");
    const auto& rects = impl().controlRects;
    EXPECT_FALSE(rects.contains("Start: 5 min")) << "no preset rows without a controller";
    EXPECT_FALSE(rects.contains("In: Panel:in")) << "no device list";
    clickControl("APPLY");
    clickControl("Cut");
    EXPECT_EQ(impl().openSheet, Sheet::Midi);
    // CLEAR replaces APPLY once a profile is applied, so its absence shows that the click on APPLY
    // had no effect.
    EXPECT_FALSE(rects.contains("CLEAR"));
}

TEST_F(ControlSheetsTest, DeviceSwitchesListEveryPortAndApplyTogglesToClear)
{
    MainWindow::Deps deps;
    deps.midi = midi.get();
    makeWindow(deps);
    openSheet("midi");
    // The ports are not listed at once after opening, so frames are drawn until the input's row
    // appears.
    ASSERT_TRUE(test::runUiUntil([&] {
        frame();
        return impl().controlRects.contains("In: Panel:in  (not open)");
    }));
    frames(3); // the sheet grows to take the rows
    EXPECT_TRUE(impl().controlRects.contains("Out: Panel:out  (not open)"));
    const ImRect input = impl().controlRects.at("In: Panel:in  (not open)");
    // The noted rectangle covers the label as well as the switch, so the click goes 8 points in
    // from the left edge and not to the middle.
    click(ImVec2(input.Min.x + 8, input.GetCenter().y)); // on the switch
    const auto devices = midi->listDevices();
    ASSERT_EQ(devices.size(), 2u);
    // The input comes first and the output second. Only the input was switched, so the output must
    // still be enabled.
    EXPECT_FALSE(devices[0].enabled);
    EXPECT_TRUE(devices[1].enabled);

    clickControl("APPLY");
    EXPECT_EQ(midi->hardwareProfileName(), std::optional<std::string>(MidiController::hardwareProfile));
    // The button is noted under its current label, so a frame has to be drawn before it can be
    // found as CLEAR.
    frame();
    clickControl("CLEAR");
    EXPECT_FALSE(midi->hardwareProfileName());
}

// The PTZ sheet over a camera manager whose cameras are VISCA peers on 127.0.0.2 and 127.0.0.3.
class PtzSheetTest : public ControlSheetsTest {
protected:
    // Runs after the members below are built, so the window gets a finished camera manager and
    // tally coordinator. Each of the three stills gives one numbered camera an input that can be
    // put in preview.
    PtzSheetTest()
    {
        for (int i = 1; i <= 3; ++i)
            mixer.addInput(test::makeSilentStill("Camera " + std::to_string(i)));
        MainWindow::Deps deps;
        deps.ptz = &ptz;
        deps.tally = &tally;
        makeWindow(deps);
    }
    // Disconnects while both peers still have their sockets: the members are destroyed only after
    // this body, the peers before the manager.
    ~PtzSheetTest() override { ptz.disconnectAll(); }

    // Pan/tilt payloads a camera received (sequence resets left out).
    std::vector<test::Datagram> panTilts(test::UdpPeer& camera)
    {
        std::vector<test::Datagram> payloads;
        // A VISCA-over-IP datagram has an 8-byte header, so the command starts at byte 8, and 06
        // 01 at bytes 10 and 11 marks a pan/tilt drive. The size is tested first because byte 11
        // is read. Cutting off the header also drops the sequence number, so payloads can be
        // compared with fixed bytes.
        for (const test::Datagram& d : camera.received()) {
            if (d.size() > 11 && d[8] == 0x81 && d[10] == 0x06 && d[11] == 0x01)
                payloads.emplace_back(d.begin() + 8, d.end());
        }
        return payloads;
    }
    void typeInto(int camera, const std::string& text)
    {
        // The click gives the field the focus, without which the characters would go nowhere. The
        // tests use this on fields that are still empty.
        clickControl("ip " + std::to_string(camera));
        type(text);
    }

    PtzCameraManager ptz{mixer, nullptr};
    // Advertising is off and the feed stays on loopback, so these tests need no avahi-daemon. The
    // DNS-SD test further down turns advertising on.
    TallyCoordinator tally{mixer, nullptr, {.advertise = false, .loopbackOnly = true}};
    // The sheet takes an address without a port, so both peers listen on the same port and need a
    // loopback address each.
    test::UdpPeer camera2{"127.0.0.2", 52381};
    test::UdpPeer camera3{"127.0.0.3", 52381};
};

TEST_F(PtzSheetTest, FieldsNarrowForTestAndActiveAndActiveFollowsPreview)
{
    ptz.setCameraAddress(2, "127.0.0.2");
    openSheet("ptz");
    EXPECT_FALSE(sheetDrew("##sheetPtz", "PTZ control unavailable."));
    EXPECT_TRUE(sheetDrew("##sheetPtz", "PTZ CAMERAS")) << "the title, read back the same way";
    const auto& rects = impl().controlRects;
    const float empty = rects.at("ip 1").GetWidth();
    EXPECT_FLOAT_EQ(rects.at("ip 2").GetWidth(), empty - 50) << "an address leaves room for TEST";
    EXPECT_TRUE(rects.contains("TEST 2"));
    EXPECT_FALSE(rects.contains("TEST 1"));
    EXPECT_FALSE(rects.contains("ACTIVE 2"));

    // Input 1 in the list, counted from 0, is camera 2. Active follows the preview and not the
    // address, which is why camera 1 becomes active below without having one.
    mixer.setPreview(mixer.inputs()[1]->id);
    frame();
    EXPECT_TRUE(rects.contains("ACTIVE 2"));
    // TEST takes 50 and ACTIVE takes 52, so a field with both is 102 narrower than an empty one.
    // Camera 1 further down has no address and loses only the 52.
    EXPECT_FLOAT_EQ(rects.at("ip 2").GetWidth(), empty - 50 - 52);
    mixer.setPreview(mixer.inputs()[0]->id);
    frame();
    EXPECT_FALSE(rects.contains("ACTIVE 2"));
    EXPECT_TRUE(rects.contains("ACTIVE 1"));
    EXPECT_FLOAT_EQ(rects.at("ip 1").GetWidth(), empty - 52);
}

TEST_F(PtzSheetTest, TestAppliesTheTypedAddressAndNudgesThatCameraOnly)
{
    // A peer that failed to bind would receive nothing, and the check that camera 2 stays still
    // would then prove nothing.
    ASSERT_TRUE(camera2.bound() && camera3.bound());
    ptz.setCameraAddress(2, "127.0.0.2");
    // Applies the stored address, so that camera 2 could be moved; its silence later is then due
    // to TEST picking the right camera.
    ptz.reload();
    openSheet("ptz");
    typeInto(3, "127.0.0.3");
    EXPECT_EQ(ptz.cameraAddresses()[2], "127.0.0.3") << "stored as typed";
    // TEST is drawn only beside a field that holds an address, so its rectangle exists after the
    // next frame at the earliest.
    frame();
    clickControl("TEST 3");
    // A VISCA pan/tilt drive to the right: pan speed 6, tilt speed 0, then 02 for right and 03 for
    // no tilt. TEST sends this and then a stop, hence the wait for two payloads.
    const test::Datagram nudge{0x81, 0x01, 0x06, 0x01, 0x06, 0x00, 0x02, 0x03, 0xFF};
    ASSERT_TRUE(test::runUiUntil([&] { return panTilts(camera3).size() == 2; }));
    EXPECT_EQ(panTilts(camera3), (std::vector<test::Datagram>{nudge, test::kPanTiltStop}));
    EXPECT_TRUE(panTilts(camera2).empty()) << "the other camera does not move";
    EXPECT_EQ(impl().openSheet, Sheet::Ptz);
}

TEST_F(PtzSheetTest, DoneAndEscBothApplyTheAddresses)
{
    const Closer closers[] = {
        {"Esc", [&] { pressKey(compat::Key::escape); }},
        {"DONE", [&] { clickDone("##sheetPtz"); }},
    };
    // Esc is tried with camera 2 and DONE with camera 3. Each way of closing thus has to apply an
    // address that the other could not have applied already.
    int camera = 2;
    for (const Closer& closer : closers) {
        test::UdpPeer& peer = camera == 2 ? camera2 : camera3;
        openSheet("ptz");
        typeInto(camera, peer.address());
        closer.close();
        frame();
        EXPECT_EQ(impl().openSheet, Sheet::None) << closer.how;
        ptz.testMove(camera); // moves only a camera whose address was applied
        EXPECT_TRUE(test::runUiUntil([&] { return !panTilts(peer).empty(); })) << closer.how;
        ++camera;
    }
    // Reopening refills the fields from the manager.
    openSheet("ptz");
    // The edits count from 0 while the camera numbers count from 1, so index 2 is camera 3, typed
    // in the DONE pass.
    EXPECT_EQ(impl().ptzAddressEdits[2], "127.0.0.3");
}

TEST_F(PtzSheetTest, AnAddressThatDoesNotResolveMovesNothingAndTheSheetStays)
{
    openSheet("ptz");
    // A mistyped name fails in the resolver itself, without asking a name server.
    typeInto(2, "camera two");
    frame();
    clickControl("TEST 2");
    frames(3);
    EXPECT_EQ(impl().openSheet, Sheet::Ptz);
    // The condition is false on purpose: the call just keeps the UI thread's work going for the
    // full 600 ms, and its result does not matter.
    test::runUiUntil([] { return false; }, 600ms); // past the nudge's stop
    // Looks at whatever arrived, not only at pan/tilt commands, so a sequence reset would fail the
    // test too.
    EXPECT_TRUE(camera2.received().empty());
    EXPECT_TRUE(camera3.received().empty());
}

TEST_F(PtzSheetTest, WithoutACameraManagerTheTallySwitchesStillWork)
{
    MainWindow::Deps deps;
    deps.tally = &tally;
    makeWindow(deps);
    openSheet("ptz");
    EXPECT_TRUE(sheetDrew("##sheetPtz", "PTZ control unavailable."));
    const auto& rects = impl().controlRects;
    EXPECT_FALSE(rects.contains("ip 1"));
    // The click below toggles, so the switch must start on for "off" to be the right result.
    ASSERT_TRUE(tally.publishEnabled());
    const ImRect publish = rects.at("Publish tally for Lumbra");
    click(ImVec2(publish.Min.x + 8, publish.GetCenter().y));
    EXPECT_FALSE(tally.publishEnabled());
    const ImRect lights = rects.at("Camera tally lights (NDI)");
    click(ImVec2(lights.Min.x + 8, lights.GetCenter().y));
    EXPECT_FALSE(tally.cameraLightsEnabled());
    // The fixture still has its camera manager, but this window was not given it, so its addresses
    // stay empty.
    EXPECT_TRUE(ptz.cameraAddresses()[0].empty());
}

// Inside network and mount namespaces of its own, with an avahi-daemon on loopback: the tally
// feed's service is gone once its switch is off; a Lumbra line server found by DNS-SD shows as
// connected, with the limits it sends.
TEST(PtzSheetInside, DISABLED_PublishSwitchWithdrawsTheTallyServiceAndLumbraShowsConnected)
{
    // The DISABLED_ prefix keeps this out of ordinary runs. If it is started by hand outside its
    // namespaces, it skips before it starts a daemon or publishes a service.
    if (!test::insideOwnNamespace("mnt"))
        GTEST_SKIP() << "runs only inside its own namespaces";
    // Comes before the coordinator and the published Lumbra service, since both need a running
    // daemon to register with.
    test::AvahiDaemon avahi;
    ASSERT_EQ(avahi.error(), "");
    UiThreadAttached uiThread;
    ImGuiFrame ui{ImVec2(1600, 1000)};
    MixerState mixer{nullptr};
    TallyCoordinator tally(mixer, nullptr, {.advertise = true, .loopbackOnly = false});
    test::TempDir dir;
    test::Listener server(4);
    const auto published = test::publish("Lumbra", "_lumbraptz._tcp", server.port, dir);
    LumbraPtzClient lumbra;
    lumbra.start();

    MainWindow::Deps deps;
    deps.mixer = &mixer;
    deps.tally = &tally;
    deps.lumbra = &lumbra;
    MainWindow window(deps);
    MainWindow::Impl& impl = MainWindowTestPeer::impl(window);
    const auto frame = [&] { ui.runBare([&] { window.draw(); }); };
    window.openSheet("ptz");
    for (int i = 0; i < 3; ++i)
        frame();

    // The semicolons on both sides make the whole field match: a plain 808 would also be found
    // inside 8080.
    const std::string feed = ";" + std::to_string(tally.feedPort()) + ";";
    // The service has to be seen first. Otherwise the later check that it is gone would also pass
    // for one that was never published.
    ASSERT_TRUE(test::pollUntil([&] { return test::browse("_korvotally._tcp", dir).find(feed) != std::string::npos; },
                                60s, 500ms));
    const ImRect publish = impl.controlRects.at("Publish tally for Lumbra");
    // The fixture's click helper is not available here, so the same three frames, up, down and up,
    // are drawn by hand.
    for (const bool down : {false, true, false}) {
        ImGuiFrame::mouse(ImVec2(publish.Min.x + 8, publish.GetCenter().y), down);
        frame();
    }
    EXPECT_FALSE(tally.publishEnabled());
    EXPECT_TRUE(test::pollUntil([&] { return test::browse("_korvotally._tcp", dir).find(";lo;") == std::string::npos; },
                                60s, 500ms))
        << "the service is withdrawn";

    // The client was given no address. A connection to the listener therefore means it found the
    // server through DNS-SD.
    const int peer = server.acceptWithin(60s);
    ASSERT_GE(peer, 0);
    // The server speaks in lines, one JSON object each, so the newline at the end is part of the
    // message.
    const std::string line = "{\"v\":1,\"panSpeed\":12,\"tiltSpeed\":9,\"zoomSpeed\":3}\n";
    ASSERT_EQ(::send(peer, line.data(), line.size(), 0), static_cast<ssize_t>(line.size()));
    ASSERT_TRUE(test::runUiUntil([&] { return lumbra.limits() == PtzSpeedLimits{12, 9, 3}; }, 30s));
    frame();
    EXPECT_EQ(impl.ptzSpeedSourceTexts(),
              (std::pair<std::string, std::string>{"Lumbra connected", "Pan 12 \u00B7 Tilt 9 \u00B7 Zoom 3"}));
    lumbra.stop();
    ::close(peer);
    tally.shutdown();
}

TEST(PtzSheetDnsSd, PublishSwitchWithdrawsTheTallyServiceAndLumbraShowsConnected)
{
    // The name has to match the suite and test above exactly, DISABLED_ included. It is a plain
    // string, so the compiler will not notice when one of them is renamed.
    test::runInPrivateNamespace("-nm", "PtzSheetInside.DISABLED_PublishSwitchWithdrawsTheTallyServiceAndLumbraShowsConnected");
}

TEST(PtzSheetTexts, WithoutALumbraClientTheSpeedSourceSaysSo)
{
    MixerState mixer{nullptr};
    MainWindow::Deps deps;
    deps.mixer = &mixer;
    MainWindow window(deps);
    EXPECT_EQ(MainWindowTestPeer::impl(window).ptzSpeedSourceTexts(),
              (std::pair<std::string, std::string>{"Lumbra client not running", ""}));
}

TEST(OscIndicatorTest, LitWithTheBoundPortUnlitWithTheConfiguredOne)
{
    UiThreadAttached uiThread;
    MixerState mixer{nullptr};
    MainWindow::Deps deps;
    deps.mixer = &mixer;
    // With no receiver at all there is no configured port to show, and the label falls back to
    // 8000.
    MainWindow none(deps);
    const OscIndicator absent = MainWindowTestPeer::impl(none).oscIndicator();
    EXPECT_FALSE(absent.lit);
    EXPECT_EQ(absent.label, "OSC :8000");
    EXPECT_STREQ(absent.tooltip, "OSC control isn't running");

    // A port this test holds: the receiver configured for it cannot bind.
    const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Zeroed, so the port is 0 and the kernel picks a free one; getsockname then tells which. The
    // socket stays open until the end, which keeps the port taken.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
    const uint16_t taken = ntohs(address.sin_port);

    // This receiver has a port but no socket on it, so the indicator must stay unlit and still
    // name the port it was configured with.
    OscReceiver refused(mixer, taken);
    EXPECT_FALSE(refused.start(true));
    deps.osc = &refused;
    MainWindow withRefused(deps);
    const OscIndicator unlit = MainWindowTestPeer::impl(withRefused).oscIndicator();
    EXPECT_FALSE(unlit.lit);
    EXPECT_EQ(unlit.label, "OSC :" + std::to_string(taken));

    // Configured with port 0, the receiver lets the kernel choose. The label can be right only if
    // it uses the bound port; the configured one would read "OSC :0".
    OscReceiver listening(mixer, 0);
    ASSERT_TRUE(listening.start(true));
    deps.osc = &listening;
    MainWindow withListening(deps);
    const OscIndicator lit = MainWindowTestPeer::impl(withListening).oscIndicator();
    EXPECT_TRUE(lit.lit);
    EXPECT_EQ(lit.port, listening.boundPort());
    EXPECT_EQ(lit.label, "OSC :" + std::to_string(listening.boundPort()));
    ::close(holder);
}

} // namespace
} // namespace korvo::ui
