// The record and stream buttons, the timer's preset editor, the ISO dots and the Recording,
// Music and Lower 3rds sheets in a Dear ImGui context without a window: where the centre column
// puts CUT, the split-length stepper, the record button's folder question, and the lists' rows
// whose changes wait until the list has been drawn.

#include "main_window_peer.h"
#include "imgui_frame.h"
#include "recording_backend_stub.h"

#include "core/ui_thread.h"
#include "mixer/listed_sources.h"
#include "mixer/mixer_state.h"
#include "show/countdown_timer.h"
#include "show/lower_thirds_manager.h"
#include "show/music_playlist.h"
#include "streaming/rtmp_stream_manager.h"
#include "support/ffmpeg_command.h"
#include "support/poll_until.h"
#include "support/secret_service_session.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"
#include "ui/logic/layout.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvo::ui {
namespace {

using test::ImGuiFrame;
using FolderAnswer = std::function<void(std::optional<std::filesystem::path>)>;
using FilesAnswer = std::function<void(std::vector<std::filesystem::path>)>;

// Every sheet test builds on this fixture. The window is made on first use from deps, drawn frame
// by frame by the test, and clicked through the mouse position alone. Results are read from the
// recorder stub, the mixer or the window's Impl.
class ShowControlsTest : public testing::Test {
protected:
    ShowControlsTest()
    {
        UiThread::shutdown();
        UiThread::attach();
    }
    ~ShowControlsTest() override
    {
        // The window goes while the mixer it points at still exists. The inputs stop next, and the
        // UI thread is shut down last, when nothing here draws any more.
        window_.reset();
        mixer.stopAllInputs();
        UiThread::shutdown();
    }

    // Builds the window on the first call, so a test that needs music, a timer, a stream or lower
    // thirds must set them in deps before it calls window(), impl() or frame(). After
    // window_.reset() another call would build a second window.
    MainWindow& window()
    {
        if (!window_) {
            deps.mixer = &mixer;
            deps.inputFactory = &factory;
            deps.recording = &recorder;
            deps.fileDialogs = &dialogs;
            window_ = std::make_unique<MainWindow>(deps);
        }
        return *window_;
    }
    MainWindow::Impl& impl() { return MainWindowTestPeer::impl(window()); }
    void frame() { ui.runBare([&] { window().draw(); }); }
    void frames(int count)
    {
        for (int i = 0; i < count; ++i)
            frame();
    }
    // A press and a release where a person would click, two frames each.
    void click(ImVec2 at)
    {
        // The first pass only moves the mouse there, because Dear ImGui works out what is hovered
        // from windows already laid out. The press then lands on a hovered item, and the release
        // completes the click.
        for (const bool down : {false, true, false}) {
            ImGuiFrame::mouse(at, down);
            frames(2);
        }
    }
    // Clicks a control by the name under which the last draw recorded its rectangle. A missing
    // name fails the test, but the assertion returns only from this helper, so the caller runs on.
    void clickControl(const std::string& name)
    {
        frames(3); // a sheet whose content changed settles its size and place first
        const auto found = impl().controlRects.find(name);
        ASSERT_NE(found, impl().controlRects.end()) << name;
        click(found->second.GetCenter());
    }
    // The record button's centre: the centre column is in the middle of the window.
    ImVec2 recordButton() const
    {
        // The same sums as the column test below: the button starts 67 points, one pixel and 16
        // points down, and is 16 points plus its label high. Half of that height gives the centre.
        // In the 1600-wide window x is 800.
        const float s = uiScale();
        const float top = 67 * s + pixel() + 16 * s;
        return ImVec2(ImGui::GetIO().DisplaySize.x / 2, top + (16 * s + font(semibold, 11)->FontSize) / 2);
    }

