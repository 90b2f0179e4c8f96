// The desktop's file chooser over D-Bus, against a stand-in portal that this test serves on a
// private session bus: what Korvo asks for (parent window, filters that ignore case, several files,
// a folder, the save name, folder and include box) and how it reads the answer; with no portal on
// the bus the window's own browser takes over.

#include "core/ui_thread.h"
#include "support/poll_until.h"
#include "support/session_bus.h"
#include "ui/portal_file_chooser.h"
#include "ui/system_file_dialogs.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace korvo::ui {
namespace {

constexpr const char* chooserXml = R"(<node>
  <interface name="org.freedesktop.portal.FileChooser">
    <method name="OpenFile"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="SaveFile"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  </interface>
</node>)";

// Answers every request at once with the response and results the test set, and keeps what it
// was asked.
class StandInPortal {
public:
    struct Asked {
        std::string method, parent, title;
        GVariant* options = nullptr;
    };

    explicit StandInPortal(const std::string& address)
    {
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        thread_ = std::thread([this, address] {
            g_main_context_push_thread_default(context_);
            bus_ = g_dbus_connection_new_for_address_sync(
                address.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(chooserXml, nullptr);
            static const GDBusInterfaceVTable vtable = {&StandInPortal::call, nullptr, nullptr, {}};
            g_dbus_connection_register_object(bus_, "/org/freedesktop/portal/desktop", node->interfaces[0], &vtable,
                                              this, nullptr, nullptr);
            g_dbus_node_info_unref(node);
            GVariant* reply = g_dbus_connection_call_sync(
                bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                nullptr, nullptr);
            if (reply)
                g_variant_unref(reply);
            ready_ = true;
            g_main_loop_run(loop_);
            g_object_unref(bus_);
            g_main_context_pop_thread_default(context_);
        });
    }
    ~StandInPortal()
    {
        g_main_context_invoke(
            context_, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; },
            loop_);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
        for (Asked& asked : asked_)
            g_variant_unref(asked.options);
    }
    bool ready() const { return ready_; }

    void answerWith(guint32 response, const char* resultsText)
    {
        std::lock_guard lock(mutex_);
        response_ = response;
        results_ = resultsText;
    }
    std::vector<Asked> asked()
    {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    static void call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* self = static_cast<StandInPortal*>(data);
        const gchar* parent = nullptr;
        const gchar* title = nullptr;
        GVariant* options = nullptr;
        g_variant_get(parameters, "(&s&s@a{sv})", &parent, &title, &options);
        const gchar* token = "t";
        g_variant_lookup(options, "handle_token", "&s", &token);
        std::string senderPart = sender + 1;
        for (char& c : senderPart)
            c = c == '.' ? '_' : c;
        const std::string handle = "/org/freedesktop/portal/desktop/request/" + senderPart + "/" + token;
        guint32 response = 0;
        std::string results;
        {
            std::lock_guard lock(self->mutex_);
            self->asked_.push_back({method, parent, title, options});
            response = self->response_;
            results = self->results_;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", handle.c_str()));
        GVariant* resultValue = g_variant_parse(G_VARIANT_TYPE("a{sv}"), results.c_str(), nullptr, nullptr, nullptr);
        g_dbus_connection_emit_signal(connection, sender, handle.c_str(), "org.freedesktop.portal.Request",
                                      "Response", g_variant_new("(u@a{sv})", response, resultValue), nullptr);
    }

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    std::thread thread_;
    std::atomic<bool> ready_{false};
    std::mutex mutex_;
    guint32 response_ = 0;
    std::string results_ = "@a{sv} {}";
    std::vector<Asked> asked_;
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
}

TEST_F(PortalChooserTest, ABareNameTypedInTheSaveChooserIsSavedAsJson)
{
    ASSERT_TRUE(bus.running()) << bus.error();
    StandInPortal portal(bus.address());
    ASSERT_TRUE(test::pollUntil([&] { return portal.ready() && bus.nameHasOwner("org.freedesktop.portal.Desktop"); }));
    SystemFileDialogs dialogs("", true);
    struct Case {
        const char* uri;
        std::filesystem::path saved;
    };
    const Case cases[] = {
        {"file:///tmp/shows/late", "/tmp/shows/late.json"},
        {"file:///tmp/shows/late%20show", "/tmp/shows/late show.json"},
        {"file:///tmp/shows/late.json", "/tmp/shows/late.json"},
        {"file:///tmp/shows/late.JSON", "/tmp/shows/late.JSON"},
    };
    for (const Case& c : cases) {
        portal.answerWith(0, (std::string("{'uris': <['") + c.uri + "']>}").c_str());
        std::optional<SaveShowChoice> choice;
        dialogs.saveShow("/tmp/shows/Korvo Show.json", [&](std::optional<SaveShowChoice> answer) { choice = answer; });
        ASSERT_TRUE(test::pollUntil([&] {
            UiThread::runPending();
            return choice.has_value();
        }, std::chrono::seconds(30))) << c.uri;
        EXPECT_EQ(choice->path, c.saved) << c.uri;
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
