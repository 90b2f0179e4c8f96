// The operator's window in a Dear ImGui context without a window: its frame, shortcuts, sheet
// requests and alerts, the tiles' drag to reorder and remove, the demonstration set-up, the
// new-show reset and opening a show file.

#include "main_window_peer.h"
#include "imgui_frame.h"
#include "screened_outputs.h"

#include "mixer/mixer_state.h"
#include "project/project_manager.h"
#include "support/temp_dir.h"
#include "ui/demo_inputs.h"
#include "ui/imgui_compat.h"
#include "ui/logic/clear_show.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace korvo::ui {
namespace {

using test::ImGuiFrame;
using test::ScreenedOutputs;

class MainWindowTest : public testing::Test {
protected:
    MainWindowTest() { changes = mixer.changed.subscribe([this](unsigned) { ++batches; }); }
    // The body runs before the members are destroyed, so the inputs are stopped while the window
    // and the mixer still exist.
    ~MainWindowTest() override { mixer.stopAllInputs(); }

    // The arguments matter on the first call alone: later calls return the window already built,
    // whatever they pass. That is why window(false) and window(true, true) come first in the tests
    // that use them.
    MainWindow& window(bool withMixer = true, bool withProjects = false)
    {
        if (!window_) {
            MainWindow::Deps deps;
            deps.mixer = withMixer ? &mixer : nullptr;
            deps.outputControl = &outputs;
            deps.projects = withProjects ? &projects : nullptr;
            window_ = std::make_unique<MainWindow>(deps);
        }
        return *window_;
    }
    MainWindow::Impl& impl() { return MainWindowTestPeer::impl(window()); }

    void frame() { ui.runBare([&] { window().draw(); }); }

    // One frame with the key held, then one with it released.
    void pressKey(compat::Key key, bool ctrl = false, bool shift = false)
    {
        ImGuiFrame::pressKey(key, [&] { frame(); }, ctrl, shift);
    }

    // One call is one frame, so a click takes at least two calls, button down and then up. A press
    // and release set before the same frame would leave ImGui seeing no click.
    void mouse(ImVec2 at, bool down)
    {
        ImGuiFrame::mouse(at, down);
        frame();
    }

    // With null the variable is left as the process has it. It is removed afterwards, so the count
    // does not leak into a later test of the same process.
    void addDemo(const char* count)
    {
        if (count)
            ::setenv("KORVO_UI_DEMO_INPUTS", count, 1);
        addDemoInputs(mixer);
        ::unsetenv("KORVO_UI_DEMO_INPUTS");
    }

