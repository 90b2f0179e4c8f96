// Saving a show over an existing file while the window's alerts come and go, in the real window
// under a private Xvfb, clicked and typed through XTest as a person would: the window's own browser
// and the question before replacing, asked by that browser or after the desktop's chooser (a
// stand-in portal on a private session bus), wait behind an alert that shows when they open and
// stay under one that arrives while they are open, at the window's top and inside a sheet. OK, then
// REPLACE, saves the show. Behind them the show stays: keys that would change or save it say why
// they do not act, and a show handed over by a second start waits in view and opens after the
// save, unless the operator opens another; a Save As that fails keeps its show to be saved again.
// An alert takes Esc or Enter only once it has shown; F11 is held by nothing.

#include "imgui_frame.h"
#include "item_probe.h"
#include "main_window_peer.h"
#include "stand_in_portal.h"
#include "window_rig.h"
#include "x_pointer.h"

#include "core/paths.h"
#include "core/ui_thread.h"
#include "project/project_manager.h"
#include "support/poll_until.h"
#include "support/secret_service_session.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"
#include "ui/system_file_dialogs.h"

#include <SDL2/SDL.h>
#include <X11/keysym.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace korvo::test {
namespace {

namespace fs = std::filesystem;

constexpr int screenWidth = 1280, screenHeight = 720;

struct Case {
    bool inSheet = false;
    bool alertFirst = false; // the alert shows before the dialog opens, else it arrives over it
};

// The sheet's cases last: the sheet stays open for them.
constexpr Case cases[] = {{false, true}, {false, false}, {true, true}, {true, false}};

std::string describe(const Case& c)
{
    return std::string(c.inSheet ? "in a sheet, " : "at the top, ") +
           (c.alertFirst ? "the alert showing first" : "the alert arriving over the dialog");
}

// The popup of that name, when it was drawn in the last frame.
ImGuiWindow* shown(const char* name)
{
    ImGuiWindow* window = windowNamed(name);
    return window && window->Active ? window : nullptr;
}

class SaveBehindAlertsTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        xvfb = new XvfbServer(screenWidth, screenHeight);
        if (!xvfb->running())
            return;
        ::setenv("DISPLAY", xvfb->display().c_str(), 1);
        rig = new WindowRig;
        rig->setConfigure([](Gpu&, ui::MainWindow::Deps& deps) {
            projects = new ProjectManager(rig->mixer(), nullptr);
            deps.projects = projects;
        });
        started = rig->start(screenWidth, screenHeight, &startError);
        pointer = new XPointer(xvfb->display());
    }

    static void TearDownTestSuite()
    {
        delete pointer;
        UiThread::shutdown();
        delete projects; // it follows the mixer's signals
        delete rig;
        delete xvfb;
    }

    void SetUp() override
    {
        ASSERT_TRUE(xvfb->running()) << xvfb->error();
        ASSERT_TRUE(started) << startError;
        ASSERT_TRUE(pointer->ready());
        rig->frames(3);
    }

    ui::MainWindow::Impl& window() { return ui::MainWindowTestPeer::impl(rig->mainWindow()); }
    ui::SystemFileDialogs& dialogs() { return dynamic_cast<ui::SystemFileDialogs&>(*window().activeFileDialogs()); }

    // The show on disk before the save, the window without a show path, the sheet open when asked.
    void prepare(const Case& c, const fs::path& existing)
    {
        writeFile(existing, "kept");
        window().currentShowPath.reset();
        if (c.inSheet && window().openSheet != ui::Sheet::Help) {
            window().requestedSheet = ui::Sheet::Help;
            ASSERT_TRUE(rig->framesUntil([] { return shown("##sheetHelp") != nullptr; }));
        }
    }

    void showAlert()
    {
        rig->mainWindow().showAlert("The stream stopped", "The server closed the connection.");
        ASSERT_TRUE(rig->settle([] { return shown("##alert"); })) << "the alert shows";
    }

    // The operator reads the front alert and clicks its OK: it goes, and the last one's popup with it.
    void clickOk()
    {
        const size_t before = window().alerts.size();
        ASSERT_TRUE(rig->settle([] { return shown("##alert"); })) << "the alert shows";
        rig->clickDone(*pointer, shown("##alert"));
        ASSERT_TRUE(rig->framesUntil([&] {
            return window().alerts.size() < before && (!window().alerts.empty() || !shown("##alert"));
        }));
    }

    // The question shows; an alert arriving over it is answered first when the case says so; then
    // REPLACE, found by pointing along the question's row of buttons.
    void answerReplace(const Case& c, const std::function<bool()>& asking)
    {
        ASSERT_TRUE(rig->settle([] { return shown("##replaceFile"); })) << "the question shows";
        if (!c.alertFirst) {
            ASSERT_NO_FATAL_FAILURE(showAlert());
            EXPECT_NE(shown("##replaceFile"), nullptr) << "the question stays under the alert";
            ASSERT_NO_FATAL_FAILURE(clickOk());
            ASSERT_TRUE(asking()) << "the save still waits for the operator's word";
            ASSERT_TRUE(rig->settle([] { return shown("##replaceFile"); })) << "the question shows again";
        }
        const ImGuiWindow* question = shown("##replaceFile");
        const float row = question->Pos.y + question->Size.y - 16 - 17;
        const std::optional<ImVec2> replace =
            locateItem(idOf(question->ID, "REPLACE"), ImVec2(question->Pos.x, row),
                       ImVec2(question->Pos.x + question->Size.x, row), [&](ImVec2 at) { rig->moveTo(*pointer, at); },
                       15);
        ASSERT_TRUE(replace) << "REPLACE is there to click";
        rig->click(*pointer, *replace);
    }

    // A key with Ctrl (and Shift) held, through the X server.
    void chord(unsigned long keysym, bool shift = false)
    {
        rig->key(*pointer, XK_Control_L, true);
        if (shift)
            rig->key(*pointer, XK_Shift_L, true);
        rig->tapKey(*pointer, keysym);
        if (shift)
            rig->key(*pointer, XK_Shift_L, false);
        rig->key(*pointer, XK_Control_L, false);
    }

    // The window said in its last frame that this show waits to open.
    static bool waitingNoticeShown(const std::string& file)
    {
        return ImGuiFrame::drewText(*ImGui::GetForegroundDrawList(),
                                    "Waiting to open \u201c" + file + "\u201d until no file dialog or alert is open");
    }

    static std::vector<std::string> tileNames()
    {
        std::vector<std::string> names;
        for (const auto& input : rig->mixer().inputs())
            names.push_back(input->name);
        return names;
    }

    // The show was saved over the file and is now the window's show.
    void expectSaved(const fs::path& existing)
    {
        ASSERT_TRUE(rig->framesUntil([&] { return !dialogs().busy(); }));
        const std::string text = readFileText(existing).value_or("");
        EXPECT_NE(text.find("\"scenes\""), std::string::npos) << "the file holds the show: " << text;
        EXPECT_EQ(window().currentShowPath, existing);
        EXPECT_TRUE(window().alerts.empty());
    }

    static inline XvfbServer* xvfb = nullptr;
    static inline WindowRig* rig = nullptr;
    static inline XPointer* pointer = nullptr;
    static inline ProjectManager* projects = nullptr;
    static inline bool started = false;
    static inline std::string startError;
};

