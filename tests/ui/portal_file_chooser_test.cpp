// The desktop's file chooser over D-Bus, against a stand-in portal that this test serves on a
// private session bus: what Korvo asks for (parent window, filters that ignore case, several files,
// a folder, the save name, folder and include box) and how it reads the answer; a save name made a
// show's name after the chooser and the window's question before that replaces a file; with no
// portal on the bus, one that leaves it without answering, or a chooser that ends some other way
// than the operator's cancel, the window's own browser takes over.

#include "imgui_frame.h"
#include "item_probe.h"
#include "main_window_peer.h"
#include "stand_in_portal.h"

#include "core/paths.h"
#include "core/ui_thread.h"
#include "mixer/mixer_state.h"
#include "project/project_manager.h"
#include "support/poll_until.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"
#include "ui/portal_file_chooser.h"
#include "ui/system_file_dialogs.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace korvo::ui {
namespace {

using test::StandInPortal;
using test::uriAnswer;

// A main window whose file dialogs are the desktop's chooser, drawn one frame at a time.
struct WindowOnPortal {
    test::ImGuiFrame ui{ImVec2(1280, 720)};
    MixerState mixer{nullptr};
    ProjectManager projects{mixer, nullptr};
    SystemFileDialogs dialogs{"", true};
    MainWindow window{deps()};
    MainWindow::Impl& impl = MainWindowTestPeer::impl(window);

    MainWindow::Deps deps()
    {
        MainWindow::Deps d;
        d.mixer = &mixer;
        d.projects = &projects;
        d.fileDialogs = &dialogs;
        return d;
    }
    void frame()
    {
        UiThread::runPending();
        ui.runBare([&] { window.draw(); });
    }
};

class PortalChooserTest : public testing::Test {
protected:
    PortalChooserTest()
    {
        UiThread::shutdown();
        UiThread::attach();
    }
    ~PortalChooserTest() override { UiThread::shutdown(); }

    // Asks and waits for the answer on this, the UI, thread.
    std::optional<FileAnswer> ask(PortalFileChooser& chooser, FileRequest request)
    {
        std::optional<FileAnswer> answer;
        chooser.ask(std::move(request), [&](FileAnswer a) { answer = std::move(a); });
        test::pollUntil([&] {
            UiThread::runPending();
            return answer.has_value();
        }, std::chrono::seconds(30));
        return answer;
    }

    static std::string option(const StandInPortal::Asked& asked, const char* key)
    {
        GVariant* value = g_variant_lookup_value(asked.options, key, nullptr);
        if (!value)
            return "";
        gchar* text = g_variant_print(value, FALSE);
        std::string printed = text;
        g_free(text);
        g_variant_unref(value);
        return printed;
    }

    test::SessionBus bus;
};

TEST_F(PortalChooserTest, AsksTheDesktopsChooserAndReadsItsAnswer)
{
    ASSERT_TRUE(bus.running()) << bus.error();
    StandInPortal portal(bus.address());
    ASSERT_TRUE(test::pollUntil([&] { return portal.ready() && bus.nameHasOwner("org.freedesktop.portal.Desktop"); }));
    PortalFileChooser chooser("x11:1e00004");

    // Several videos: local files only, in the chooser's order.
    portal.answerWith(0, "{'uris': <['file:///tmp/a%20clip.MOV', 'http://example.com/b.mov', 'file:///tmp/c.mp4']>}");
    FileRequest many;
    many.mode = FileRequest::Mode::openFiles;
    many.title = "Choose a video";
    many.kind = IFileDialogs::Kind::video;
    std::optional<FileAnswer> answer = ask(chooser, many);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->unavailable);
    EXPECT_EQ(answer->paths, (std::vector<std::filesystem::path>{"/tmp/a clip.MOV", "/tmp/c.mp4"}));
    ASSERT_EQ(portal.asked().size(), 1u);
    const StandInPortal::Asked opened = portal.asked()[0];
    EXPECT_EQ(opened.method, "OpenFile");
    EXPECT_EQ(opened.parent, "x11:1e00004");
    EXPECT_EQ(option(opened, "multiple"), "true");
    const std::string filters = option(opened, "filters");
    EXPECT_EQ(filters.find("[('Video files', [(0, '*.[mM][pP]4'), (0, '*.[mM][oO][vV]')"), 0u) << filters;
    EXPECT_NE(filters.find("('All files (*.*)', [(0, '*')])"), std::string::npos) << filters;
    EXPECT_EQ(option(opened, "current_filter").find("('Video files'"), 0u);