    // The order of these members matters. They are destroyed from the last to the first, so the
    // window goes before the project manager, outputs and mixer it points to, and the ImGui
    // context goes last.
    ImGuiFrame ui{ImVec2(1600, 900)};
    MixerState mixer{nullptr};
    ScreenedOutputs outputs;
    ProjectManager projects{mixer, nullptr}; // without a factory every source is a placeholder
    // Counts the mixer's notifications, not single edits. Tests set it back to 0 after their own
    // set-up calls.
    int batches = 0;
    uint64_t changes = 0;
    std::unique_ptr<MainWindow> window_;
};

TEST_F(MainWindowTest, WithoutAMixerOnlyTheNoticeIsShownAndKeysDoNothing)
{
    window(false);
    // Gives Esc something to do: with an output over the screen, the zero count below shows that
    // the key was ignored, not that there was nothing to clear.
    outputs.onWindowScreen = true;
    frame();
    pressKey(compat::Key::f1);
    pressKey(compat::Key::escape);
    EXPECT_EQ(impl().requestedSheet, Sheet::None);
    EXPECT_EQ(outputs.cleared, 0);
    EXPECT_NE(ImGui::FindWindowByName("##KorvoMain"), nullptr);
}

TEST_F(MainWindowTest, SheetNamesRequestTheirSheetAndOthersDoNothing)
{
    struct Case {
        const char* name;
        Sheet sheet;
    };
    for (const Case& c : {Case{"add", Sheet::AddInput}, Case{"outputs", Sheet::Outputs}, Case{"audio", Sheet::Audio},
                          Case{"midi", Sheet::Midi}, Case{"sync", Sheet::SyncTest}, Case{"ptz", Sheet::Ptz},
                          Case{"help", Sheet::Help}, Case{"music", Sheet::Music},
                          Case{"lowerthirds", Sheet::LowerThirds}}) {
        // Reset for each name, so that a name that requests nothing cannot pass on the sheet left
        // by the one before. No frame is drawn here, because drawing is what turns a request into
        // an open sheet.
        impl().requestedSheet = Sheet::None;
        window().openSheet(c.name);
        EXPECT_EQ(impl().requestedSheet, c.sheet) << c.name;
    }
    impl().requestedSheet = Sheet::None;
    // Names match exactly: a capital letter or a trailing space is enough to make one unknown.
    for (const char* other : {"", "Help", "stream", "recording", "add "})
        window().openSheet(other);
    EXPECT_EQ(impl().requestedSheet, Sheet::None);
    EXPECT_FALSE(impl().pipWindowOpen);
    EXPECT_FALSE(impl().colorCardOpen);

    // These two names open a window of their own through a flag, so the requested sheet stays
    // None.
    window().openSheet("pip");
    EXPECT_TRUE(impl().pipWindowOpen);
    EXPECT_EQ(impl().requestedSheet, Sheet::None);
    window().openSheet("colorcard");
    EXPECT_TRUE(impl().colorCardOpen);
    EXPECT_EQ(impl().colorCardAnchor.x, 300);
}

TEST_F(MainWindowTest, HelpShortcutsOnlyWhileNoSheetIsOpen)
{
    frame();
    pressKey(compat::Key::f1);
    EXPECT_EQ(impl().openSheet, Sheet::Help);
    pressKey(compat::Key::escape);
    ASSERT_EQ(impl().openSheet, Sheet::None);

    pressKey(compat::Key::slash, true, false);
    EXPECT_EQ(impl().openSheet, Sheet::None) << "the chord needs Shift too";
    pressKey(compat::Key::slash, true, true);
    EXPECT_EQ(impl().openSheet, Sheet::Help);
    pressKey(compat::Key::escape);

    impl().requestedSheet = Sheet::None;
    // openSheet() records a request, and the next frame moves it to the open sheet. The frame must
    // come before the check.
    window().openSheet("audio");
    frame();
    ASSERT_EQ(impl().openSheet, Sheet::Audio);
    // With the audio sheet up, neither help shortcut may leave a request behind that would replace
    // it.
    pressKey(compat::Key::f1);
    pressKey(compat::Key::slash, true, true);
    EXPECT_EQ(impl().requestedSheet, Sheet::None);
}

TEST_F(MainWindowTest, EscTakesTheOutputsOffTheWindowsScreenOnlyWhenOneCoversIt)
{
    frame();
    pressKey(compat::Key::escape);
    EXPECT_EQ(outputs.cleared, 0);
    outputs.onWindowScreen = true;
    pressKey(compat::Key::escape);
    EXPECT_EQ(outputs.cleared, 1);
}

TEST_F(MainWindowTest, AlertsShowOneAtATimeOldestFirst)
{
    frame();
    window().showAlert("First", "one");
    window().showAlert("Second", "two");
    frame();
    ASSERT_EQ(impl().alerts.size(), 2u);
    // Both alerts are queued, but ImGui's popup stack holds one entry: the second must wait
    // instead of opening on top of the first.
    EXPECT_EQ(GImGui->OpenPopupStack.Size, 1) << "one alert open";
    frame(); // it shows from the frame after it opened
    pressKey(compat::Key::escape);
    ASSERT_EQ(impl().alerts.size(), 1u) << "Esc dismisses only the front alert";
    EXPECT_EQ(impl().alerts.front().title, "Second");
    // The second alert also has to open and show before a key can reach it, so another frame
    // separates the two strokes.
    frame();
    pressKey(compat::Key::enter);
    EXPECT_TRUE(impl().alerts.empty());
}

// An alert takes only Enter and Esc, once it has shown: the other shortcuts act behind it. A show
// handed over waits behind it, and the window says which show waits.
TEST_F(MainWindowTest, BehindAnAlertTheShortcutsActAndAShowHandedOverWaitsInView)
{
    addDemo(nullptr);
    window().showAlert("The stream stopped", "The server closed the connection.");
    frame();
    frame(); // it shows
    pressKey(compat::Key::n, true, false);
    EXPECT_TRUE(mixer.inputs().empty()) << "Ctrl+N cleared the show";
    pressKey(compat::Key::s, true, false);
    // The fixture's window has no project manager by default, so the save adds an alert of its own
    // to the back of the queue. That makes two, which the loop below dismisses one by one.
    ASSERT_EQ(impl().alerts.size(), 2u) << "Ctrl+S asked the absent project manager";
    EXPECT_EQ(impl().alerts.back().message, "Korvo isn't ready yet \u2014 try again in a moment.");

    window().openProject("/tmp/Show.json");
    frame();
    // An attempt to open the show would have failed for want of a project manager and queued a
    // third alert, so a count of two proves that nothing was tried yet.
    EXPECT_EQ(impl().alerts.size(), 2u) << "the show waits behind the alerts";
    EXPECT_TRUE(ImGuiFrame::drewText(*ImGui::GetForegroundDrawList(),
                                     "Waiting to open \u201cShow.json\u201d until no file dialog or alert is open"));
    // Each round draws one frame for the front alert to open and one for it to show, since Enter
    // is not taken before that.
    for (int dismissed = 0; dismissed < 2; ++dismissed) {
        frame();
        frame(); // the front alert shows
        pressKey(compat::Key::enter);
    }
    frame();
    ASSERT_EQ(impl().alerts.size(), 1u) << "opened once no alert was open, and without the project manager said so";
    EXPECT_EQ(impl().alerts.front().message, "Korvo isn't ready yet \u2014 try again in a moment.");
    EXPECT_FALSE(impl().handedOverShow);
    EXPECT_FALSE(ImGuiFrame::drewText(*ImGui::GetForegroundDrawList(), "Waiting to open"));

    // One alert is already waiting from the failed opening, so this makes two. F1 dismisses
    // neither.
    window().showAlert("The stream stopped", "The server closed the connection.");
    pressKey(compat::Key::f1);
    EXPECT_EQ(impl().openSheet, Sheet::Help) << "F1 acts in the frame an alert arrives";
    EXPECT_EQ(impl().alerts.size(), 2u);
}

// With an output over the window's screen the operator sees none of the window: the first Esc
// takes the outputs off and does nothing more, so the alerts and the sheet it covered stay to be
// read. The next stroke is theirs.
TEST_F(MainWindowTest, EscOnAnOutputScreenTakesTheOutputsOffFirstAndLeavesWhatTheyCovered)
{
    struct Case {
        const char* name;
        int alerts;
        bool alertsShown; // else they arrive with the stroke
        bool sheet;
    };
    const Case cases[] = {
        {"an alert arriving with the stroke", 1, false, false},
        {"an alert that has shown", 1, true, false},
        {"three alerts that have shown", 3, true, false},
        {"a sheet", 0, false, true},
        {"an alert over a sheet", 1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.sheet) {
            window().openSheet("help");
            frame();
            ASSERT_EQ(impl().openSheet, Sheet::Help);
        }
        // Shared by both timings: called before the stroke for alerts that have shown, or between
        // key down and the frame for alerts that arrive with it.
        const auto arrive = [&] {
            for (int i = 0; i < c.alerts; ++i)
                window().showAlert("The stream stopped", "The server closed the connection.");
        };
        if (c.alertsShown) {
            arrive();
            frame();
            frame();
        }
        outputs.onWindowScreen = true;
        outputs.cleared = 0;
        ImGuiIO& io = ImGui::GetIO();
        // The key is set by hand instead of through pressKey(), because that helper draws its
        // frame at once and leaves no room for an alert to arrive between the key going down and
        // the frame that handles it.
        io.KeysDown[static_cast<int>(compat::Key::escape)] = true;
        if (!c.alertsShown)
            arrive();
        frame();
        io.KeysDown[static_cast<int>(compat::Key::escape)] = false;
        frame();
        EXPECT_EQ(outputs.cleared, 1) << "the outputs left the window's screen";
        EXPECT_EQ(impl().alerts.size(), static_cast<size_t>(c.alerts)) << "every alert waits to be read";
        EXPECT_EQ(impl().openSheet, c.sheet ? Sheet::Help : Sheet::None);

        frame(); // the front alert shows
        pressKey(compat::Key::escape);
        // Still one: the second stroke went to the alert or the sheet, not to the outputs again.
        // With three alerts the queue reads 3 after the first Esc and 2 after this one.
        EXPECT_EQ(outputs.cleared, 1);
        if (c.alerts > 0) {
            EXPECT_EQ(impl().alerts.size(), static_cast<size_t>(c.alerts - 1)) << "the next stroke is the alert's";
            EXPECT_EQ(impl().openSheet, c.sheet ? Sheet::Help : Sheet::None);
        } else {
            EXPECT_EQ(impl().openSheet, Sheet::None) << "the next stroke is the sheet's";
        }
        // The cases share one window, so each must leave it bare. The case of three alerts still
        // has two queued here, and an alert over a sheet leaves the sheet open, since its second
        // Esc went to the alert.
        impl().alerts.clear();
        frame();
        if (impl().openSheet != Sheet::None)
            pressKey(compat::Key::escape);
        ASSERT_EQ(impl().openSheet, Sheet::None);
    }
}

TEST_F(MainWindowTest, FailedStillCapturesInOneFrameGiveOneAlert)
{
    frame();
    // Stands for two captures failing between frames. The next frame takes the whole count, 2 down
    // to 0, and raises a single alert, so the frame after it finds nothing to report.
    impl().snapshotFailures->fetch_add(2);
    frame();
    ASSERT_EQ(impl().alerts.size(), 1u);
    EXPECT_EQ(impl().alerts.front().title, "Couldn't capture a still");
    EXPECT_EQ(impl().snapshotFailures->load(), 0);
    frame();
    EXPECT_EQ(impl().alerts.size(), 1u);
}

TEST_F(MainWindowTest, AWindowLowerThanItsFixedRegionsKeepsTheStripBelowTheToolbar)
{
    addDemo(nullptr);
    ImGui::GetIO().DisplaySize = ImVec2(1280, 200);
    frame();
    frame();
    // Without this check the loop would pass on an empty map.
    ASSERT_FALSE(impl().tileRects.empty());
    for (const auto& [id, rect] : impl().tileRects)
        EXPECT_GT(rect.Min.y, 67) << "below the toolbar, running past the bottom";
}

TEST_F(MainWindowTest, DraggingATileReordersTheStripWithoutTouchingPreview)
{
    addDemo(nullptr);
    frame();
    frame();
    const Uuid first = mixer.inputAt(1)->id;
    const std::optional<Uuid> preview = mixer.state().preview;
    const ImVec2 start = impl().tileRects.at(first).GetCenter();
    const ImVec2 target = impl().tileRects.at(mixer.inputAt(3)->id).GetCenter();
    // The pointer rests on the tile for a frame before the button goes down, so that the press
    // lands on something already hovered.
    mouse(start, false);
    mouse(start, true);
    // Moves in steps of 20 points with a frame for each, as a real drag would, then goes to the
    // exact target, which the last step may fall short of.
    for (float x = start.x; x <= target.x; x += 20)
        mouse(ImVec2(x, start.y), true);
    mouse(target, true);
    EXPECT_TRUE(impl().stripDragging);
    mouse(target, false);
    frame();
    EXPECT_FALSE(impl().stripDragging);
    EXPECT_EQ(mixer.indexOfInput(first), 2);
    // The demonstration puts its second input on preview and the first tile is the one dragged, so
    // a drag that also counted as a click on that tile would show up here.
    EXPECT_EQ(mixer.state().preview, preview);
}

TEST_F(MainWindowTest, ATileIsRemovedFromItsOwnButtonAfterTheStripIsDrawn)
{
    addDemo(nullptr);
    frame();
    const Uuid second = mixer.inputAt(2)->id;
    // Copied, not referenced: the map entry belongs to a tile that is about to go.
    const ImRect picture = impl().tileRects.at(second);
    // The button sits in the picture's top right corner, and this point is 12 points in from both
    // edges.
    const ImVec2 cross(picture.Max.x - 12, picture.Min.y + 12);
    mouse(cross, false);
    mouse(cross, false);
    mouse(cross, true);
    mouse(cross, false);
    EXPECT_EQ(mixer.indexOfInput(second), -1);
    EXPECT_EQ(mixer.inputs().size(), 5u);
}

// A camera the test makes available or not, with the reason its capture gave.
class ToggledCamera final : public Input {
public:
    ToggledCamera() : Input("Cam A") {}
    InputKind kind() const override { return InputKind::captureDevice; }
    bool isAvailable() override { return available; }
    std::string whyUnavailable() const override { return available ? "" : "The camera can't be opened: busy"; }
    SourceDescriptor descriptor() const override { return {}; }
    // The test flips this without telling the mixer, so the tile can be right only if the window
    // asks the camera again while drawing.
    bool available = true;
};

// Whether any window drew the text in the last frame.
bool someWindowDrew(std::string_view text)
{
    // ImGui keeps windows that are no longer drawn, along with their old draw lists, so inactive
    // ones are passed over. Child windows have lists of their own and are in this array too.
    for (const ImGuiWindow* w : GImGui->Windows) {
        if (w->Active && w->DrawList && ImGuiFrame::drewText(*w->DrawList, text))
            return true;
    }
    return false;
}

TEST_F(MainWindowTest, ACameraThatCannotDeliverSaysSoOnItsTileWithTheReasonOnHover)
{
    auto camera = std::make_shared<ToggledCamera>();
    mixer.addInput(camera);
    frame();
    frame();
    EXPECT_FALSE(someWindowDrew("Unavailable"));

    camera->available = false;
    frame();
    EXPECT_TRUE(someWindowDrew("Unavailable"));
    EXPECT_FALSE(someWindowDrew("The camera can't be opened: busy")) << "only on hover";

    const ImVec2 centre = impl().tileRects.at(camera->id).GetCenter();
    bool tipped = false;
    // A tooltip may come up after a delay, so the pointer is held still for up to 120 frames and
    // the loop ends at the first one that shows the reason.
    for (int i = 0; i < 120 && !tipped; ++i) {
        mouse(centre, false);
        // The name ImGui gives its first tooltip window. It is null until a tooltip has existed,
        // and stays findable after it closes, hence the check on Active.
        const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
        tipped = tip && tip->Active && ImGuiFrame::drewText(*tip->DrawList, "The camera can't be opened: busy");
    }
    EXPECT_TRUE(tipped);
}

TEST_F(MainWindowTest, TheThumbnailHandleSetsTheTileScaleAtItsEnds)
{
    addDemo(nullptr);
    frame();
    // The handle stands left of the strip, 10 to 30 points in; its track spans the tiles' middle.
    const float x = 20;
    float y = impl().tileRects.at(mixer.inputAt(1)->id).GetCenter().y;
    mouse(ImVec2(x, y), false);
    mouse(ImVec2(x, y), true);
    // Far past the end of the track, so the scale must stop at its limit of 1.6. Screen y grows
    // downwards, so minus 400 is up, towards larger tiles.
    mouse(ImVec2(x, y - 400), true);
    mouse(ImVec2(x, y - 400), false);
    EXPECT_DOUBLE_EQ(mixer.state().thumbnailScale, 1.6);
    frame();
    // Read again because the new scale has changed the tiles, and with them the place of the
    // track.
    y = impl().tileRects.at(mixer.inputAt(1)->id).GetCenter().y;
    mouse(ImVec2(x, y), false);
    mouse(ImVec2(x, y), true);
    mouse(ImVec2(x, y + 400), true);
    mouse(ImVec2(x, y + 400), false);
    EXPECT_DOUBLE_EQ(mixer.state().thumbnailScale, 0.7);
}

TEST_F(MainWindowTest, TheDemonstrationIsOneChangeWithItsBusesKeyAndScenes)
{
    addDemo(nullptr);
    // Inputs, buses, key and scenes arrive in one notification, so a listener never sees the set
    // half built.
    EXPECT_EQ(batches, 1);
    const MixerSnapshot& state = mixer.state();
    ASSERT_EQ(mixer.inputs().size(), 6u);
    EXPECT_EQ(mixer.inputAt(6)->name, "Lectern mic");
    EXPECT_EQ(mixer.inputAt(6)->kind(), InputKind::audioDevice);
    EXPECT_EQ(state.preview, mixer.inputAt(2)->id);
    EXPECT_EQ(state.program, mixer.inputAt(1)->id);
    EXPECT_EQ(state.dskInput(1), mixer.inputAt(5)->id);
    ASSERT_EQ(state.scenes.size(), 2u);
    EXPECT_EQ(state.scenes[0].sourceInputKey, mixer.inputAt(1)->id);
    // The second scene names no source input, unlike the first, which holds the program input.
    EXPECT_FALSE(state.scenes[1].sourceInputKey);
    EXPECT_EQ(mixer.inputAt(4)->descriptor().name, "Intro.mp4");
    EXPECT_EQ(mixer.inputAt(4)->descriptor().kind, InputKind::mediaFile);
}

TEST_F(MainWindowTest, DemonstrationCountsFromTheEnvironment)
{
    struct Case {
        const char* value;
        size_t inputs;
    };
    // Results lie between 6 and 64: 3 and -9 rise to 6, and 100 drops to 64. A leading space, a
    // plus sign and trailing letters are tolerated, while text without a number gives 6. So does
    // the last case, although its digits read as 8.
    for (const Case& c : {Case{"3", 6}, Case{" +10", 10}, Case{"100", 64}, Case{"-9", 6}, Case{"12abc", 12},
                          Case{"abc", 6}, Case{"0000000000000008", 6}}) {
        SCOPED_TRACE(c.value);
        // A mixer for each case, since inputs added for one count would add to those of the next.
        MixerState fresh(nullptr);
        ::setenv("KORVO_UI_DEMO_INPUTS", c.value, 1);
        addDemoInputs(fresh);
        ::unsetenv("KORVO_UI_DEMO_INPUTS");
        EXPECT_EQ(fresh.inputs().size(), c.inputs);
        // Inputs beyond the fixed six are named after their position, so a count of 10 ends with
        // "Cam 10".
        if (c.inputs > 6) {
            EXPECT_EQ(fresh.inputAt(static_cast<int>(c.inputs))->name, "Cam " + std::to_string(c.inputs));
        }
        // The fixture's destructor stops the inputs of its own mixer, not of this one.
        fresh.stopAllInputs();
    }
}

TEST_F(MainWindowTest, NewShowResetsEverythingButTheCanvasInOneChange)
{
    addDemo(nullptr);
    mixer.setCanvasMode(CanvasMode::uhd);
    mixer.toggleOutputInput(2, mixer.inputAt(3)->id);
    mixer.setOutputBus(4, OutputBus::preview);
    mixer.setOutputNdiEnabled(1, true);
    mixer.setOutputContentMode(3, OutputContentMode::multiviewer);
    mixer.togglePIP(2);
    // The set-up calls above published changes of their own, which must not count towards the
    // reset.
    batches = 0;

    logic::clearShow(mixer);
    EXPECT_EQ(batches, 1);
    const MixerSnapshot& state = mixer.state();
    EXPECT_TRUE(mixer.inputs().empty());
    EXPECT_TRUE(state.scenes.empty());
    EXPECT_FALSE(state.dskInput(1));
    EXPECT_TRUE(state.outputInputs.empty());
    EXPECT_TRUE(state.outputBuses.empty());
    EXPECT_TRUE(state.outputNdiEnabled.empty());
    EXPECT_TRUE(state.outputOmtEnabled.empty());
    // Unlike the maps above, which end up empty, the content modes keep an entry for each of the
    // five outputs, set back to program. Looking it up with at() fails the test if an entry is
    // gone.
    for (int output = 1; output <= 5; ++output) {
        EXPECT_EQ(state.outputContentModes.at(output), OutputContentMode::program);
        EXPECT_EQ(state.multiviewerConfig(output), MultiviewerConfig{});
    }
    for (const auto& pip : state.pictureInPictures)
        EXPECT_FALSE(pip.isEnabled);
    EXPECT_EQ(state.canvasMode, CanvasMode::uhd) << "the canvas stays";

    batches = 0;
    logic::clearShow(mixer);
    EXPECT_EQ(batches, 1) << "an empty show still resets and publishes once";
}

TEST_F(MainWindowTest, CtrlNClearsTheShowButNotWithAnotherModifier)
{
    addDemo(nullptr);
    frame();
    // Shift makes it a different chord, so the six inputs must survive before the plain one clears
    // them.
    pressKey(compat::Key::n, true, true);
    EXPECT_EQ(mixer.inputs().size(), 6u);
    pressKey(compat::Key::n, true, false);
    EXPECT_TRUE(mixer.inputs().empty());
}

TEST_F(MainWindowTest, OpeningAShowWithoutTheProjectManagerSaysKorvoIsNotReady)
{
    window().openProject("/tmp/Show.json");
    // No frame is needed: with no alert or dialog open the show is tried at once, inside the call.
    ASSERT_EQ(impl().alerts.size(), 1u);
    EXPECT_EQ(impl().alerts.front().message, "Korvo isn't ready yet \u2014 try again in a moment.");
    EXPECT_EQ(impl().currentShowPath, std::nullopt);
}

TEST_F(MainWindowTest, OpeningAShowLoadsItAndAFailureKeepsTheRunningShow)
{
    test::TempDir dir;
    test::writeFile(dir / "Show.json", R"json({"inputs": [{"key": "a", "kind": "ndi", "name": "Stage",
        "ndiSourceName": "HOST (Stage)"}], "programKey": "a"})json");
    // Cut off in the middle of the array, so it cannot be parsed at all.
    test::writeFile(dir / "Damaged.json", R"({"inputs": [)");
    window(true, true).openProject(dir / "Show.json");
    EXPECT_TRUE(impl().alerts.empty());
    ASSERT_EQ(mixer.inputs().size(), 1u);
    EXPECT_EQ(mixer.inputs()[0]->name, "Stage");
    EXPECT_EQ(impl().currentShowPath, dir / "Show.json");

    // A copy of the list as it stands. Its elements are compared as pointers, so a failed load
    // that rebuilt equal inputs would fail the check as well as one that dropped them.
    const auto running = mixer.inputs();
    batches = 0;
    window().openProject(dir / "Damaged.json");
    ASSERT_EQ(impl().alerts.size(), 1u);
    EXPECT_EQ(impl().alerts.front().title, "Couldn't do that");
    EXPECT_EQ(impl().alerts.front().message, "That file doesn't look like a Korvo project.");
    EXPECT_EQ(mixer.inputs(), running);
    // No notification at all: the damaged file must be refused before the mixer is touched, not
    // undone afterwards.
    EXPECT_EQ(batches, 0);
    EXPECT_EQ(impl().currentShowPath, dir / "Show.json");

    frame();
    frame(); // the alert shows
    pressKey(compat::Key::escape);
    pressKey(compat::Key::n, true, false);
    // A new show belongs to no file, so the path of the one loaded before is forgotten.
    EXPECT_EQ(impl().currentShowPath, std::nullopt);
}

} // namespace
} // namespace korvo::ui