    // Declared first among the members and so destroyed last, which keeps the ImGui context alive
    // for as long as the window can exist.
    ImGuiFrame ui{ImVec2(1600, 900)};
    MixerState mixer{nullptr};
    test::ListedSources factory;
    test::RecordingBackendStub recorder;
    MainWindow::Deps deps;
    int folderQuestions = 0;
    std::filesystem::path folderAskedAt; // where the last folder question opened
    FolderAnswer folderAnswer;
    // Holds -1 until a files question is asked, then the number of the kind asked for.
    int filesKind = -1;
    FilesAnswer filesAnswer;
    // The folder and files questions, held here until the test answers them.
    struct Dialogs final : IFileDialogs {
        explicit Dialogs(ShowControlsTest& t) : test(t) {}
        void openFile(Kind, PathAnswer) override {}
        void openFiles(Kind kind, PathsAnswer done) override
        {
            test.filesKind = static_cast<int>(kind);
            test.filesAnswer = std::move(done);
        }
        void saveShow(const std::filesystem::path&, SaveAnswer) override {}
        void pickRecordingFolder(const std::filesystem::path& folder, PathAnswer done) override
        {
            ++test.folderQuestions;
            test.folderAskedAt = folder;
            test.folderAnswer = std::move(done);
        }
        // Stays false even while an answer is held back. When the record test sees a second press
        // ask nothing, that cannot come from this flag.
        bool busy() const override { return false; }
        ShowControlsTest& test;
    } dialogs{*this};
    // Declared after all that deps points at in this class, so it is also destroyed before them.
    std::unique_ptr<MainWindow> window_;
};

TEST(MinutesStepperTest, StepsByFiveWithinTheRangeAndStopsAtItsEnds)
{
    ImGuiFrame ui;
    const ImVec2 origin(100, 100);
    // The stepper's buttons are 26 wide with a gap of 4, so the centres lie 13 and 26 + 4 + 13 =
    // 43 to the right of the origin, at x 113 and 143.
    const ImVec2 minus(origin.x + 13, origin.y + 11), plus(origin.x + 26 + 4 + 13, origin.y + 11);
    struct Case {
        int start;
        bool disabled;
        ImVec2 at;
        int expected;
    };
    // A full step from 7 would give 2 and from 178 would give 183, so those two must land on the
    // ends, 5 and 180. Starting at an end, or disabled, the value must not move.
    for (const Case& c : {Case{7, false, minus, 5}, Case{5, false, minus, 5}, Case{178, false, plus, 180},
                          Case{180, false, plus, 180}, Case{30, true, plus, 30}, Case{30, false, plus, 35}}) {
        int minutes = c.start;
        const bool changed = ui.click(c.at, [&] {
            ImGui::SetCursorScreenPos(origin);
            return minutesStepper("##split", minutes, c.disabled);
        });
        EXPECT_EQ(minutes, c.expected) << c.start;
        // The return value reports a changed value, not a click: pressing minus at 5 returns
        // false.
        EXPECT_EQ(changed, c.expected != c.start) << c.start;
    }
}

TEST(PipMixButtonTest, AButtonIsNeverLowerThanItsLabel)
{
    for (const float scale : {1.0f, 2.0f}) {
        ImGuiFrame ui(ImVec2(1280, 720), scale);
        // Read inside the loop, because the font sizes belong to the frame's scale.
        const float label = font(semibold, 10)->FontSize;
        const float title = font(bold, 10)->FontSize;
        // A 20-point row leaves almost nothing under the title: the button takes its label's height.
        EXPECT_GE(logic::pipMixButtonHeight(20 * scale - title - 4 * scale, label, scale), label) << scale;
        // A tall row gives 12 points over the label; a middling one shares it out.
        EXPECT_FLOAT_EQ(logic::pipMixButtonHeight(400 * scale, label, scale), 12 * scale + label) << scale;
        // The row height is worked back from the wanted button, label + 6 points, which lies
        // between the two limits tested above. With a label of 10 at scale 1 the row is 8 * 16 +
        // 28 = 156 and the button must be 16.
        const float shared = 8 * (label + 6 * scale) + 28 * scale;
        EXPECT_FLOAT_EQ(logic::pipMixButtonHeight(shared, label, scale), label + 6 * scale) << scale;
    }
}

TEST(CentreColumnTest, CutSitsBelowTheStreamButtonsStatusAtEveryScale)
{
    for (const float scale : {1.0f, 2.0f}) {
        // The window grows with the scale, so both passes lay out the same 1600 by 900 points.
        ImGuiFrame ui(ImVec2(1600 * scale, 900 * scale), scale);
        MixerState mixer{nullptr};
        test::RecordingBackendStub recorder;
        MainWindow::Deps deps;
        deps.mixer = &mixer;
        deps.recording = &recorder;
        MainWindow window(deps);
        ui.runBare([&] { window.draw(); });
        const float s = uiScale();
        // Both buttons have this height, which depends on the font's real size. That is why the
        // expected positions are computed and not written as constants.
        const float button = 16 * s + font(semibold, 11)->FontSize;
        const float top = 67 * s + pixel() + 16 * s;
        // Record, 3, status, the stream button, 3, its 22-point status block.
        const float cut = top + button + 3 * s + 29 * s + button + 3 * s + 22 * s;
        const MainWindow::Impl& impl = MainWindowTestPeer::impl(window);
        EXPECT_FLOAT_EQ(impl.cutRect.Min.y, cut) << scale;
        // FADE starts 45 points below CUT, and the T-bar another 45 below that.
        EXPECT_FLOAT_EQ(impl.fadeRect.Min.y, cut + 45 * s) << scale;
        EXPECT_FLOAT_EQ(impl.tbarRect.Min.y, cut + 90 * s) << scale;
    }
}

TEST_F(ShowControlsTest, RecordAsksForAFolderOnceAndStartsInTheAnswer)
{
    test::TempDir folder;
    frame();
    click(recordButton());
    EXPECT_EQ(folderQuestions, 1) << "no folder was ever chosen";
    click(recordButton());
    EXPECT_EQ(folderQuestions, 1) << "a press while the chooser is open waits for its answer";
    EXPECT_TRUE(recorder.starts.empty());
    // The answer arrives outside a draw, as the test calls the held callback itself. It must both
    // start the recording and store the folder, since the later press starts without a question.
    folderAnswer(folder.path());
    EXPECT_EQ(recorder.starts, std::vector<std::filesystem::path>{folder.path()});
    frames(2);

    click(recordButton());
    EXPECT_FALSE(recorder.recording) << "a press while recording stops";
    click(recordButton());
    EXPECT_EQ(recorder.starts.size(), 2u) << "the stored folder is used without asking";
    EXPECT_EQ(folderQuestions, 1);
    click(recordButton());

    // This subfolder is never created, so the path stands for a stored folder that has since
    // disappeared.
    recorder.folderPath = folder.path() / "deleted";
    click(recordButton());
    EXPECT_EQ(folderQuestions, 2) << "a stored folder that is gone brings the chooser";
    EXPECT_EQ(folderAskedAt, folder.path() / "deleted") << "asked at the folder in use";
    folderAnswer(std::nullopt);
    EXPECT_EQ(recorder.starts.size(), 2u) << "a cancelled chooser starts nothing";

    click(recordButton());
    EXPECT_EQ(folderQuestions, 3) << "the cancel ended the question";
    // The callback is held by the fixture and outlives the window. Calling it afterwards must
    // neither touch the destroyed window nor reach the recorder, so the count of starts stays at
    // 2.
    window_.reset();
    folderAnswer(folder.path()); // the window is gone: dropped
    EXPECT_EQ(recorder.starts.size(), 2u);
}

TEST_F(ShowControlsTest, TheRecordingSheetsFolderButtonStoresTheAnswer)
{
    test::TempDir folder;
    recorder.folderPath = folder.path() / "in use";
    // The request is only a wish: drawing takes it up and sets openSheet, hence the frames before
    // the check.
    impl().requestedSheet = Sheet::Recording;
    frames(2);
    ASSERT_EQ(impl().openSheet, Sheet::Recording);
    recorder.recording = true; // the folder stays editable during a recording
    frames(2);
    clickControl("choose folder");
    // An empty std::function is false, so this proves the question was asked before the answer is
    // called.
    ASSERT_TRUE(folderAnswer) << "the chooser was asked";
    EXPECT_EQ(folderAskedAt, folder.path() / "in use") << "it opens at the folder in use";
    folderAnswer(folder.path());
    EXPECT_EQ(recorder.folderPath, folder.path());
    EXPECT_TRUE(recorder.starts.empty()) << "choosing a folder starts nothing";
}

TEST_F(ShowControlsTest, TheIsoDotArmsOnlyLiveSources)
{
    mixer.addInput(test::makeCamera("Cam"));
    mixer.addInput(test::makeFakeClip("Clip"));
    const Uuid camera = mixer.inputs()[0]->id, clip = mixer.inputs()[1]->id;
    // Only the camera is listed as able to record on its own. The clip gets no dot for that
    // reason.
    recorder.capable = {camera};
    frames(2);
    const ImVec2 corner(uiScale() * 10, uiScale() * 10);
    // The dot's centre is 10 points in from the picture's lower right corner. The rectangle is
    // looked up again for each click, and at() throws if the tile was never drawn.
    auto dot = [&](const Uuid& id) {
        const ImRect picture = impl().tileRects.at(id);
        return ImVec2(picture.Max.x - corner.x, picture.Max.y - corner.y);
    };
    click(dot(camera));
    EXPECT_TRUE(recorder.isIsoArmed(camera));
    EXPECT_NE(mixer.state().preview, camera) << "the dot takes the click, not the picture";
    click(dot(camera));
    EXPECT_FALSE(recorder.isIsoArmed(camera));
    // The same corner of a tile without a dot belongs to the picture, so this click selects the
    // clip for preview.
    click(dot(clip));
    EXPECT_TRUE(recorder.armed.empty()) << "a media file has no dot";
    EXPECT_EQ(mixer.state().preview, clip);
}

TEST_F(ShowControlsTest, ADismissedPresetEditorKeepsTheOldLength)
{
    CountdownTimer timer(nullptr);
    deps.timer = &timer;
    const int before = timer.presetMinutes(2);
    frame();
    // The dismissed pass has to come first: it compares with the length read before the loop, and
    // the second pass overwrites that length with 7.
    for (const bool done : {false, true}) {
        // The editor is opened through its state instead of a click on a preset. All four values
        // are set again in each pass, so both start with the same unsaved 7 minutes.
        impl().presetEditorOpening = true;
        impl().presetEditorIndex = 2;
        impl().presetEditorMinutes = 7;
        impl().presetEditorAnchor = ImVec2(200, 200);
        frames(2);
        ASSERT_EQ(GImGui->OpenPopupStack.Size, 1);
        const ImGuiWindow* editor = GImGui->OpenPopupStack.back().Window;
        const float s = uiScale();
        if (done)
            click(ImVec2(editor->Pos.x + editor->Size.x - 12 * s - 28 * s, editor->Pos.y + editor->Size.y - 12 * s - 12 * s));
        else
            click(ImVec2(1500, 880)); // outside: dismissed
        frame();
        EXPECT_EQ(GImGui->OpenPopupStack.Size, 0);
        EXPECT_EQ(timer.presetMinutes(2), done ? 7 : before) << done;
    }
}

class MusicSheetTest : public ShowControlsTest {
protected:
    void SetUp() override
    {
        // Has to precede window(), which builds the window from deps as they are at that moment.
        deps.music = &music;
        window().openSheet("music");
        frames(3);
    }
    // Three playable tones, made by one ffmpeg run.
    void addTones()
    {
        // One sine input feeds all three output files, so each is a five-second tone. The playlist
        // needs files that really decode before it can play them.
        std::vector<std::string> arguments = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=5"};
        for (const char* name : {"A", "B", "C"})
            arguments.push_back((dir / (std::string(name) + ".wav")).string());
        std::string error;
        ASSERT_TRUE(test::runFfmpeg(arguments, &error)) << error;
        for (const char* name : {"A", "B", "C"})
            music.addTrack(dir / (std::string(name) + ".wav"));
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> shown;
        for (const MusicPlaylist::Track& track : music.tracks())
            shown.push_back(track.displayName);
        return shown;
    }
    // Gives an empty id when no track has that name.
    Uuid idOf(const char* name) const
    {
        for (const MusicPlaylist::Track& track : music.tracks())
            if (track.displayName == name)
                return track.id;
        return {};
    }