// Runs first: GLib keeps its session bus connection once made, and this test wants none.
TEST_F(SaveBehindAlertsTest, TheWindowsOwnBrowserAndItsQuestionWaitBehindAnAlertAndStayUnderOne)
{
    TempDir noBus;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (noBus / "none").string()).c_str(), 1);
    rig->reattach();
    TempDir shows;
    const fs::path existing = shows / "Gala.json";
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c));
        ASSERT_NO_FATAL_FAILURE(prepare(c, existing));
        if (c.alertFirst) {
            ASSERT_NO_FATAL_FAILURE(showAlert());
        }
        window().saveProject(true);
        ui::FileBrowser& browser = dialogs().browser();
        ASSERT_TRUE(rig->framesUntil([&] { return browser.isOpen(); })) << "no desktop chooser: the browser asks";
        if (c.alertFirst) {
            ASSERT_NO_FATAL_FAILURE(clickOk());
            ASSERT_TRUE(rig->framesUntil([&] { return shown("##fileBrowser") || !browser.isOpen(); }));
            ASSERT_TRUE(browser.isOpen()) << "the browser waited behind the alert";
        }
        browser.enter(shows.path());
        ASSERT_TRUE(rig->framesUntil([&] { return !browser.listing(); }));
        browser.setName("Gala");
        browser.accept();
        ASSERT_TRUE(browser.askingReplace());
        ASSERT_NO_FATAL_FAILURE(answerReplace(c, [&] { return browser.isOpen() && browser.askingReplace(); }));
        ASSERT_NO_FATAL_FAILURE(expectSaved(existing));
    }
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// A show of one camera, which the project manager without an input factory opens as a placeholder
// of that name.
void writeShow(const fs::path& file, const std::string& camera)
{
    writeFile(file, fmt::format(R"json({{"inputs": [{{"key": "a", "kind": "ndi", "name": "{0}",
        "ndiSourceName": "HOST ({0})"}}], "programKey": "a"}})json", camera));
}