    // A folder to record into.
    portal.answerWith(0, "{'uris': <['file:///tmp/rec']>}");
    FileRequest folder;
    folder.mode = FileRequest::Mode::pickFolder;
    folder.title = std::string(recordFolderTitle);
    folder.acceptLabel = "Record Here";
    answer = ask(chooser, folder);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->paths, std::vector<std::filesystem::path>{"/tmp/rec"});
    EXPECT_EQ(option(portal.asked()[1], "directory"), "true");
    EXPECT_EQ(option(portal.asked()[1], "accept_label"), "'Record Here'");
    EXPECT_EQ(portal.asked()[1].title, recordFolderTitle);

    // Saving: the proposed name and folder, the include box ticked, its answer read back.
    portal.answerWith(0, "{'uris': <['file:///tmp/shows/late.json']>, 'choices': <[('includeMedia', 'false')]>}");
    FileRequest save;
    save.mode = FileRequest::Mode::saveFile;
    save.kind = IFileDialogs::Kind::show;
    save.currentName = "Korvo Show.json";
    save.currentFolder = "/tmp/shows";
    save.includeChoice = true;
    answer = ask(chooser, save);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->paths, std::vector<std::filesystem::path>{"/tmp/shows/late.json"});
    EXPECT_FALSE(answer->include);
    const StandInPortal::Asked saved = portal.asked()[2];
    EXPECT_EQ(saved.method, "SaveFile");
    EXPECT_EQ(option(saved, "current_name"), "'Korvo Show.json'");
    EXPECT_EQ(option(saved, "current_folder"), "b'/tmp/shows'");
    EXPECT_EQ(option(saved, "choices"),
              "[('includeMedia', 'Include videos & images in a folder next to this file', [], 'true')]");

    // Cancelled: an empty answer, not a missing portal.
    portal.answerWith(1, "@a{sv} {}");
    answer = ask(chooser, many);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->unavailable);
    EXPECT_TRUE(answer->paths.empty());

    // Ended some other way (the chooser's back-end failed): as if no chooser had answered.
    portal.answerWith(2, "@a{sv} {}");
    answer = ask(chooser, many);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->unavailable);
    EXPECT_TRUE(answer->paths.empty());
}

// RECALL's filter shows only names ending in ".json", case ignored: every other name gets it, a
// name with a dot of its own too.
TEST_F(PortalChooserTest, ANameTypedInTheSaveChooserIsSavedAsJson)
{
    ASSERT_TRUE(bus.running()) << bus.error();
    StandInPortal portal(bus.address());
    ASSERT_TRUE(test::pollUntil([&] { return portal.ready() && bus.nameHasOwner("org.freedesktop.portal.Desktop"); }));
    SystemFileDialogs dialogs("", true);
    const test::TempDir shows;
    struct Case {
        const char* typed;
        const char* saved;
    };
    const Case cases[] = {
        {"late", "late.json"},           {"late show", "late show.json"}, {"late.json", "late.json"},
        {"late.JSON", "late.JSON"},      {"Gala 2.0", "Gala 2.0.json"},   {"notes.txt", "notes.txt.json"},
        {"late.json.bak", "late.json.bak.json"},
    };
    for (const Case& c : cases) {
        portal.answerWith(0, uriAnswer(shows / c.typed).c_str());
        std::optional<SaveShowChoice> choice;
        dialogs.saveShow(shows / "Korvo Show.json", [&](std::optional<SaveShowChoice> answer) { choice = answer; });
        ASSERT_TRUE(test::pollUntil([&] {
            UiThread::runPending();
            return choice.has_value();
        }, std::chrono::seconds(30))) << c.typed;
        EXPECT_EQ(choice->path, shows / c.saved) << c.typed;
        EXPECT_TRUE(matchesFilter(fileFilter(IFileDialogs::Kind::show), choice->path)) << c.typed;
    }
}

