// The window's own file browser, shown where no desktop chooser answers: it lists a folder off
// the UI thread with the kind's filter, saves under a bare name with ".json", asks before
// replacing, and keeps one dialog at a time.

#include "imgui_frame.h"
#include "main_window_peer.h"
#include "screened_outputs.h"

#include "core/paths.h"
#include "core/ui_thread.h"
#include "mixer/mixer_state.h"
#include "project/project_manager.h"
#include "support/poll_until.h"
#include "support/temp_dir.h"
#include "ui/imgui_compat.h"
#include "ui/system_file_dialogs.h"

#include <gtest/gtest.h>

namespace korvo::ui {
namespace {

using test::ImGuiFrame;
namespace fs = std::filesystem;

class FileBrowserTest : public testing::Test {
protected:
    FileBrowserTest()
    {
        UiThread::shutdown();
        UiThread::attach();
        EXPECT_TRUE(projects.save(dir / "old.json", false).ok);
        for (const char* name : {"B.JSON", "notes.txt", ".hidden.json"})
            test::writeFile(dir / name, "{}");
        fs::create_directory(dir / "sub");
        MainWindow::Deps deps;
        deps.mixer = &mixer;
        deps.projects = &projects;
        deps.fileDialogs = &dialogs;
        deps.outputControl = &outputs;
        window = std::make_unique<MainWindow>(deps);
    }
    ~FileBrowserTest() override
    {
        window.reset();
        UiThread::shutdown();
    }
    MainWindow::Impl& impl() { return MainWindowTestPeer::impl(*window); }
    FileBrowser& browser() { return dialogs.browser(); }
    void frame()
    {
        UiThread::runPending();
        ui.runBare([&] { window->draw(); });
    }
    void frames(int count)
    {
        for (int i = 0; i < count; ++i)
            frame();
    }
    bool listed()
    {
        return test::pollUntil([&] {
            frame();
            return !browser().listing();
        });
    }
    void pressKey(compat::Key key, bool ctrl, bool shift)
    {
        ImGuiFrame::pressKey(key, [&] { frame(); }, ctrl, shift);
    }