// The show "Friday" is open and Ctrl+Shift+S offers its own file. While the browser, its question
// or an alert over the question waits, Ctrl+N, Ctrl+O and Ctrl+S say why they do not act, F1 opens
// Help with the save asking over it, and a show handed over by a second start waits in view;
// REPLACE writes Friday's show into its file, and the show handed over opens after it.
TEST_F(SaveBehindAlertsTest, TheShowStaysUnderTheSaveAndAShowHandedOverOpensAfterIt)
{
    NoSessionBus noBus;
    rig->reattach();
    TempDir shows;
    const fs::path friday = shows / "Friday.json";
    const fs::path monday = shows / "Monday.json";
    writeShow(monday, "Monday cam");
    enum class Asking { browser, question, alertOverQuestion };
    for (const Asking asking : {Asking::browser, Asking::question, Asking::alertOverQuestion}) {
        SCOPED_TRACE(asking == Asking::browser    ? "the browser asks"
                     : asking == Asking::question ? "its question asks"
                                                  : "an alert stands over its question");
        writeShow(friday, "Friday cam");
        const std::string written = readFileText(friday).value_or("");
        rig->mainWindow().openProject(friday);
        ASSERT_EQ(tileNames(), std::vector<std::string>{"Friday cam"});
        chord(XK_s, true);
        ui::FileBrowser& browser = dialogs().browser();
        ASSERT_TRUE(rig->framesUntil([&] { return browser.isOpen() && !browser.listing(); }));
        EXPECT_EQ(browser.folder(), shows.path());
        if (asking != Asking::browser) {
            browser.accept(); // the name offered, the show's own
            ASSERT_TRUE(browser.askingReplace());
            ASSERT_TRUE(rig->settle([] { return shown("##replaceFile"); }));
        }
        if (asking == Asking::alertOverQuestion) {
            ASSERT_NO_FATAL_FAILURE(showAlert());
        }

        rig->mainWindow().openProject(monday);
        const size_t alerts = window().alerts.size();
        chord(XK_n);
        chord(XK_o);
        chord(XK_s);
        rig->tapKey(*pointer, XK_F1);
        rig->frames(2);
        EXPECT_EQ(tileNames(), std::vector<std::string>{"Friday cam"}) << "the show stays under the save";
        EXPECT_TRUE(waitingNoticeShown("Monday.json"));
        EXPECT_EQ(readFileText(friday).value_or(""), written) << "Ctrl+S wrote nothing";
        std::vector<std::string> said;
        for (size_t i = alerts; i < window().alerts.size(); ++i)
            said.push_back(window().alerts[i].message);
        EXPECT_EQ(said, (std::vector<std::string>{
                            "The show wasn't cleared: a file dialog is open. Close it, then start the new show again.",
                            "No show was opened: a file dialog is open. Close it, then open the show again.",
                            "The show wasn't saved: its Save dialog is open. Choose the file there, or cancel it and "
                            "save again."}));
        EXPECT_EQ(window().openSheet, ui::Sheet::Help);
        ASSERT_TRUE(browser.isOpen());

        while (!window().alerts.empty()) {
            ASSERT_NO_FATAL_FAILURE(clickOk());
        }
        EXPECT_EQ(tileNames(), std::vector<std::string>{"Friday cam"}) << "the show waits for the save";
        if (asking == Asking::browser) {
            browser.accept();
            ASSERT_TRUE(browser.askingReplace()) << "the name offered is the show's own file";
        }
        ASSERT_NO_FATAL_FAILURE(answerReplace(Case{false, true}, [&] { return browser.askingReplace(); }));
        ASSERT_TRUE(rig->framesUntil([&] { return !dialogs().busy(); }));
        const std::string saved = readFileText(friday).value_or("");
        EXPECT_NE(saved.find("Friday cam"), std::string::npos) << saved;
        EXPECT_EQ(saved.find("Monday cam"), std::string::npos) << "the save wrote the show handed over: " << saved;
        EXPECT_TRUE(rig->framesUntil([] { return tileNames() == std::vector<std::string>{"Monday cam"}; }))
            << "the show handed over opened after the save";
        EXPECT_EQ(window().currentShowPath, monday);
        EXPECT_TRUE(window().alerts.empty());
        rig->tapKey(*pointer, XK_Escape);
        ASSERT_TRUE(rig->framesUntil([&] { return window().openSheet == ui::Sheet::None; }));
    }
}

