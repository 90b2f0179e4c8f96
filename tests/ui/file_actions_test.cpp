// Show files and media files through the window, with dialogs that answer frames later: the
// dialog actions and their shortcuts, files dropped on the window, and the toolbar.

#include "held_dialogs.h"
#include "imgui_frame.h"
#include "item_probe.h"
#include "main_window_peer.h"

#include "core/paths.h"
#include "mixer/listed_sources.h"
#include "mixer/mixer_state.h"
#include "project/project_manager.h"
#include "support/poll_until.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"
#include "ui/imgui_compat.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace korvo::ui {
namespace {

using test::HeldDialogs;
using test::ImGuiFrame;
namespace fs = std::filesystem;

// Each test gets a fresh window wired to a real mixer and project manager, while file opening and
// dialogs go through test doubles. A test asks for something, draws frames, answers the held
// dialog, draws again, then reads the mixer, the recorded requests and the window's alerts.
class FileActionsTest : public testing::Test {
protected:
    // The files hold a single "x", so no test depends on decoding real media. The listed sources
    // record what was asked of them and refuse by name.
    FileActionsTest()
    {
        // Counting the mixer's change notices lets a test tell several inputs added as one change
        // from several changes.
        changes = mixer.changed.subscribe([this](unsigned) { ++batches; });
        // The set has names for video, stills and plain text; together with the folder below it
        // covers what a drop must tell apart.
        for (const char* name : {"clip.mov", "logo.png", "notes.txt", "still.jpg", "broken.mov", "loop.mp4", "b.mov"})
            test::writeFile(dir / name, "x");
        fs::create_directory(dir / "folder");
        // These two exist on disk but give no input. The attempt is still recorded in
        // sources.opened, so a refused file can be told from one that was never tried.
        sources.refused = {"broken.mov", "b.mov"};
        makeWindow();
    }
    // The window goes first, as it was given pointers to the mixer, sources, projects and dialogs.
    // Only then are the inputs stopped.
    ~FileActionsTest() override
    {
        window.reset();
        mixer.stopAllInputs();
    }

    // Also called in mid-test to start over with no alerts, show path or open sheet. Callers reset
    // the old window first: the assignment builds the new one before it destroys the old, so two
    // would otherwise exist at once over the same mixer and dialogs.
    void makeWindow()
    {
        MainWindow::Deps deps;
        deps.mixer = &mixer;
        deps.inputFactory = &sources;
        deps.projects = &projects;
        deps.fileDialogs = &dialogs;
        window = std::make_unique<MainWindow>(deps);
    }
    // Looked up on each call instead of kept, because some tests replace the window and a kept
    // reference would then dangle.
    MainWindow::Impl& impl() { return MainWindowTestPeer::impl(*window); }
    void frame() { ui.runBare([&] { window->draw(); }); }
    void frames(int count)
    {
        for (int i = 0; i < count; ++i)
            frame();
    }

    // The callback draws the whole window while the key goes through, so a shortcut has already
    // acted when this returns and tests check its effect without another frame.
    void pressKey(compat::Key key, bool ctrl, bool shift)
    {
        ImGuiFrame::pressKey(key, [&] { frame(); }, ctrl, shift);
    }

    // Names come in the mixer's own order, so comparing the whole list checks order and count as
    // well as names.
    std::vector<std::string> stripNames() const
    {
        std::vector<std::string> names;
        for (const auto& input : mixer.inputs())
            names.push_back(input->name);
        return names;
    }
    // Oldest first: new alerts are added at the back and the window shows the front one.
    std::vector<std::string> alertMessages()
    {
        std::vector<std::string> messages;
        for (const Alert& alert : impl().alerts)
            messages.push_back(alert.message);
        return messages;
    }

    // A show of one camera, which the project manager without an input factory opens as a
    // placeholder of that name.
    void writeShow(const char* file, const char* camera)
    {
        // The doubled braces are fmt's escape for literal ones, and {0} is filled in twice. With
        // "Friday cam" the input is named "Friday cam" and its NDI source "HOST (Friday cam)", so
        // the camera's name in the strip or in a saved file tells which show it came from.
        test::writeFile(dir / file, fmt::format(R"json({{"inputs": [{{"key": "a", "kind": "ndi", "name": "{0}",
            "ndiSourceName": "HOST ({0})"}}], "programKey": "a"}})json", camera));
    }

    // The operator reads each alert and presses Enter, and the frames go on.
    void dismissAlerts()
    {
        // Ten rounds at most, so an alert that never closes fails the test instead of hanging it.
        for (int i = 0; i < 10 && !impl().alerts.empty(); ++i) {
            frames(2); // the front alert shows
            pressKey(compat::Key::enter, false, false);
        }
        // A failed ASSERT returns from this helper alone; the calling test carries on with the
        // failure recorded.
        ASSERT_TRUE(impl().alerts.empty());
        // A show that was waiting for the alerts gets its chance to open in these frames, so
        // callers can check the strip straight away.
        frames(2);
    }

    // What the window said in its last frame about a show handed over that waits.
    static bool waitingNoticeShown(const std::string& file)
    {
        // The text is looked for in the foreground draw list, which holds what the latest frame
        // drew. A frame must therefore be drawn after a change before this is asked.
        return ImGuiFrame::drewText(*ImGui::GetForegroundDrawList(),
                                    "Waiting to open \u201c" + file + "\u201d until no file dialog or alert is open");
    }

    // Members are built in this order and destroyed in reverse: the folder outlives everything
    // that uses its files, the ImGui frame exists before the window, the mixer before the project
    // manager that takes it, and the window comes last.
    test::TempDir dir;
    ImGuiFrame ui{ImVec2(1600, 900)};
    MixerState mixer{nullptr};
    test::ListedSources sources;
    ProjectManager projects{mixer, nullptr};
    HeldDialogs dialogs;
    std::unique_ptr<MainWindow> window;
    // Number of change notices from the mixer so far; tests compare it with an earlier reading,
    // not with zero.
    int batches = 0;
    // What subscribe returned for the counter above.
    uint64_t changes = 0;
};