// The chooser asks about replacing the name as typed; ".json" added after it may name another
// file, and that one is replaced only when the operator says so in the window.
TEST_F(PortalChooserTest, ANameThatBecomesAnExistingShowIsReplacedOnlyWhenTheOperatorSaysSo)
{
    ASSERT_TRUE(bus.running()) << bus.error();
    StandInPortal portal(bus.address());
    ASSERT_TRUE(test::pollUntil([&] { return portal.ready() && bus.nameHasOwner("org.freedesktop.portal.Desktop"); }));
    const test::TempDir shows;
    WindowOnPortal rig;
    MainWindow::Impl& impl = rig.impl;
    SystemFileDialogs& dialogs = rig.dialogs;
    const auto frame = [&] { rig.frame(); };
    const auto question = [] {
        ImGuiWindow* popup = test::windowNamed("##replaceFile");
        return popup && popup->Active ? popup : nullptr;
    };

    struct Case {
        const char* typed;
        const char* answer; // the question's button; none when the window must not ask
        bool replaced;
    };
    const Case cases[] = {
        {"Gala", "CANCEL##replace", false},
        {"Gala", "REPLACE", true},
        {"Gala 2.0", "REPLACE", true},
        {"Gala.json", nullptr, true}, // the chooser asked about this very name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const std::filesystem::path existing = shows / (std::string(c.typed) + (c.answer ? ".json" : ""));
        test::writeFile(existing, "kept");
        impl.currentShowPath.reset();
        portal.answerWith(0, uriAnswer(shows / c.typed).c_str());
        const size_t asked = portal.asked().size();
        impl.saveProject(true);
        // Until the window asks, or the dialogs are done without asking.
        ASSERT_TRUE(test::pollUntil([&] {
            frame();
            return question() || !dialogs.busy();
        }, std::chrono::seconds(30)));
        if (c.answer) {
            ImGuiWindow* popup = question();
            ASSERT_NE(popup, nullptr) << "the window asks before replacing " << existing;
            // It takes its content's size over its first frames.
            ImVec2 size;
            ASSERT_TRUE(test::pollUntil([&] {
                const ImVec2 last = size;
                frame();
                size = popup->Size;
                return size.x == last.x && size.y == last.y;
            }));
            const std::string title = "Replace \u201c" + pathToUtf8(existing.filename()) + "\u201d?";
            EXPECT_TRUE(test::ImGuiFrame::drewText(*popup->DrawList, title)) << title;
            EXPECT_EQ(readFileText(existing).value_or(""), "kept") << "nothing written while the window asks";
            EXPECT_FALSE(impl.currentShowPath);
            impl.saveProject(true); // the question is this save's: another is dropped, and says so
            ASSERT_EQ(impl.alerts.size(), 1u);
            EXPECT_EQ(impl.alerts.front().message, "The show wasn't saved: its Save dialog is open. Choose the file "
                                                   "there, or cancel it and save again.");
            frame();
            frame(); // the alert shows over the question
            test::ImGuiFrame::pressKey(compat::Key::enter, frame);
            ASSERT_TRUE(impl.alerts.empty());
            ASSERT_EQ(question(), popup) << "the question still asks";
            const float row = popup->Pos.y + popup->Size.y - 16 - 17;
            const std::optional<ImVec2> button = test::locateItem(
                test::idOf(popup->ID, c.answer), ImVec2(popup->Pos.x, row), ImVec2(popup->Pos.x + popup->Size.x, row),
                [&](ImVec2 at) {
                    test::ImGuiFrame::mouse(at, false);
                    frame();
                });
            ASSERT_TRUE(button) << c.answer;
            test::ImGuiFrame::mouse(*button, true);
            frame();
            test::ImGuiFrame::mouse(*button, false);
            ASSERT_TRUE(test::pollUntil([&] {
                frame();
                return !dialogs.busy();
            }, std::chrono::seconds(30))) << "the window took the answer";
            frame();
            EXPECT_EQ(question(), nullptr);
        }
        EXPECT_EQ(portal.asked().size(), asked + 1);
        EXPECT_EQ(readFileText(existing).value_or("") != "kept", c.replaced);
        EXPECT_EQ(impl.currentShowPath, c.replaced ? std::optional(existing) : std::nullopt);
        EXPECT_TRUE(impl.alerts.empty());
    }
}

TEST_F(PortalChooserTest, WithoutAPortalTheWindowsOwnBrowserOpens)
{
    ASSERT_TRUE(bus.running()) << bus.error();
    SystemFileDialogs dialogs("", true);
    dialogs.openFile(IFileDialogs::Kind::images, [](std::optional<std::filesystem::path>) {});
    EXPECT_TRUE(dialogs.busy());
    EXPECT_TRUE(test::pollUntil([&] {
        UiThread::runPending();
        return dialogs.browser().isOpen();
    }, std::chrono::seconds(30)));
    dialogs.browser().cancel();
    UiThread::runPending();
    EXPECT_FALSE(dialogs.busy());
}