// Ctrl+O's browser is open when a second start hands "Monday" over: the window says it waits. The
// operator opens "Tuesday" there, and Tuesday stays; the window says Monday was not opened.
TEST_F(SaveBehindAlertsTest, TheOperatorsOpenStandsOverAShowHandedOverMeanwhile)
{
    NoSessionBus noBus;
    rig->reattach();
    TempDir shows;
    writeShow(shows / "Friday.json", "Friday cam");
    writeShow(shows / "Monday.json", "Monday cam");
    writeShow(shows / "Tuesday.json", "Tuesday cam");
    rig->mainWindow().openProject(shows / "Friday.json");
    ASSERT_EQ(tileNames(), std::vector<std::string>{"Friday cam"});
    chord(XK_o);
    ui::FileBrowser& browser = dialogs().browser();
    ASSERT_TRUE(rig->framesUntil([&] { return browser.isOpen(); }));

    rig->mainWindow().openProject(shows / "Monday.json");
    rig->frames(2);
    EXPECT_TRUE(waitingNoticeShown("Monday.json"));
    browser.enter(shows.path());
    ASSERT_TRUE(rig->framesUntil([&] { return !browser.listing(); }));
    ASSERT_TRUE(browser.select("Tuesday.json", false));
    browser.accept();
    ASSERT_TRUE(rig->framesUntil([] { return tileNames() == std::vector<std::string>{"Tuesday cam"}; }));
    ASSERT_TRUE(rig->settle([] { return shown("##alert"); }));
    ASSERT_EQ(window().alerts.size(), 1u);
    EXPECT_EQ(window().alerts.front().title, "\u201cMonday.json\u201d wasn't opened");
    EXPECT_EQ(window().alerts.front().message, "It was waiting to open when you opened \u201cTuesday.json\u201d.");
    EXPECT_FALSE(waitingNoticeShown("Monday.json"));
    ASSERT_NO_FATAL_FAILURE(clickOk());
    rig->frames(3);
    EXPECT_EQ(tileNames(), std::vector<std::string>{"Tuesday cam"}) << "the operator's choice stays";
    EXPECT_EQ(window().currentShowPath, shows / "Tuesday.json");
}