// The table runs each action through the same steps: one input named "cam", the request, some
// frames with the dialog open, the answer, one more frame, then a check of everything the answer
// may have touched.
TEST_F(FileActionsTest, MediaDialogActionsActOnTheAnswerFramesLaterAndCheckTheirTargetAgain)
{
    // One action, the answer it gets, and the whole outcome expected, including the parts that
    // must stay untouched.
    struct Case {
        const char* name;
        std::function<void(MainWindow::Impl&, const Uuid& tile)> act;
        IFileDialogs::Kind asked;
        std::optional<const char*> answer; // none: cancelled
        // Removes the target between the question and the answer, when an id taken at the start no
        // longer names an input.
        bool removeTileMeanwhile;
        // Attempts seen by the source factory, refused ones included, with "media" or "still" for
        // the way the file was opened.
        std::vector<std::string> opened;
        std::vector<std::string> strip;
        std::vector<std::string> alerts;
        const char* backgroundLoop;
    };
    // All four actions share one signature so they fit the table; replace is the one that uses the
    // tile's id.
    const auto addVideo = [](MainWindow::Impl& w, const Uuid&) { w.addVideoFromDialog(); };
    const auto addImage = [](MainWindow::Impl& w, const Uuid&) { w.addImageFromDialog(); };
    const auto replace = [](MainWindow::Impl& w, const Uuid& tile) { w.replaceSourceFromFile(tile); };
    const auto loop = [](MainWindow::Impl& w, const Uuid&) { w.setBackgroundLoopFromFile(); };
    // The first two rows show that the action decides how a file opens, not its extension:
    // still.jpg through Add video is recorded as "media still.jpg". In the row whose tile went,
    // opened is empty as well, so the missing tile must be noticed before the file is opened.
    const Case cases[] = {
        {"a jpg through Add video opens as media", addVideo, IFileDialogs::Kind::video, "still.jpg", false,
         {"media still.jpg"}, {"cam", "still.jpg"}, {}, ""},
        {"a mov through Add image opens as a still", addImage, IFileDialogs::Kind::images, "clip.mov", false,
         {"still clip.mov"}, {"cam", "clip.mov"}, {}, ""},
        {"a cancelled dialog changes nothing", addVideo, IFileDialogs::Kind::video, std::nullopt, false, {}, {"cam"}, {}, ""},
        {"a file giving no input alerts", addVideo, IFileDialogs::Kind::video, "broken.mov", false,
         {"media broken.mov"}, {"cam"}, {"Couldn't open \u201c" "broken.mov\u201d."}, ""},
        {"replacing by an image keeps the tile's place", replace, IFileDialogs::Kind::videosAndImages, "logo.png",
         false, {"still logo.png"}, {"logo.png"}, {}, ""},
        {"a replace whose tile went meanwhile changes nothing", replace, IFileDialogs::Kind::videosAndImages,
         "clip.mov", true, {}, {}, {}, ""},
        {"the background loop", loop, IFileDialogs::Kind::video, "loop.mp4", false, {"media loop.mp4"}, {"cam"}, {},
         "loop.mp4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows share the fixture, so each starts by taking down the window and emptying the mixer;
        // otherwise alerts or inputs of the row before would show up in its results.
        window.reset();
        mixer.stopAllInputs();
        // A copy of the list, because removing inputs while walking the mixer's own list would
        // change it underfoot.
        const std::vector<std::shared_ptr<Input>> left = mixer.inputs();
        for (const auto& input : left)
            mixer.removeInput(input->id);
        // The loop is held apart from the inputs, so removing those does not clear it, and the
        // rows that expect no loop would see the last one.
        mixer.setBackgroundLoop(nullptr);
        sources.opened.clear();
        dialogs.asked.clear();
        makeWindow();
        mixer.addInput(std::make_shared<test::FakeInput>("cam", InputKind::captureDevice, test::Sound::none, false));
        const Uuid tile = mixer.inputs().front()->id;

        c.act(impl(), tile);
        frames(3); // nothing happens while the dialog is open
        ASSERT_EQ(dialogs.asked.size(), 1u);
        EXPECT_EQ(dialogs.asked[0].what, "open");
        EXPECT_EQ(dialogs.asked[0].kind, c.asked);
        EXPECT_EQ(stripNames(), std::vector<std::string>{"cam"});
        // The dialog is still open at this point, so the removal falls between request and answer.
        if (c.removeTileMeanwhile)
            mixer.removeInput(tile);
        // No answer stands for a cancelled dialog; otherwise the name becomes a full path in the
        // test folder.
        dialogs.answer(c.answer ? std::optional<fs::path>(dir / *c.answer) : std::nullopt);
        frame();
        EXPECT_EQ(sources.opened, c.opened);
        EXPECT_EQ(stripNames(), c.strip);
        EXPECT_EQ(alertMessages(), c.alerts);
        const auto& background = mixer.state().backgroundLoop;
        // No loop compares as an empty name, which is what the rows without one expect.
        EXPECT_EQ(background ? background->name : std::string(), c.backgroundLoop);
    }
}

// Follows one show through four saves. The window remembers the path after the first answer, and
// that path decides whether a later Ctrl+S has to ask.
TEST_F(FileActionsTest, SaveAsksOnceThenSavesSilentlyAndSaveAsAlwaysAsks)
{
    // A new window has no show path, so even plain Ctrl+S must ask, and it suggests a bare file
    // name without a folder.
    pressKey(compat::Key::s, true, false);
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.asked[0].what, "save");
    EXPECT_EQ(dialogs.asked[0].suggestion, fs::path("Korvo Show.json"));
    frames(2);
    dialogs.answerSave(SaveShowChoice{dir / "show.json", false});
    frame();
    EXPECT_TRUE(fs::exists(dir / "show.json"));
    // The answer sets both the path and the media choice, which later saves reuse.
    EXPECT_EQ(impl().currentShowPath, dir / "show.json");
    EXPECT_FALSE(impl().includeMediaChoice);

    // Ctrl+S again writes the same file without asking.
    fs::remove(dir / "show.json");
    // The file was just deleted, so its return proves that this key press wrote it, and the count
    // still at one proves it did not ask.
    pressKey(compat::Key::s, true, false);
    EXPECT_EQ(dialogs.asked.size(), 1u);
    EXPECT_TRUE(fs::exists(dir / "show.json"));

    // Ctrl+Shift+S asks with the current file and does not also save silently.
    fs::remove(dir / "show.json");
    pressKey(compat::Key::s, true, true);
    ASSERT_EQ(dialogs.asked.size(), 2u);
    EXPECT_EQ(dialogs.asked[1].suggestion, dir / "show.json");
    // With the file deleted beforehand, a silent save by the same key press would show up here as
    // a file that came back.
    EXPECT_FALSE(fs::exists(dir / "show.json"));

    // A save that fails alerts the project's error and Save keeps the old file.
    dialogs.answerSave(SaveShowChoice{dir / "notes.txt" / "inside.json", true});
    frame();
    // The path leads through notes.txt, which is a file and not a folder, so the write has to
    // fail.
    ASSERT_EQ(impl().alerts.size(), 1u);
    EXPECT_EQ(impl().alerts.front().title, "Couldn't do that");
    EXPECT_FALSE(impl().alerts.front().message.empty());
    EXPECT_EQ(impl().currentShowPath, dir / "show.json");
    EXPECT_TRUE(impl().includeMediaChoice); // the answer counts even when the write fails
}