    test::TempDir dir;
    ImGuiFrame ui{ImVec2(1280, 720)};
    MixerState mixer{nullptr};
    ProjectManager projects{mixer, nullptr};
    SystemFileDialogs dialogs{"", false};
    test::ScreenedOutputs outputs;
    std::unique_ptr<MainWindow> window;
};

TEST_F(FileBrowserTest, SavingAddsJsonToABareNameAndAsksBeforeReplacing)
{
    impl().currentShowPath = dir / "old.json";
    pressKey(compat::Key::s, true, true);
    ASSERT_TRUE(browser().isOpen());
    ASSERT_TRUE(listed());
    EXPECT_EQ(browser().folder(), dir.path());
    EXPECT_NE(ImGui::FindWindowByName("##fileBrowser"), nullptr);

    browser().setName("tonight");
    browser().setInclude(false);
    browser().accept();
    frames(2);
    EXPECT_FALSE(browser().isOpen());
    EXPECT_TRUE(fs::exists(dir / "tonight.json"));
    EXPECT_EQ(impl().currentShowPath, dir / "tonight.json");
    EXPECT_FALSE(impl().includeMediaChoice);

    // The same name again: nothing is written until the operator says to replace it.
    pressKey(compat::Key::s, true, true);
    ASSERT_TRUE(listed());
    fs::remove(dir / "old.json");
    browser().setName("B.JSON");
    browser().accept();
    frames(2);
    EXPECT_TRUE(browser().askingReplace());
    EXPECT_EQ(readFileText(dir / "B.JSON").value_or(""), "{}");
    browser().confirmReplace();
    frames(2);
    EXPECT_FALSE(browser().isOpen());
    EXPECT_NE(readFileText(dir / "B.JSON").value_or("{}"), "{}");
    EXPECT_EQ(impl().currentShowPath, dir / "B.JSON");
    EXPECT_TRUE(impl().includeMediaChoice) << "the include box is ticked each time the dialog opens";

    // A name with a dot of its own gets ".json" too, or RECALL's filter would hide the show.
    pressKey(compat::Key::s, true, true);
    ASSERT_TRUE(listed());
    browser().setName("Gala 2.0");
    browser().accept();
    ASSERT_TRUE(test::pollUntil([&] {
        frame();
        return !dialogs.busy();
    }));
    EXPECT_TRUE(fs::exists(dir / "Gala 2.0.json"));
    EXPECT_EQ(impl().currentShowPath, dir / "Gala 2.0.json");
}

TEST_F(FileBrowserTest, OpeningListsFoldersAndShowsWithCaseIgnoredAndOneDialogAtATime)
{
    pressKey(compat::Key::o, true, false);
    ASSERT_TRUE(browser().isOpen());
    browser().enter(dir.path());
    ASSERT_TRUE(listed());
    EXPECT_EQ(browser().shownCount(), 3u); // sub/, B.JSON, old.json: no text file, nothing hidden
    EXPECT_FALSE(browser().select("notes.txt", false));

    impl().saveProject(true); // a second dialog while one is open is dropped, and the save says so
    EXPECT_TRUE(dialogs.busy());
    ASSERT_EQ(impl().alerts.size(), 1u);
    EXPECT_EQ(impl().alerts.front().message,
              "The show wasn't saved: another file dialog is open. Close it, then save again.");
    frames(2);
    pressKey(compat::Key::enter, false, false);
    ASSERT_TRUE(impl().alerts.empty());
    EXPECT_TRUE(browser().isOpen());

    ASSERT_TRUE(browser().select("old.json", false));
    browser().accept();
    frames(2);
    EXPECT_FALSE(dialogs.busy());
    EXPECT_EQ(impl().currentShowPath, dir / "old.json");
    EXPECT_TRUE(impl().alerts.empty());

    // Cancelled by Esc: nothing changes.
    pressKey(compat::Key::o, true, false);
    ASSERT_TRUE(browser().isOpen());
    frames(2);
    pressKey(compat::Key::escape, false, false);
    frames(2);
    EXPECT_FALSE(browser().isOpen());
    EXPECT_EQ(impl().currentShowPath, dir / "old.json");
}

// Esc dismisses the alert standing over the browser or its question, and only that: taken by the
// browser too, it would cancel the save in the same stroke.
TEST_F(FileBrowserTest, EscOverAnAlertDismissesOnlyTheAlert)
{
    impl().currentShowPath = dir / "old.json";
    for (const bool question : {false, true}) {
        SCOPED_TRACE(question ? "over the question" : "over the browser");
        pressKey(compat::Key::s, true, true);
        ASSERT_TRUE(browser().isOpen());
        ASSERT_TRUE(listed());
        if (question) {
            browser().setName("old");
            browser().accept();
            ASSERT_TRUE(browser().askingReplace());
        }
        impl().pushAlert("The stream stopped", "The server closed the connection.");
        frames(2);
        pressKey(compat::Key::escape, false, false);
        EXPECT_TRUE(impl().alerts.empty());
        EXPECT_TRUE(browser().isOpen());
        EXPECT_EQ(browser().askingReplace(), question);

        // The next Esc is the dialog's own.
        pressKey(compat::Key::escape, false, false);
        EXPECT_FALSE(browser().askingReplace());
        EXPECT_EQ(browser().isOpen(), question);
        browser().cancel();
        frames(2);
        ASSERT_FALSE(dialogs.busy());
    }
}

// F1 opens Help while the browser asks, in its place at the window's top: the browser, and its
// question, open again over the sheet, and the save is made when the operator says so.
TEST_F(FileBrowserTest, ASheetOpenedInItsPlaceLeavesTheBrowserAndItsQuestionAsking)
{
    impl().currentShowPath = dir / "old.json";
    for (const bool question : {false, true}) {
        SCOPED_TRACE(question ? "the question asking" : "the browser asking");
        test::writeFile(dir / "old.json", "{}");
        pressKey(compat::Key::s, true, true);
        ASSERT_TRUE(listed());
        browser().setName("old");
        if (question) {
            browser().accept();
            ASSERT_TRUE(browser().askingReplace());
        }
        frames(2);
        pressKey(compat::Key::f1, false, false);
        frames(3);
        EXPECT_EQ(impl().openSheet, Sheet::Help);
        ASSERT_TRUE(browser().isOpen());
        EXPECT_EQ(browser().askingReplace(), question);
        EXPECT_TRUE(ImGui::FindWindowByName(question ? "##replaceFile" : "##fileBrowser")->Active) << "it shows";

        if (!question)
            browser().accept();
        browser().confirmReplace();
        frames(2);
        EXPECT_FALSE(dialogs.busy());
        EXPECT_NE(readFileText(dir / "old.json").value_or("{}"), "{}") << "saved";
        pressKey(compat::Key::escape, false, false);
        ASSERT_EQ(impl().openSheet, Sheet::None);
    }
}

// With an output over the window's screen, Esc takes the outputs off and leaves the save the
// operator could not see asking: the browser, its question, and an alert over the question. The
// next Esc is theirs.
TEST_F(FileBrowserTest, EscOnAnOutputScreenLeavesTheBrowserAndItsQuestionAsking)
{
    impl().currentShowPath = dir / "old.json";
    enum class Over { browser, question, alertOverQuestion };
    for (const Over over : {Over::browser, Over::question, Over::alertOverQuestion}) {
        SCOPED_TRACE(over == Over::browser ? "the browser" : over == Over::question ? "its question" : "an alert over it");
        const std::string kept = readFileText(dir / "old.json").value_or("");
        pressKey(compat::Key::s, true, true);
        ASSERT_TRUE(listed());
        if (over != Over::browser) {
            browser().setName("old");
            browser().accept();
            ASSERT_TRUE(browser().askingReplace());
        }
        if (over == Over::alertOverQuestion)
            impl().pushAlert("The stream stopped", "The server closed the connection.");
        frames(2);
        outputs.onWindowScreen = true;
        outputs.cleared = 0;
        pressKey(compat::Key::escape, false, false);
        EXPECT_EQ(outputs.cleared, 1);
        EXPECT_TRUE(browser().isOpen());
        EXPECT_EQ(browser().askingReplace(), over != Over::browser);
        EXPECT_EQ(impl().alerts.size(), over == Over::alertOverQuestion ? 1u : 0u);

        // The next stroke is the alert's, else the question's, else the browser's.
        pressKey(compat::Key::escape, false, false);
        EXPECT_TRUE(impl().alerts.empty());
        EXPECT_EQ(browser().askingReplace(), over == Over::alertOverQuestion);
        EXPECT_EQ(browser().isOpen(), over != Over::browser);
        browser().cancel();
        frames(2);
        ASSERT_FALSE(dialogs.busy());
        EXPECT_EQ(readFileText(dir / "old.json").value_or(""), kept) << "nothing was saved";
    }
}

TEST_F(FileBrowserTest, AnAnswerAfterTheWindowIsGoneRunsNothing)
{
    pressKey(compat::Key::o, true, false);
    browser().enter(dir.path());
    ASSERT_TRUE(listed());
    ASSERT_TRUE(browser().select("old.json", false));
    browser().accept();
    window.reset();
    UiThread::runPending();
    EXPECT_FALSE(dialogs.busy());
}

TEST_F(FileBrowserTest, TheRecordingFolderQuestionOpensAtTheFolderInUseWhenItIsThere)
{
    for (const fs::path& folder : {dir / "sub", dir / "gone"}) {
        dialogs.pickRecordingFolder(folder, [](std::optional<fs::path>) {});
        frames(2);
        ASSERT_TRUE(browser().isOpen());
        EXPECT_EQ(browser().folder(), folder == dir / "sub" ? folder : fs::current_path()) << folder;
        browser().cancel();
        frames(2);
    }
}

TEST(OwnFileDialogsTest, AnAnswerAfterTheDialogsAreGoneRunsNothing)
{
    UiThread::shutdown();
    UiThread::attach();
    ImGuiFrame ui;
    bool answered = false;
    {
        SystemFileDialogs dialogs("", false);
        dialogs.openFile(IFileDialogs::Kind::video, [&](std::optional<fs::path>) { answered = true; });
        dialogs.browser().cancel();
    }
    UiThread::runPending();
    EXPECT_FALSE(answered);
    UiThread::shutdown();
}

} // namespace
} // namespace korvo::ui