// A portal that crashes or is restarted after it took a request never answers it: the request
// ends at once as one no chooser answered, and a portal that comes back answers the next one.
TEST_F(PortalChooserTest, ARequestEndsWhenItsPortalLeavesTheBusAndTheNextPortalAnswersTheNext)
{
    ASSERT_TRUE(bus.running()) << bus.error();
    auto portal = std::make_unique<StandInPortal>(bus.address());
    ASSERT_TRUE(test::pollUntil([&] { return portal->ready() && bus.nameHasOwner("org.freedesktop.portal.Desktop"); }));
    PortalFileChooser chooser("");
    FileRequest request;
    request.title = "Choose an image";
    request.kind = IFileDialogs::Kind::images;
    portal->leaveOpen();
    std::optional<FileAnswer> answer;
    chooser.ask(request, [&](FileAnswer a) { answer = std::move(a); });
    ASSERT_TRUE(test::pollUntil([&] { return portal->asked().size() == 1; }));

    portal.reset();
    ASSERT_TRUE(test::pollUntil([&] {
        UiThread::runPending();
        return answer.has_value();
    }, std::chrono::seconds(30))) << "the request ended when its portal left";
    EXPECT_TRUE(answer->unavailable);
    EXPECT_TRUE(answer->paths.empty());

    StandInPortal next(bus.address());
    ASSERT_TRUE(test::pollUntil([&] { return next.ready() && bus.nameHasOwner("org.freedesktop.portal.Desktop"); }));
    next.answerWith(0, uriAnswer("/tmp/next.png"));
    answer = ask(chooser, request);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->unavailable);
    EXPECT_EQ(answer->paths, std::vector<std::filesystem::path>{"/tmp/next.png"});
}

// While the desktop's chooser asks, Ctrl+N says why it does not act and a show handed over by a
// second start waits. Its portal leaving the bus without answering puts the window's own browser in
// its place at once; answered there, the keys act again and the show handed over opens.
TEST_F(PortalChooserTest, WhenThePortalLeavesWithoutAnsweringTheWindowsOwnBrowserAsksAndTheWindowActsAgain)
{
    ASSERT_TRUE(bus.running()) << bus.error();
    auto portal = std::make_unique<StandInPortal>(bus.address());
    ASSERT_TRUE(test::pollUntil([&] { return portal->ready() && bus.nameHasOwner("org.freedesktop.portal.Desktop"); }));
    portal->leaveOpen();
    const test::TempDir shows;
    const std::filesystem::path friday = shows / "Friday.json";
    const std::filesystem::path monday = shows / "Monday.json";
    test::writeFile(monday, R"json({"inputs": [{"key": "a", "kind": "ndi", "name": "Monday cam",
        "ndiSourceName": "HOST (Monday cam)"}], "programKey": "a"})json");
    WindowOnPortal rig;
    MainWindow::Impl& impl = rig.impl;
    SystemFileDialogs& dialogs = rig.dialogs;
    const auto frame = [&] { rig.frame(); };
    impl.currentShowPath = friday;

    test::ImGuiFrame::pressKey(compat::Key::o, frame, true);
    ASSERT_TRUE(test::pollUntil([&] {
        frame();
        return portal->asked().size() == 1;
    }, std::chrono::seconds(30)));
    rig.window.openProject(monday);
    test::ImGuiFrame::pressKey(compat::Key::n, frame, true);
    ASSERT_EQ(impl.currentShowPath, friday) << "no new show behind the chooser";
    ASSERT_EQ(impl.alerts.size(), 1u) << "and the window says why";
    EXPECT_EQ(impl.alerts.front().message,
              "The show wasn't cleared: a file dialog is open. Close it, then start the new show again.");

    portal.reset();
    ASSERT_TRUE(test::pollUntil([&] {
        frame();
        return dialogs.browser().isOpen();
    }, std::chrono::seconds(30))) << "the window's own browser asks in place of the chooser that left";
    EXPECT_EQ(impl.currentShowPath, friday) << "the show handed over waits for the browser";
    frame();
    frame(); // the alert shows over the browser
    test::ImGuiFrame::pressKey(compat::Key::enter, frame);
    EXPECT_TRUE(impl.alerts.empty());
    EXPECT_EQ(impl.currentShowPath, friday) << "and still for the browser";

    dialogs.browser().cancel();
    frame();
    EXPECT_FALSE(dialogs.busy());
    EXPECT_EQ(impl.currentShowPath, monday) << "the show handed over opened";
    test::ImGuiFrame::pressKey(compat::Key::n, frame, true);
    EXPECT_EQ(impl.currentShowPath, std::nullopt) << "Ctrl+N acts again";
    EXPECT_TRUE(impl.alerts.empty());
}