// The project manager here has no input factory, so a colour card cannot be written and is
// left out of the file: the save succeeds, and says what it left out, once.
TEST_F(FileActionsTest, ASaveThatLeftSomethingOutShowsItsWarningsOnce)
{
    // Two cards make two warnings, which must arrive as two lines of a single alert and not as two
    // alerts.
    mixer.addInput(sources.createColorCard(0x102030, "Card"));
    mixer.addInput(sources.createColorCard(0x405060, "Other card"));
    // Saves directly, without a dialog: the subject is what follows a save that partly succeeded.
    impl().saveProjectTo(dir / "show.json", false);
    frames(3);
    EXPECT_TRUE(fs::exists(dir / "show.json"));
    EXPECT_EQ(impl().currentShowPath, dir / "show.json");
    ASSERT_EQ(impl().alerts.size(), 1u);
    EXPECT_EQ(impl().alerts.front().title, "Saved, but not everything");
    EXPECT_EQ(alertMessages(),
              std::vector<std::string>{"Couldn't save the snapshot \"Card\"\nCouldn't save the snapshot \"Other card\""});

    // Once cleared, the warnings must not be raised again by later frames.
    impl().alerts.clear();
    frames(2);
    EXPECT_TRUE(impl().alerts.empty());
}

// Every card left out is a warning: the alert shows what fits the window and the count of the
// rest, its OK button in reach; the log has them all.
TEST_F(FileActionsTest, ASaveWithManyWarningsShowsAScreenfulAndTheCountOfTheRest)
{
    constexpr int cards = 120;
    // Names are searched for together with their quotes, so a match belongs to exactly one card.
    const auto cardName = [](int n) { return fmt::format("Card {:03}", n); };
    for (int n = 1; n <= cards; ++n)
        mixer.addInput(sources.createColorCard(0x102030, cardName(n)));
    // The second pass is the tighter one: with less height the alert must show fewer lines and
    // still keep its button on the display.
    for (const ImVec2 display : {ImVec2(1600, 900), ImVec2(800, 500)}) {
        SCOPED_TRACE(display.y);
        ImGui::GetIO().DisplaySize = display;
        std::string logged;
        {
            // The capture covers just the save, and its text is read before it ends with the
            // block.
            test::StderrCapture capture;
            impl().saveProjectTo(dir / "show.json", false);
            logged = capture.text();
        }
        for (int n = 1; n <= cards; ++n)
            EXPECT_NE(logged.find("Couldn't save the snapshot \"" + cardName(n) + "\""), std::string::npos) << n;

        // Until the alert has taken its content's size.
        ImGuiWindow* alert = nullptr;
        ImVec2 size;
        ASSERT_TRUE(test::pollUntil([&] {
            // The size counts as settled when two frames in a row give the same non-zero value,
            // since ImGui fits a window to its content over several frames. A closed window is
            // kept by ImGui but is not Active; it counts as size zero, so the alert of the first
            // pass cannot pass for the new one.
            const ImVec2 last = size;
            frame();
            alert = test::windowNamed("##alert");
            size = alert && alert->Active ? alert->Size : ImVec2();
            return size.x > 0 && size.x == last.x && size.y == last.y;
        }));
        EXPECT_GE(alert->Pos.y, 0);
        EXPECT_LE(alert->Pos.y + alert->Size.y, display.y);
        // Each name found in the alert's own draw list adds one, so shown is the number of cards
        // actually listed there.
        int shown = 0;
        for (int n = 1; n <= cards; ++n)
            shown += ImGuiFrame::drewText(*alert->DrawList, "\"" + cardName(n) + "\"");
        // The exact number depends on the display, so it is bounded here and then used for the
        // remainder: with 30 names shown, the text must be "…and 90 more."
        EXPECT_GT(shown, 1);
        EXPECT_LT(shown, cards);
        const std::string rest = fmt::format("\u2026and {} more.", cards - shown);
        EXPECT_TRUE(ImGuiFrame::drewText(*alert->DrawList, rest)) << rest;

        // A horizontal line through the button row, measured up from the alert's lower edge: with
        // that edge at 850 the row is at 817.
        const float row = alert->Pos.y + alert->Size.y - 16 - 17;
        // The probe looks for the button by its id between the two ends of the row. Each position
        // needs a frame drawn, because ImGui works out what is under the mouse while drawing.
        const std::optional<ImVec2> ok = test::locateItem(
            test::idOf(alert->ID, "OK"), ImVec2(alert->Pos.x, row), ImVec2(alert->Pos.x + alert->Size.x, row),
            [&](ImVec2 at) {
                ImGuiFrame::mouse(at, false);
                frame();
            });
        ASSERT_TRUE(ok) << "the OK button is in the window";
        // Press and release must fall in different frames for ImGui to see a click; the first
        // frame of the poll below sees the release.
        ImGuiFrame::mouse(*ok, true);
        frame();
        ImGuiFrame::mouse(*ok, false);
        EXPECT_TRUE(test::pollUntil([&] {
            frame();
            return impl().alerts.empty();
        })) << "the alert took the click";
    }
}