// A Save As of "Friday" fails (a file stands where its media folder goes) while "Monday", handed
// over meanwhile, waits: Friday stays behind the failure's alert, the window says Monday waits, and
// the operator saves Friday again under another name. Monday opens once that is done and read.
TEST_F(SaveBehindAlertsTest, AFailedSaveAsKeepsItsShowToBeSavedAgainWhileAShowHandedOverWaits)
{
    NoSessionBus noBus;
    rig->reattach();
    TempDir shows;
    writeShow(shows / "Friday.json", "Friday cam");
    writeShow(shows / "Monday.json", "Monday cam");
    writeFile(shows / "Gala Media", "a file, not a folder");
    rig->mainWindow().openProject(shows / "Friday.json");
    ASSERT_EQ(tileNames(), std::vector<std::string>{"Friday cam"});
    chord(XK_s, true);
    ui::FileBrowser& browser = dialogs().browser();
    ASSERT_TRUE(rig->framesUntil([&] { return browser.isOpen() && !browser.listing(); }));
    rig->mainWindow().openProject(shows / "Monday.json");
    browser.setName("Gala");
    browser.accept();
    ASSERT_TRUE(rig->settle([] { return shown("##alert"); })) << "the save failed";
    ASSERT_EQ(window().alerts.size(), 1u);
    EXPECT_EQ(window().alerts.front().title, "Couldn't do that");
    EXPECT_FALSE(fs::exists(shows / "Gala.json"));
    rig->frames(3);
    EXPECT_EQ(tileNames(), std::vector<std::string>{"Friday cam"}) << "the show that could not be saved stays";
    EXPECT_TRUE(waitingNoticeShown("Monday.json"));

    chord(XK_s, true);
    ASSERT_TRUE(rig->framesUntil([&] { return browser.isOpen() && !browser.listing(); }))
        << "Save As asks again behind the alert";
    ASSERT_NO_FATAL_FAILURE(clickOk());
    EXPECT_EQ(tileNames(), std::vector<std::string>{"Friday cam"}) << "the show waits for the save";
    browser.setName("Friday again");
    browser.accept();
    ASSERT_TRUE(rig->framesUntil([] { return tileNames() == std::vector<std::string>{"Monday cam"}; }));
    const std::string saved = readFileText(shows / "Friday again.json").value_or("");
    EXPECT_NE(saved.find("Friday cam"), std::string::npos) << saved;
    EXPECT_EQ(window().currentShowPath, shows / "Monday.json");
    EXPECT_TRUE(window().alerts.empty());
}