    test::TempDir dir;
    MusicPlaylist music{nullptr, nullptr};
};

TEST_F(MusicSheetTest, RowChangesWaitForTheListAndThePlayingTracksButtonPauses)
{
    addTones();
    // Mode 1 gives each row its own play and pick buttons; the end of this test switches to mode
    // 0, where they are gone.
    music.setMode(1);
    music.play(idOf("B"));
    ASSERT_TRUE(music.playing());
    frames(2);
    // The numbers in control names are row positions counted from 0, so row 1 is B here. After a
    // move or a removal the same name addresses a different track.
    clickControl("play 1");
    EXPECT_FALSE(music.playing()) << "the playing current track's button pauses";
    EXPECT_EQ(music.current(), idOf("B"));
    clickControl("play 1");
    EXPECT_TRUE(music.playing()) << "then plays it from the start";

    // Disabled arrows still have a recorded rectangle, so these clicks do land on them and must
    // change nothing.
    clickControl("up 0");
    clickControl("down 2");
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "B", "C"})) << "the ends' arrows are disabled";
    clickControl("up 1");
    EXPECT_EQ(names(), (std::vector<std::string>{"B", "A", "C"}));

    // B moved up to row 0 in the step before, so this removes the track that is playing. Playback
    // and the current track must both end with it.
    clickControl("remove 0");
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "C"})) << "the playing track went after the list";
    EXPECT_FALSE(music.playing());
    EXPECT_FALSE(music.current());
    // Row buttons queue their change while the list is being drawn, so that the list is not
    // altered under the loop. The queue has to be empty again once the frame is over.
    EXPECT_TRUE(impl().deferredActions.empty());

    clickControl("pick 1");
    EXPECT_EQ(music.selection(), idOf("C"));
    music.setMode(0);
    frames(2);
    // The names from the earlier mode must be gone as well, so the rectangles describe what is
    // drawn now and not what once was.
    EXPECT_FALSE(impl().controlRects.count("play 0")) << "a playlist has no per-track play";
    EXPECT_FALSE(impl().controlRects.count("pick 0"));
}