TEST_F(FileActionsTest, OpeningAShowSetsItsPathAndADamagedShowKeepsTheOldOne)
{
    // The good file is an empty show written by the project manager itself; the damaged one breaks
    // off inside its list of inputs.
    ASSERT_TRUE(projects.save(dir / "good.json", false).ok);
    test::writeFile(dir / "damaged.json", "{\"inputs\": [");

    pressKey(compat::Key::o, true, false);
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.asked[0].kind, IFileDialogs::Kind::show);
    dialogs.answer(dir / "good.json");
    frame();
    EXPECT_EQ(impl().currentShowPath, dir / "good.json");
    EXPECT_TRUE(impl().alerts.empty());

    pressKey(compat::Key::o, true, false);
    dialogs.answer(dir / "damaged.json");
    frame();
    ASSERT_EQ(impl().alerts.size(), 1u);
    EXPECT_EQ(impl().currentShowPath, dir / "good.json");
    // Remembering the damaged text and deleting the good file shows where the next Ctrl+S writes:
    // good.json must come back and damaged.json must stay as it was.
    const std::string damaged = *readFileText(dir / "damaged.json");
    fs::remove(dir / "good.json");
    impl().alerts.clear();
    pressKey(compat::Key::s, true, false);
    EXPECT_TRUE(fs::exists(dir / "good.json"));
    EXPECT_EQ(*readFileText(dir / "damaged.json"), damaged);
}