// The portal answers 1 only for the operator's cancel, which saves nothing and says nothing. 2 says
// its chooser ended some other way (its back-end failed): the operator still wants the file, so the
// window's own browser asks instead, and the show is saved from there. A code the portal does not
// define is no cancel either.
TEST_F(PortalChooserTest, OnlyTheOperatorsCancelEndsASaveAsAChooserThatFailedHandsItToTheWindowsOwnBrowser)
{
    ASSERT_TRUE(bus.running()) << bus.error();
    StandInPortal portal(bus.address());
    ASSERT_TRUE(test::pollUntil([&] { return portal.ready() && bus.nameHasOwner("org.freedesktop.portal.Desktop"); }));
    const test::TempDir shows;
    struct Case {
        guint32 response;
        bool browserAsks;
    };
    const Case cases[] = {{1, false}, {2, true}, {3, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.response);
        WindowOnPortal rig;
        MainWindow::Impl& impl = rig.impl;
        SystemFileDialogs& dialogs = rig.dialogs;
        const auto frame = [&] { rig.frame(); };
        const std::filesystem::path friday = shows / "Friday.json";
        impl.currentShowPath = friday;
        portal.answerWith(c.response, "@a{sv} {}");
        const size_t asked = portal.asked().size();

        impl.saveProject(true);
        ASSERT_TRUE(test::pollUntil([&] {
            frame();
            return !dialogs.busy() || dialogs.browser().isOpen();
        }, std::chrono::seconds(30)));
        EXPECT_EQ(portal.asked().size(), asked + 1) << "the desktop's chooser was asked first";
        ASSERT_EQ(dialogs.browser().isOpen(), c.browserAsks);
        EXPECT_TRUE(impl.alerts.empty());
        EXPECT_EQ(impl.currentShowPath, friday) << "nothing saved yet";
        if (!c.browserAsks) {
            EXPECT_FALSE(dialogs.busy());
            EXPECT_FALSE(std::filesystem::exists(friday));
            continue;
        }
        ASSERT_TRUE(test::pollUntil([&] {
            frame();
            return !dialogs.browser().listing();
        }));
        EXPECT_EQ(dialogs.browser().folder(), shows.path()) << "the browser opens where the chooser was asked to";
        const std::string name = "Gala " + std::to_string(c.response);
        dialogs.browser().setName(name);
        dialogs.browser().accept();
        ASSERT_TRUE(test::pollUntil([&] {
            frame();
            return !dialogs.busy();
        }));
        EXPECT_EQ(impl.currentShowPath, shows / (name + ".json"));
        EXPECT_TRUE(std::filesystem::exists(shows / (name + ".json")));
        EXPECT_TRUE(impl.alerts.empty());
    }
}

// A desktop session restarting takes its bus away: GLib would end the whole process then, show and
// recordings with it, unless the shared connection was told otherwise.
TEST_F(PortalChooserTest, TheBusGoingAwayLeavesKorvoRunning)
{
    auto ownBus = std::make_unique<test::SessionBus>();
    ASSERT_TRUE(ownBus->running()) << ownBus->error();
    auto portal = std::make_unique<StandInPortal>(ownBus->address());
    ASSERT_TRUE(test::pollUntil([&] { return portal->ready() && ownBus->nameHasOwner("org.freedesktop.portal.Desktop"); }));
    PortalFileChooser chooser("");
    FileRequest request;
    request.mode = FileRequest::Mode::openFile;
    request.title = "Choose an image";
    request.kind = IFileDialogs::Kind::images;
    ASSERT_TRUE(ask(chooser, request));

    // The connection the chooser took: GLib shares one per bus within the process.
    GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(shared, nullptr);
    std::atomic<bool> closed{false};
    // After GLib's own handler, which is where it would end the process.
    g_signal_connect_after(shared, "closed", G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer flag) {
                               static_cast<std::atomic<bool>*>(flag)->store(true);
                           }),
                           &closed);
    portal.reset();
    ownBus.reset();
    EXPECT_TRUE(test::pollUntil([&] { return closed.load(); }, std::chrono::seconds(10)));
    g_signal_handlers_disconnect_by_data(shared, &closed);
    g_object_unref(shared);
}

} // namespace
} // namespace korvo::ui