TEST_F(MusicSheetTest, AddTrackAppendsEveryChosenFileInOrder)
{
    impl().addMusicTracks();
    EXPECT_EQ(filesKind, 4) << "audio files";
    // Neither file exists. Both are still listed, in the order given and named without their
    // extension.
    filesAnswer({dir / "D.mp3", dir / "E.flac"});
    EXPECT_EQ(names(), (std::vector<std::string>{"D", "E"}));
    impl().addMusicTracks();
    filesAnswer({}); // cancelled
    EXPECT_EQ(music.tracks().size(), 2u);
}

class LowerThirdsSheetTest : public ShowControlsTest {
protected:
    void SetUp() override
    {
        // The clips need the mixer before they are added, and both go to PIP 1 so that they
        // compete for the same slot.
        clips.setMixer(&mixer);
        ASSERT_TRUE(clips.addClip(test::makeFakeClip("One"), 1));
        ASSERT_TRUE(clips.addClip(test::makeFakeClip("Two"), 1));
        deps.lowerThirds = &clips;
        window().openSheet("lowerthirds");
        frames(3);
    }
    Uuid clipId(size_t index) const { return clips.clips()[index].id; }

    LowerThirdsManager clips;
};

TEST_F(LowerThirdsSheetTest, OnlyTheSlotsSourceIsOnAirAndRowsAddressClipsByNumber)
{
    const Uuid one = clipId(0), two = clipId(1);
    clickControl("play 1");
    EXPECT_TRUE(logic::clipOnAir(mixer.state(), two, 1));
    EXPECT_FALSE(logic::clipOnAir(mixer.state(), one, 1)) << "two clips on PIP 1: only its source is lit";
    EXPECT_FALSE(logic::clipOnAir(mixer.state(), two, 6));

    // Row 1 is the clip on air, so removing it has to clear the slot and take its input out of the
    // mixer too.
    clickControl("remove 1");
    ASSERT_EQ(clips.clips().size(), 1u) << "removed after the list was drawn";
    EXPECT_FALSE(logic::clipOnAir(mixer.state(), two, 1)) << "and taken off its slot";
    EXPECT_EQ(mixer.state().findInput(two), nullptr);

    clickControl("play 0");
    EXPECT_TRUE(logic::clipOnAir(mixer.state(), one, 1));
    clickControl("stop 0");
    // Slots are numbered from 1 but stored from 0, so PIP 1 is element 0.
    EXPECT_FALSE(mixer.state().pictureInPictures[0].isEnabled);
}