// A show handed over by a second start while the desktop's chooser, a question or an alert waits
// for the operator opens only once none is open, and meanwhile the window says which show waits: a
// save asked for one show would otherwise write whichever show was loaded behind its chooser, and
// an alert may tell of the show it would replace.
TEST_F(FileActionsTest, WhileAChooserOrAnAlertIsOpenTheShowStaysAndAShowHandedOverWaitsInView)
{
    const auto pushAlert = [&] { window->showAlert("The stream stopped", "The server closed the connection."); };
    // ask puts something in front of the operator and answer takes it away again; the handover of
    // the second show happens between the two.
    struct Case {
        const char* name;
        std::function<void()> ask;
        std::function<void()> answer;
    };
    const Case cases[] = {
        {"the save's chooser, answered with the show's own file",
         [&] { pressKey(compat::Key::s, true, true); },
         [&] { dialogs.answerSave(SaveShowChoice{dir / "Friday.json", false}); }},
        {"Add video's chooser, cancelled", [&] { impl().addVideoFromDialog(); }, [&] { dialogs.answer(std::nullopt); }},
        {"the recording folder question, cancelled",
         [&] { ASSERT_TRUE(window->askRecordingFolder(dir.path(), [](auto) {})); },
         [&] { dialogs.answer(std::nullopt); }},
        {"an alert, read", pushAlert, [&] { dismissAlerts(); }},
        {"Add video's chooser under an alert",
         [&] {
             // Two obstacles at once. Answering the chooser removes one of them, so this row
             // checks in the middle of its answer that the show still waits for the alert.
             impl().addVideoFromDialog();
             pushAlert();
         },
         [&] {
             dialogs.answer(std::nullopt);
             frames(3);
             EXPECT_EQ(stripNames(), std::vector<std::string>{"Friday cam"}) << "the show waits for the alert";
             EXPECT_TRUE(waitingNoticeShown("Monday.json"));
             dismissAlerts();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written again in each round, because the first row saves over Friday.json and later
        // rounds should not depend on what it left.
        writeShow("Friday.json", "Friday cam");
        writeShow("Monday.json", "Monday cam");
        // With nothing open the show loads inside this call; the strip is checked before any frame
        // is drawn.
        window->openProject(dir / "Friday.json");
        ASSERT_EQ(stripNames(), std::vector<std::string>{"Friday cam"});
        frame();
        EXPECT_FALSE(waitingNoticeShown("Friday.json")) << "nothing held it";
        c.ask();
        frames(2);

        window->openProject(dir / "Monday.json");
        frames(3);
        EXPECT_EQ(stripNames(), std::vector<std::string>{"Friday cam"}) << "the show stays while the operator is asked";
        EXPECT_TRUE(waitingNoticeShown("Monday.json")) << "the window says which show waits";

        c.answer();
        frame();
        // Friday.json is read after Monday has opened. Had Monday loaded before the save was
        // answered, its camera would be in this file.
        const std::string saved = *readFileText(dir / "Friday.json");
        EXPECT_EQ(saved.find("Monday cam"), std::string::npos) << "the save wrote the show it was asked for: " << saved;
        EXPECT_EQ(stripNames(), std::vector<std::string>{"Monday cam"}) << "the show handed over opened";
        EXPECT_EQ(impl().currentShowPath, dir / "Monday.json");
        EXPECT_TRUE(impl().alerts.empty());
        EXPECT_FALSE(dialogs.busy());
        // Monday may have opened during the frame before, so one more is drawn before the notice
        // is expected to be gone.
        frame();
        EXPECT_FALSE(waitingNoticeShown("Monday.json"));
    }
}

// A second show handed over while one waits takes its place, in the window's notice too; the first
// never opens.
TEST_F(FileActionsTest, ALaterShowHandedOverTakesThePlaceOfOneWaiting)
{
    writeShow("Friday.json", "Friday cam");
    writeShow("Monday.json", "Monday cam");
    writeShow("Tuesday.json", "Tuesday cam");
    // Opens at once, as no dialog is open yet; the chooser asked for next is what holds back the
    // other two.
    window->openProject(dir / "Friday.json");
    impl().addVideoFromDialog();
    window->openProject(dir / "Monday.json");
    frames(2);
    EXPECT_TRUE(waitingNoticeShown("Monday.json"));
    window->openProject(dir / "Tuesday.json");
    frames(2);
    EXPECT_TRUE(waitingNoticeShown("Tuesday.json"));
    EXPECT_FALSE(waitingNoticeShown("Monday.json"));
    // Cancelling the chooser frees the way for whatever waits, and a single show may be waiting:
    // Tuesday opens, and Monday's camera never reaches the strip.
    dialogs.answer(std::nullopt);
    frames(2);
    EXPECT_EQ(stripNames(), std::vector<std::string>{"Tuesday cam"});
    EXPECT_EQ(impl().currentShowPath, dir / "Tuesday.json");
    EXPECT_TRUE(impl().alerts.empty());
}

// The operator's own choice stands over a show handed over while it waited: an open from Ctrl+O's
// chooser, or a new show, drops the show handed over and says so, and it never comes back. A
// cancelled chooser, or the show handed over chosen itself, leaves it to open.
TEST_F(FileActionsTest, TheOperatorsOpenOrNewShowDropsAShowHandedOverMeanwhileAndSaysSo)
{
    const std::string droppedTitle = "\u201cMonday.json\u201d wasn't opened";
    // The strip and the dropped message go together: either the operator's choice stands and an
    // alert names what was dropped, or the show handed over opens and no such alert comes.
    struct Case {
        const char* name;
        bool behindAnAlert; // else Ctrl+O's chooser is open when the show is handed over
        std::function<void()> operatorActs;
        std::vector<std::string> strip;
        const char* dropped; // the alert's message, or none
    };
    // In every row Monday is the show handed over. Choosing Tuesday gives "Tuesday cam" and a
    // message; choosing Monday or cancelling gives "Monday cam" and none; a new show leaves the
    // strip empty.
    const Case cases[] = {
        {"Ctrl+O's chooser: Tuesday chosen", false, [&] { dialogs.answer(dir / "Tuesday.json"); }, {"Tuesday cam"},
         "It was waiting to open when you opened \u201cTuesday.json\u201d."},
        {"Ctrl+O's chooser: the show handed over chosen", false, [&] { dialogs.answer(dir / "Monday.json"); },
         {"Monday cam"}, nullptr},
        {"Ctrl+O's chooser: cancelled", false, [&] { dialogs.answer(std::nullopt); }, {"Monday cam"}, nullptr},
        {"behind an alert: Ctrl+O, Tuesday chosen", true,
         [&] {
             pressKey(compat::Key::o, true, false);
             // In a lambda a failed ASSERT leaves just the lambda, so the checks after it still
             // run.
             ASSERT_TRUE(dialogs.busy());
             dialogs.answer(dir / "Tuesday.json");
         },
         {"Tuesday cam"}, "It was waiting to open when you opened \u201cTuesday.json\u201d."},
        {"behind an alert: Ctrl+N", true, [&] { pressKey(compat::Key::n, true, false); }, {},
         "It was waiting to open when you started a new show."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeShow("Friday.json", "Friday cam");
        writeShow("Monday.json", "Monday cam");
        writeShow("Tuesday.json", "Tuesday cam");
        window->openProject(dir / "Friday.json");
        ASSERT_EQ(stripNames(), std::vector<std::string>{"Friday cam"});
        // Something must be open before Monday is handed over, or it would load immediately and
        // there would be nothing to drop.
        if (c.behindAnAlert)
            window->showAlert("The stream stopped", "The server closed the connection.");
        else
            pressKey(compat::Key::o, true, false);
        frames(2);
        window->openProject(dir / "Monday.json");
        frames(2);
        ASSERT_TRUE(waitingNoticeShown("Monday.json"));

        c.operatorActs();
        frames(3);
        EXPECT_EQ(stripNames(), c.strip);
        if (c.dropped) {
            // The alert about the stream may still be unread in front, so the notice about the
            // dropped show is looked for at the back.
            ASSERT_FALSE(impl().alerts.empty());
            EXPECT_EQ(impl().alerts.back().title, droppedTitle);
            EXPECT_EQ(impl().alerts.back().message, c.dropped);
        } else {
            for (const Alert& alert : impl().alerts)
                EXPECT_NE(alert.title, droppedTitle);
        }
        // With the alerts read nothing is in the way any more. A show that was hidden but not
        // really dropped would open now and change the strip.
        dismissAlerts();
        frames(3);
        EXPECT_EQ(stripNames(), c.strip) << "and so it stays";
        EXPECT_FALSE(waitingNoticeShown("Monday.json"));
        EXPECT_FALSE(dialogs.busy());
    }
}

// A Save As that fails keeps its show: its alert shows while a show handed over meanwhile waits,
// the window says which, and the operator saves again behind the alert. The show handed over
// opens once the save is made and the alert read.
TEST_F(FileActionsTest, AFailedSaveAsKeepsItsShowWhileAShowHandedOverWaitsAndItCanBeSavedAgain)
{
    writeShow("Friday.json", "Friday cam");
    writeShow("Monday.json", "Monday cam");
    window->openProject(dir / "Friday.json");
    pressKey(compat::Key::s, true, true);
    ASSERT_TRUE(dialogs.busy());
    // Handed over while the Save dialog is open, so Monday waits from here until the end of the
    // test, first for the dialog and then for the alert.
    window->openProject(dir / "Monday.json");
    dialogs.answerSave(SaveShowChoice{dir / "notes.txt" / "Friday.json", true}); // a file where a folder must be
    frames(3);
    ASSERT_EQ(impl().alerts.size(), 1u) << "the save failed";
    EXPECT_EQ(impl().alerts.front().title, "Couldn't do that");
    // The failed save ended the dialog but raised an alert, and that alert now keeps Friday
    // loaded; without it the unsaved show would have been replaced.
    EXPECT_EQ(stripNames(), std::vector<std::string>{"Friday cam"}) << "the show that could not be saved stays";
    EXPECT_TRUE(waitingNoticeShown("Monday.json"));

    pressKey(compat::Key::s, true, true);
    ASSERT_TRUE(dialogs.busy()) << "Save As asks again behind the alert";
    dialogs.answerSave(SaveShowChoice{dir / "Friday again.json", true});
    frames(2);
    // A missing file turns into empty text, so a failed save shows as a failed check instead of
    // dereferencing an empty optional.
    const std::string saved = readFileText(dir / "Friday again.json").value_or("");
    EXPECT_NE(saved.find("Friday cam"), std::string::npos) << saved;
    EXPECT_EQ(stripNames(), std::vector<std::string>{"Friday cam"}) << "the alert is still unread";

    // The alert was the last thing in the way; the frames drawn at the end of this call let Monday
    // open.
    dismissAlerts();
    EXPECT_EQ(stripNames(), std::vector<std::string>{"Monday cam"});
    EXPECT_EQ(impl().currentShowPath, dir / "Monday.json");
}

// A save in place asks nothing, so it saves behind any dialog or alert, but not behind its own Save
// dialog, which is the save waiting for the operator's word on where to write. What a dialog holds
// back says why; behind an alert alone every shortcut acts, also in the frame the alert arrives.
TEST_F(FileActionsTest, BehindADialogOrAnAlertEachFileShortcutActsOrSaysWhy)
{
    // What is open when the key is pressed. The two alert states differ by frames: alertShown has
    // been drawn already, while alertArriving is raised just before the key with no frame between.
    enum class Open { addVideo, saveDialog, alertArriving, alertShown };
    struct Case {
        const char* name;
        Open open;
        // When false the path is cleared, so the show has nowhere to be written and plain Ctrl+S
        // would have to ask.
        bool showFile; // the show has its file
        compat::Key key;
        bool shift;
        bool written;  // the show's file was saved in place
        bool asked;    // a dialog was asked for
        bool cleared;  // a new show
        const char* says; // the alert, or none
    };
    const char* anotherDialog = "The show wasn't saved: another file dialog is open. Close it, then save again.";
    const char* itsSaveDialog =
        "The show wasn't saved: its Save dialog is open. Choose the file there, or cancel it and save again.";
    using K = compat::Key;
    // Behind Add video the outcome turns on whether the action needs a dialog or replaces the
    // show. Ctrl+S with a known file needs neither and writes; the same key without a file needs a
    // dialog, cannot have one, and says so.
    const Case cases[] = {
        {"Ctrl+S in place behind Add video", Open::addVideo, true, K::s, false, true, false, false, nullptr},
        {"Ctrl+S of a new show behind Add video", Open::addVideo, false, K::s, false, false, false, false, anotherDialog},
        {"Ctrl+Shift+S behind Add video", Open::addVideo, true, K::s, true, false, false, false, anotherDialog},
        {"Ctrl+O behind Add video", Open::addVideo, true, K::o, false, false, false, false,
         "No show was opened: a file dialog is open. Close it, then open the show again."},
        {"Ctrl+N behind Add video", Open::addVideo, true, K::n, false, false, false, false,
         "The show wasn't cleared: a file dialog is open. Close it, then start the new show again."},
        {"Ctrl+S behind its own Save dialog", Open::saveDialog, true, K::s, false, false, false, false, itsSaveDialog},
        {"Ctrl+Shift+S behind its own Save dialog", Open::saveDialog, true, K::s, true, false, false, false,
         itsSaveDialog},
        {"Ctrl+S as an alert arrives", Open::alertArriving, true, K::s, false, true, false, false, nullptr},
        {"Ctrl+S behind an alert", Open::alertShown, true, K::s, false, true, false, false, nullptr},
        {"Ctrl+Shift+S behind an alert", Open::alertShown, true, K::s, true, false, true, false, nullptr},
        {"Ctrl+O behind an alert", Open::alertShown, true, K::o, false, false, true, false, nullptr},
        {"Ctrl+N behind an alert", Open::alertShown, true, K::n, false, false, false, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.reset();
        makeWindow();
        writeShow("Friday.json", "Friday cam");
        // The file is written by hand here, and a save by the project manager puts its own text in
        // its place, so any difference from this copy later means that a save took place.
        const std::string written = *readFileText(dir / "Friday.json");
        window->openProject(dir / "Friday.json");
        ASSERT_EQ(stripNames(), std::vector<std::string>{"Friday cam"});
        if (!c.showFile)
            impl().currentShowPath.reset();
        // Forgets the requests of earlier rows, which outlive the window because the dialogs
        // belong to the fixture.
        dialogs.asked.clear();
        if (c.open == Open::addVideo)
            impl().addVideoFromDialog();
        else if (c.open == Open::saveDialog)
            pressKey(compat::Key::s, true, true);
        else if (c.open == Open::alertShown)
            window->showAlert("The stream stopped", "The server closed the connection.");
        frames(2);
        // Both counts are taken after the setup, so its own dialog or alert is not credited to the
        // key. For Ctrl+Shift+S behind an alert, requests go from 0 to 1 while alerts stay at 1.
        const size_t asked = dialogs.asked.size();
        const size_t alerts = impl().alerts.size();

        // Raised after the alerts were counted, which is why one more is allowed for in the check
        // below.
        if (c.open == Open::alertArriving)
            window->showAlert("The stream stopped", "The server closed the connection.");
        pressKey(c.key, true, c.shift);
        const std::string file = *readFileText(dir / "Friday.json");
        EXPECT_EQ(file != written, c.written) << file;
        if (c.written) {
            EXPECT_NE(file.find("Friday cam"), std::string::npos) << file;
        }
        EXPECT_EQ(dialogs.asked.size(), asked + (c.asked ? 1 : 0));
        EXPECT_EQ(stripNames().empty(), c.cleared);
        // With an alert arriving and no message expected, the total may grow by exactly this one.
        const size_t arrived = c.open == Open::alertArriving ? 1 : 0;
        if (c.says) {
            ASSERT_EQ(impl().alerts.size(), alerts + arrived + 1);
            EXPECT_EQ(impl().alerts.back().title, "Couldn't do that");
            EXPECT_EQ(impl().alerts.back().message, c.says);
        } else {
            EXPECT_EQ(impl().alerts.size(), alerts + arrived) << "it acted without a word";
        }
        // Closes whatever is still open so the next row can start with no dialog. Save dialogs and
        // choosers take different answers, and the last request tells which one is open.
        if (dialogs.busy() && dialogs.asked.back().what == "save")
            dialogs.answerSave(std::nullopt);
        else if (dialogs.busy())
            dialogs.answer(std::nullopt);
    }
}

// Help opens behind the desktop's chooser as behind an alert.
TEST_F(FileActionsTest, HelpOpensBehindAChooser)
{
    impl().addVideoFromDialog();
    frames(2);
    pressKey(compat::Key::f1, false, false);
    EXPECT_EQ(impl().openSheet, Sheet::Help);
    // Opening the sheet must not close or answer the chooser.
    EXPECT_TRUE(dialogs.busy());
}

// SAVE on the toolbar stays in reach while the desktop's chooser is open; a save it cannot ask
// for says so in the window.
TEST_F(FileActionsTest, ASaveThatCannotAskBecauseAnotherChooserIsOpenSaysSo)
{
    impl().addVideoFromDialog();
    frame();
    // Goes through the toolbar's own handler by the button's name, a different way in from Ctrl+S
    // that must give the same refusal.
    impl().onToolbarButton("SAVE");
    frame();
    ASSERT_EQ(impl().alerts.size(), 1u) << "the save says why it did not start";
    EXPECT_EQ(impl().alerts.front().title, "Couldn't do that");
    EXPECT_EQ(impl().alerts.front().message,
              "The show wasn't saved: another file dialog is open. Close it, then save again.");
    EXPECT_EQ(dialogs.asked.size(), 1u) << "the save asked nothing";
    EXPECT_TRUE(dialogs.busy()) << "Add video's chooser stays open";

    dialogs.answer(std::nullopt);
    impl().alerts.clear();
    // The same button, with the chooser cancelled, asks within the call: the refusal before it
    // left nothing behind that blocks a save.
    impl().onToolbarButton("SAVE");
    ASSERT_EQ(dialogs.asked.size(), 2u);
    EXPECT_EQ(dialogs.asked[1].what, "save");
    EXPECT_TRUE(impl().alerts.empty());
}

// Two separate reasons to ignore a shortcut are tried in turn: an open sheet, then a text field
// that has the keyboard.
TEST_F(FileActionsTest, FileShortcutsWaitForNoSheetAndNoTextInput)
{
    window->openSheet("audio");
    frame();
    ASSERT_EQ(impl().openSheet, Sheet::Audio);
    pressKey(compat::Key::s, true, false);
    pressKey(compat::Key::o, true, false);
    EXPECT_TRUE(dialogs.asked.empty());

    // The sheet has to be closed first, or it would be the reason for ignoring the key in the
    // second half.
    pressKey(compat::Key::escape, false, false);
    ASSERT_EQ(impl().openSheet, Sheet::None);
    // A text field has the keyboard: the shortcut is typing, not a command.
    char text[16] = "";
    // A small window of its own stands in for any text field. Focus is requested while needed and
    // not in the frame under test.
    const auto field = [&](bool focus) {
        ImGui::Begin("##typing");
        if (focus)
            ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##field", text, sizeof text);
        ImGui::End();
    };
    // ImGui gives the focus in a later frame than the one that asks for it, so a few are allowed.
    for (int i = 0; i < 3 && !compat::textFieldHasKeyboard(); ++i)
        ui.runBare([&] { field(true); });
    ASSERT_TRUE(compat::textFieldHasKeyboard());
    // The keys are set by hand and handleShortcuts is called directly, so that the frame contains
    // the text field; the fixture's pressKey would draw the window without it.
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = true;
    io.KeysDown[static_cast<int>(compat::Key::s)] = true;
    ui.runBare([&] {
        impl().handleShortcuts();
        field(false);
    });
    // The keys are let go so that they do not stay down in the ImGui state.
    io.KeysDown[static_cast<int>(compat::Key::s)] = false;
    io.KeyCtrl = false;
    EXPECT_TRUE(dialogs.asked.empty());
}

// The dialogs outlive the window, so a chooser can be answered when the window that asked is
// already destroyed. The answer must then neither open the file nor touch the input it was meant
// to replace.
TEST_F(FileActionsTest, AnAnswerAfterTheWindowIsGoneRunsNothing)
{
    mixer.addInput(std::make_shared<test::FakeInput>("cam", InputKind::captureDevice, test::Sound::none, false));
    impl().replaceSourceFromFile(mixer.inputs().front()->id);
    window.reset();
    dialogs.answer(dir / "clip.mov");
    EXPECT_TRUE(sources.opened.empty());
    EXPECT_EQ(stripNames(), std::vector<std::string>{"cam"});
}

TEST_F(FileActionsTest, DropsAddExistingAbsoluteFilesInOrderAsOneChange)
{
    // Of the eleven entries four reach the source factory: clip.mov, broken.mov, logo.png and
    // b.mov. The empty entry, the relative path, the folder, both URLs, the text file and the
    // missing file are passed over without an alert. The first and last good files lie among
    // refused ones, so order is checked across the gaps.
    window->dropFiles({(dir / "clip.mov").string(), "", "clip.mov", (dir / "folder").string(),
                       "http://example.com/clip.mov", "file://" + (dir / "clip.mov").string(),
                       (dir / "notes.txt").string(), (dir / "missing.mov").string(), (dir / "broken.mov").string(),
                       (dir / "logo.png").string(), (dir / "b.mov").string()});
    // Read after dropFiles and before the frame, so the count also shows that the inputs are added
    // when the window draws, not inside dropFiles.
    const int before = batches;
    frame();
    EXPECT_EQ(stripNames(), (std::vector<std::string>{"clip.mov", "logo.png"}));
    // Two inputs but one notice: adding them one by one would raise the count by two.
    EXPECT_EQ(batches, before + 1);
    EXPECT_EQ(sources.opened,
              (std::vector<std::string>{"media clip.mov", "media broken.mov", "still logo.png", "media b.mov"}));
    EXPECT_EQ(alertMessages(), (std::vector<std::string>{"Couldn't open \u201c" "broken.mov\u201d.",
                                                         "Couldn't open \u201c" "b.mov\u201d."}));
    frame();
    EXPECT_EQ(batches, before + 1); // taken once
}

TEST_F(FileActionsTest, TheDropOutlineFollowsTheHover)
{
    // Draws a frame, then looks for the foreground list with vertices in what ImGui would render.
    // Anything drawn in front counts, including the notice of a waiting show, so this works
    // because no show waits in this test.
    auto outlineDrawn = [&] {
        frame();
        const ImDrawData* data = ImGui::GetDrawData();
        for (int i = 0; i < data->CmdListsCount; ++i) {
            if (data->CmdLists[i] == ImGui::GetForegroundDrawList() && data->CmdLists[i]->VtxBuffer.Size > 0)
                return true;
        }
        return false;
    };
    EXPECT_FALSE(outlineDrawn());
    window->setDragHover(true);
    // The hover is a state that lasts until it is set to false, not an event for one frame.
    EXPECT_TRUE(outlineDrawn());
    window->setDragHover(false);
    EXPECT_FALSE(outlineDrawn());
}

} // namespace
} // namespace korvo::ui