// F11 takes the window to full screen and back while the browser asks under an alert.
TEST_F(SaveBehindAlertsTest, F11ActsBehindADialogAndAnAlert)
{
    NoSessionBus noBus;
    rig->reattach();
    window().saveProject(true);
    ASSERT_TRUE(rig->settle([] { return shown("##fileBrowser"); }));
    ASSERT_NO_FATAL_FAILURE(showAlert());
    const auto fullScreen = [&] {
        return (SDL_GetWindowFlags(window().window) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP;
    };
    ASSERT_FALSE(fullScreen());
    rig->tapKey(*pointer, XK_F11);
    EXPECT_TRUE(window().fullScreen);
    EXPECT_TRUE(fullScreen());
    rig->tapKey(*pointer, XK_F11);
    EXPECT_FALSE(window().fullScreen);
    EXPECT_FALSE(fullScreen());
    EXPECT_EQ(window().alerts.size(), 1u);
    EXPECT_TRUE(dialogs().busy());
    ASSERT_NO_FATAL_FAILURE(clickOk());
    dialogs().browser().cancel();
    ASSERT_TRUE(rig->framesUntil([&] { return !dialogs().busy(); }));
}

// An alert that arrives in the frame Esc, Enter or keypad Enter goes down, or shows for the first
// time in it, has not been seen: the key leaves it showing. Esc acts once, on what the operator saw
// (the sheet or the browser, closed) or on nothing when the alert had already taken the keyboard
// unseen. The next stroke takes the alert off, and only that.
TEST_F(SaveBehindAlertsTest, AnAlertTakesAKeyOnlyOnceItHasShown)
{
    NoSessionBus noBus;
    rig->reattach();
    enum class Behind { nothing, sheet, browser };
    struct KeyCase {
        unsigned long keysym;
        const char* key;
        Behind behind;
        bool arrivesWithTheKey; // else it opened in the frame before, unseen
        bool closesBehind;      // the first stroke closes the sheet or the browser
    };
    const KeyCase keyCases[] = {
        {XK_Escape, "Esc", Behind::nothing, true, false},
        {XK_Escape, "Esc", Behind::sheet, true, true},
        {XK_Escape, "Esc", Behind::browser, true, true},
        {XK_Return, "Enter", Behind::nothing, true, false},
        {XK_Return, "Enter", Behind::sheet, true, false},
        {XK_Return, "Enter", Behind::browser, true, false},
        {XK_KP_Enter, "keypad Enter", Behind::nothing, true, false},
        {XK_KP_Enter, "keypad Enter", Behind::sheet, true, false},
        {XK_KP_Enter, "keypad Enter", Behind::browser, true, false},
        {XK_Escape, "Esc", Behind::nothing, false, false},
        {XK_Escape, "Esc", Behind::sheet, false, false},
        {XK_Escape, "Esc", Behind::browser, false, false},
    };
    const auto behindOpen = [&](Behind behind) {
        return behind == Behind::sheet ? window().openSheet == ui::Sheet::Help : dialogs().busy();
    };
    for (const KeyCase& c : keyCases) {
        SCOPED_TRACE(fmt::format("{} {} {}", c.key,
                                 c.behind == Behind::nothing ? "at the top"
                                 : c.behind == Behind::sheet ? "over a sheet"
                                                             : "over the browser",
                                 c.arrivesWithTheKey ? "as the alert arrives" : "as the alert first shows"));
        if (c.behind == Behind::sheet) {
            window().requestedSheet = ui::Sheet::Help;
            ASSERT_TRUE(rig->settle([] { return shown("##sheetHelp"); }));
        } else if (c.behind == Behind::browser) {
            window().saveProject(true);
            ASSERT_TRUE(rig->settle([] { return shown("##fileBrowser"); }));
        }
        const auto arrive = [] { rig->mainWindow().showAlert("The stream stopped", "The server closed the connection."); };
        if (!c.arrivesWithTheKey) {
            arrive();
            rig->frame();
        }
        // The key's press waits in SDL's queue for the frame that takes it.
        pointer->key(c.keysym, true);
        ASSERT_TRUE(pollUntil([] {
            SDL_PumpEvents();
            return SDL_HasEvent(SDL_KEYDOWN) == SDL_TRUE;
        }));
        if (c.arrivesWithTheKey)
            arrive();
        rig->frame();
        rig->key(*pointer, c.keysym, false);
        EXPECT_TRUE(rig->settle([] { return shown("##alert"); })) << "the alert shows";
        EXPECT_EQ(window().alerts.size(), 1u);
        if (c.behind != Behind::nothing) {
            EXPECT_EQ(behindOpen(c.behind), !c.closesBehind);
        }

        rig->tapKey(*pointer, c.keysym);
        EXPECT_TRUE(rig->framesUntil([&] { return window().alerts.empty() && !shown("##alert"); }))
            << "the next stroke takes the alert off";
        if (c.behind != Behind::nothing) {
            EXPECT_EQ(behindOpen(c.behind), !c.closesBehind) << "and only the alert";
        }

        if (c.behind == Behind::browser && dialogs().busy())
            dialogs().browser().cancel();
        if (window().openSheet != ui::Sheet::None)
            rig->tapKey(*pointer, XK_Escape);
        ASSERT_TRUE(rig->framesUntil([&] { return !dialogs().busy() && window().openSheet == ui::Sheet::None; }));
    }
}

TEST_F(SaveBehindAlertsTest, TheQuestionAfterTheDesktopsChooserWaitsBehindAnAlertAndStaysUnderOne)
{
    SessionBus bus;
    ASSERT_TRUE(bus.running()) << bus.error();
    StandInPortal portal(bus.address());
    ASSERT_TRUE(rig->framesUntil([&] { return portal.ready() && bus.nameHasOwner("org.freedesktop.portal.Desktop"); }));
    rig->reattach();
    TempDir shows;
    const fs::path existing = shows / "Gala.json";
    // The chooser took "Gala" and asked about that name; ".json" after it names the existing show.
    portal.answerWith(0, uriAnswer(shows / "Gala"));
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c));
        ASSERT_NO_FATAL_FAILURE(prepare(c, existing));
        if (c.alertFirst) {
            ASSERT_NO_FATAL_FAILURE(showAlert());
        }
        const size_t asked = portal.asked().size();
        window().saveProject(true);
        ASSERT_TRUE(rig->framesUntil([&] {
            return portal.asked().size() > asked && (dialogs().askingReplace() || !dialogs().busy());
        }));
        ASSERT_TRUE(dialogs().askingReplace()) << "the save waits for the operator's word";
        if (c.alertFirst) {
            ASSERT_NO_FATAL_FAILURE(clickOk());
            ASSERT_TRUE(dialogs().askingReplace()) << "the question waited behind the alert";
        }
        ASSERT_NO_FATAL_FAILURE(answerReplace(c, [&] { return dialogs().askingReplace(); }));
        ASSERT_NO_FATAL_FAILURE(expectSaved(existing));
    }
    rig->reattach(); // the chooser's thread lets go of the bus before it stops
}

} // namespace
} // namespace korvo::test