TEST_F(LowerThirdsSheetTest, AClipThatDoesNotOpenAlertsWithItsPathAndTheOthersAreAdded)
{
    // The factory opens only the files listed here. The broken one is left out, in the middle of
    // the choice, to show that a failure does not stop the files after it.
    factory.mediaFiles = {"/clips/intro.mov", "/clips/outro.mov"};
    impl().addLowerThirdClips();
    EXPECT_EQ(filesKind, 1) << "video files";
    filesAnswer({"/clips/intro.mov", "/clips/broken.mov", "/clips/outro.mov"});
    // Two clips from SetUp and the two that opened, so the new ones are at 2 and 3.
    ASSERT_EQ(clips.clips().size(), 4u);
    EXPECT_EQ(clips.clips()[2].input->name, "intro");
    EXPECT_EQ(clips.clips()[3].input->name, "outro");
    EXPECT_EQ(clips.clips()[3].pip, 1);
    ASSERT_EQ(impl().alerts.size(), 1u);
    EXPECT_EQ(impl().alerts.front().title, "Can't open that video");
    EXPECT_EQ(impl().alerts.front().message, "/clips/broken.mov");
}

TEST_F(LowerThirdsSheetTest, OnlyTheRowsInSightAreDrawn)
{
    for (int i = 0; i < 200; ++i)
        clips.addClip(std::make_shared<test::FakeInput>("Clip " + std::to_string(i), InputKind::mediaFile, test::Sound::none, true), 2);
    frames(3);
    EXPECT_TRUE(impl().controlRects.count("play 0"));
    EXPECT_FALSE(impl().controlRects.count("play 150"));
    // With every row drawn, the play buttons alone would make 202 entries. The limit of 60 leaves
    // room for about twenty rows of three controls.
    EXPECT_LT(impl().controlRects.size(), 3u * 20);
}

class StreamSheetTest : public ShowControlsTest {
protected:
    // Frames, with the UI thread's posted work between them, until the condition holds.
    bool framesUntil(const std::function<bool()>& condition)
    {
        return test::pollUntil(
            [&] {
                UiThread::runPending();
                if (window_)
                    frame();
                return condition();
            },
            std::chrono::seconds(30));
    }
    // Returns as soon as the click is handled, before the keyring has answered. Callers wait with
    // framesUntil, or leave the answer pending on purpose.
    void save(const std::string& key)
    {
        impl().streamKeyEdit = key;
        clickControl("save");
        EXPECT_TRUE(impl().streamKeyEdit.empty()) << "the typed key is not kept";
    }

    // A fixture member, so that it captures the log from before the test body until its last
    // checks.
    test::StderrCapture logged;
    test::SecretServiceSession keyring;
};

TEST_F(StreamSheetTest, TheKeyNoticeFollowsTheKeyringsAnswerAndStartNeedsAValidUrl)
{
    ASSERT_TRUE(keyring.running()) << keyring.error();
    RtmpStreamManager stream({.keyTarget = "Korvo/RTMP-ui-test"});
    // Not an RTMP address: the sheet shows it as it is, but START must refuse it further down.
    stream.setUrl("http://127.0.0.1/live");
    deps.stream = &stream;
    impl().requestedSheet = Sheet::Stream;
    frames(3);
    ASSERT_EQ(impl().openSheet, Sheet::Stream);
    EXPECT_EQ(impl().streamUrlEdit, "http://127.0.0.1/live");

    const std::string key = "live_8f3k2j9x";
    save(key);
    ASSERT_TRUE(framesUntil([&] { return !impl().streamNotice.empty(); }));
    EXPECT_EQ(impl().streamNotice, "Stream key saved.");
    EXPECT_FALSE(impl().streamNoticeFailed);
    EXPECT_EQ(impl().streamKeyMasked, stream.maskedStreamKey());
    // The masked form still ends in the key's last four characters, so the user can tell which key
    // is stored.
    EXPECT_NE(impl().streamKeyMasked.find("2j9x"), std::string::npos);

    // Longer than the keyring takes: refused, and the stored key stays.
    const std::string masked = impl().streamKeyMasked;
    save(std::string(3000, 'k'));
    ASSERT_TRUE(framesUntil([&] { return impl().streamNoticeFailed; }));
    EXPECT_NE(impl().streamNotice, "Stream key saved.");
    EXPECT_FALSE(impl().streamNotice.empty()) << "it says why";
    // A refused save must leave the mask of the first key in place.
    EXPECT_EQ(impl().streamKeyMasked, masked);

    // A rejected URL keeps START disabled; a valid one lets it start, and the button then stops.
    ASSERT_TRUE(framesUntil([&] { return !stream.unavailableReason().starts_with("Korvo is still"); }));
    // If some other reason still rules out streaming on this machine, the start and stop steps are
    // skipped and the test goes on with the key.
    if (stream.unavailableReason().empty()) {
        clickControl("start");
        EXPECT_EQ(stream.state(), StreamStatusKind::idle);
        stream.setUrl("rtmp://127.0.0.1:9/live");
        clickControl("start");
        EXPECT_NE(stream.state(), StreamStatusKind::idle);
        // Nothing listens there: once it is waiting to retry, the sheet's text (and so the
        // button's place) holds still for a second.
        ASSERT_TRUE(framesUntil([&] { return stream.state() == StreamStatusKind::reconnecting; }));
        // The button keeps the name "start" whatever it reads, so the same click now stops the
        // stream.
        clickControl("start");
        EXPECT_EQ(stream.state(), StreamStatusKind::idle) << "busy, the button reads STOP";
    }

    clickControl("forget");
    ASSERT_TRUE(framesUntil([&] { return impl().streamNotice == "Stream key removed."; }));
    EXPECT_TRUE(impl().streamKeyMasked.empty());

    // The window goes before the keyring answers: the answer is dropped.
    save("live_late_answer");
    window_.reset();
    // Only posted work runs now, without frames. The key still reaches the stream manager, which
    // outlives the window, while the window's part of the answer is discarded.
    EXPECT_TRUE(framesUntil([&] { return stream.hasStreamKey(); }));
    EXPECT_EQ(logged.count(key), 0) << "the key is in no log line";
    EXPECT_EQ(logged.count("live_late_answer"), 0);
}

} // namespace
} // namespace korvo::ui
