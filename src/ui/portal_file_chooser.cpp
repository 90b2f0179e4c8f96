#include "ui/portal_file_chooser.h"

#include "core/log.h"
#include "core/ui_thread.h"
#include "platform/session_bus.h"
#include "platform/thread_name.h"

#include <gio/gio.h>

#include <set>
#include <string_view>
#include <thread>

namespace korvo::ui {

namespace {
struct Job;
}

struct PortalFileChooser::Shared {
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* bus = nullptr; // opened on the thread at the first request
    bool busTried = false;
    std::string parent;
    unsigned counter = 0;
    std::set<Job*> jobs; // waiting for their answer; the thread's own
};

namespace {

constexpr const char* portalName = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* chooserInterface = "org.freedesktop.portal.FileChooser";
constexpr const char* includeChoiceId = "includeMedia";

struct Job {
    std::shared_ptr<PortalFileChooser::Shared> shared;
    FileRequest request;
    std::function<void(FileAnswer)> done;
    std::string requestPath;
    guint subscription = 0;
    guint ownerWatch = 0; // the connection that took the request, once it has
    bool answered = false;
};

void deliver(Job* job, FileAnswer answer)
{
    if (job->answered)
        return;
    job->answered = true;
    UiThread::post([done = std::move(job->done), answer = std::move(answer)]() mutable { done(std::move(answer)); });
}

void finish(Job* job)
{
    job->shared->jobs.erase(job);
    if (job->subscription != 0)
        g_dbus_connection_signal_unsubscribe(job->shared->bus, job->subscription);
    if (job->ownerWatch != 0)
        g_bus_unwatch_name(job->ownerWatch);
    delete job;
}

GVariant* filterVariant(std::string_view name, const std::vector<std::string_view>& patterns)
{
    GVariantBuilder globs;
    g_variant_builder_init(&globs, G_VARIANT_TYPE("a(us)"));
    for (const std::string_view pattern : patterns)
        g_variant_builder_add(&globs, "(us)", 0u, caseInsensitiveGlob(pattern).c_str());
    return g_variant_new("(s@a(us))", std::string(name).c_str(), g_variant_builder_end(&globs));
}

GVariant* options(const Job& job, const std::string& token)
{
    const FileRequest& request = job.request;
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&builder, "{sv}", "modal", g_variant_new_boolean(TRUE));
    if (!request.acceptLabel.empty())
        g_variant_builder_add(&builder, "{sv}", "accept_label", g_variant_new_string(request.acceptLabel.c_str()));
    if (request.mode == FileRequest::Mode::openFiles)
        g_variant_builder_add(&builder, "{sv}", "multiple", g_variant_new_boolean(TRUE));
    if (request.mode == FileRequest::Mode::pickFolder)
        g_variant_builder_add(&builder, "{sv}", "directory", g_variant_new_boolean(TRUE));
    if (request.kind) {
        const FileFilter& filter = fileFilter(*request.kind);
        GVariantBuilder filters;
        g_variant_builder_init(&filters, G_VARIANT_TYPE("a(sa(us))"));
        g_variant_builder_add_value(&filters, filterVariant(filter.name, filter.patterns));
        if (request.mode != FileRequest::Mode::saveFile)
            g_variant_builder_add_value(&filters, filterVariant("All files (*.*)", {"*"}));
        g_variant_builder_add(&builder, "{sv}", "filters", g_variant_builder_end(&filters));
        g_variant_builder_add(&builder, "{sv}", "current_filter", filterVariant(filter.name, filter.patterns));
    }
    // A folder the chooser cannot open is its to ignore.
    if (!request.currentFolder.empty())
        g_variant_builder_add(&builder, "{sv}", "current_folder", g_variant_new_bytestring(request.currentFolder.c_str()));
    if (request.mode == FileRequest::Mode::saveFile) {
        g_variant_builder_add(&builder, "{sv}", "current_name", g_variant_new_string(request.currentName.c_str()));
        if (request.includeChoice) {
            GVariantBuilder choices;
            g_variant_builder_init(&choices, G_VARIANT_TYPE("a(ssa(ss)s)"));
            g_variant_builder_add(&choices, "(ss@a(ss)s)", includeChoiceId, std::string(saveIncludeLabel).c_str(),
                                  g_variant_new_array(G_VARIANT_TYPE("(ss)"), nullptr, 0), "true");
            g_variant_builder_add(&builder, "{sv}", "choices", g_variant_builder_end(&choices));
        }
    }
    return g_variant_builder_end(&builder);
}

FileAnswer readResults(GVariant* results)
{
    FileAnswer answer;
    GVariantIter* uris = nullptr;
    if (g_variant_lookup(results, "uris", "as", &uris)) {
        const gchar* uri = nullptr;
        while (g_variant_iter_loop(uris, "&s", &uri)) {
            // Only local files: a chooser may offer other locations, which Korvo can't open.
            if (gchar* file = g_filename_from_uri(uri, nullptr, nullptr)) {
                answer.paths.emplace_back(file);
                g_free(file);
            }
        }
        g_variant_iter_free(uris);
    }
    GVariantIter* choices = nullptr;
    if (g_variant_lookup(results, "choices", "a(ss)", &choices)) {
        const gchar* id = nullptr;
        const gchar* value = nullptr;
        while (g_variant_iter_loop(choices, "(&s&s)", &id, &value)) {
            if (std::string_view(id) == includeChoiceId)
                answer.include = std::string_view(value) == "true";
        }
        g_variant_iter_free(choices);
    }
    return answer;
}

// 0: chosen; 1: the operator cancelled. Any other answer (2: "ended some other way", which the
// portal sends when its chooser back-end fails) is no cancel: the operator still wants the file, so
// the request ends as one no chooser answered and the window's own browser asks instead.
void onResponse(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                gpointer data)
{
    constexpr guint32 chosen = 0, cancelled = 1;
    auto* job = static_cast<Job*>(data);
    guint32 response = 2;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &response, &results);
    if (response == chosen) {
        deliver(job, readResults(results));
    } else if (response == cancelled) {
        deliver(job, FileAnswer{});
    } else {
        log("ui", "The desktop's file chooser ended \"{}\" without an answer (response {})", job->request.title,
            response);
        deliver(job, FileAnswer{true, {}, true});
    }
    g_variant_unref(results);
    finish(job);
}

// The errors that say no file chooser portal is there to ask.
bool portalMissing(const GError* error)
{
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_CHILD_EXITED) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_FAILED) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND);
}

// The portal crashed or was restarted after it took the request: no answer can come now. The
// operator still wants the file, so the request ends as one no chooser answered and the window's
// own browser asks instead.
void onOwnerGone(GDBusConnection*, const gchar* owner, gpointer data)
{
    auto* job = static_cast<Job*>(data);
    log("ui", "The desktop's file chooser ({}) left the session bus without answering \"{}\"", owner,
        job->request.title);
    deliver(job, FileAnswer{true, {}, true});
    finish(job);
}

// The reply to the request, or null with *error set.
GDBusMessage* requestReply(GDBusConnection* bus, GAsyncResult* result, GError** error)
{
    GDBusMessage* reply = g_dbus_connection_send_message_with_reply_finish(bus, result, error);
    if (reply && g_dbus_message_to_gerror(reply, error))
        g_clear_object(&reply);
    if (reply && std::string_view(g_dbus_message_get_signature(reply)) != "o") {
        g_set_error(error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "The reply has the signature \"%s\", not \"o\"",
                    g_dbus_message_get_signature(reply));
        g_clear_object(&reply);
    }
    return reply;
}

void onCalled(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* job = static_cast<Job*>(data);
    GError* error = nullptr;
    GDBusMessage* reply = requestReply(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) {
        log("ui", "The desktop's file chooser didn't answer: {}", error->message);
        deliver(job, portalMissing(error) ? FileAnswer{true, {}, true} : FileAnswer{});
        g_error_free(error);
        finish(job);
        return;
    }
    // Watched by its unique name, which no later portal can take: one already gone is reported at once.
    job->ownerWatch = g_bus_watch_name_on_connection(job->shared->bus, g_dbus_message_get_sender(reply),
                                                     G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr, onOwnerGone, job, nullptr);
    const gchar* handle = nullptr;
    g_variant_get(g_dbus_message_get_body(reply), "(&o)", &handle);
    // A portal older than the handle token names its own request object: listen there instead.
    if (job->requestPath != handle) {
        g_dbus_connection_signal_unsubscribe(job->shared->bus, job->subscription);
        job->requestPath = handle;
        job->subscription = g_dbus_connection_signal_subscribe(
            job->shared->bus, portalName, "org.freedesktop.portal.Request", "Response", handle, nullptr,
            G_DBUS_SIGNAL_FLAGS_NO_MATCH_RULE, onResponse, job, nullptr);
    }
    g_object_unref(reply);
}

gboolean startJob(gpointer data)
{
    auto* job = static_cast<Job*>(data);
    PortalFileChooser::Shared& shared = *job->shared;
    if (!shared.busTried) {
        shared.busTried = true;
        GError* error = nullptr;
        shared.bus = sessionBusKeepingProcess(&error);
        if (!shared.bus) {
            log("ui", "No session bus for the desktop's file chooser: {}", error->message);
            g_error_free(error);
        }
    }
    if (!shared.bus) {
        deliver(job, FileAnswer{true, {}, true});
        delete job;
        return G_SOURCE_REMOVE;
    }
    shared.jobs.insert(job);
    // The request object's path is known before the call, so its answer can't be missed.
    const std::string token = "korvo" + std::to_string(++shared.counter);
    std::string sender = g_dbus_connection_get_unique_name(shared.bus) + 1;
    for (char& c : sender)
        c = c == '.' ? '_' : c;
    job->requestPath = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
    job->subscription = g_dbus_connection_signal_subscribe(
        shared.bus, portalName, "org.freedesktop.portal.Request", "Response", job->requestPath.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NO_MATCH_RULE, onResponse, job, nullptr);
    const bool save = job->request.mode == FileRequest::Mode::saveFile;
    // Sent as a message, since its reply names the connection that took the request.
    GDBusMessage* call =
        g_dbus_message_new_method_call(portalName, portalPath, chooserInterface, save ? "SaveFile" : "OpenFile");
    g_dbus_message_set_body(
        call, g_variant_new("(ss@a{sv})", shared.parent.c_str(), job->request.title.c_str(), options(*job, token)));
    g_dbus_connection_send_message_with_reply(shared.bus, call, G_DBUS_SEND_MESSAGE_FLAGS_NONE, -1, nullptr, nullptr,
                                              onCalled, job);
    g_object_unref(call);
    return G_SOURCE_REMOVE;
}

gboolean quitLoop(gpointer data)
{
    g_main_loop_quit(static_cast<GMainLoop*>(data));
    return G_SOURCE_REMOVE;
}

} // namespace

PortalFileChooser::PortalFileChooser(std::string parentWindow)
    : shared_(std::make_shared<Shared>())
{
    shared_->parent = std::move(parentWindow);
    shared_->context = g_main_context_new();
    shared_->loop = g_main_loop_new(shared_->context, FALSE);
    std::thread([shared = shared_] {
        setCurrentThreadName("korvo-chooser");
        g_main_context_push_thread_default(shared->context);
        g_main_loop_run(shared->loop);
        // Requests still open are forgotten; their answers would find no window.
        while (!shared->jobs.empty())
            finish(*shared->jobs.begin());
        g_main_context_pop_thread_default(shared->context);
        if (shared->bus)
            g_object_unref(shared->bus);
        g_main_loop_unref(shared->loop);
        g_main_context_unref(shared->context);
    }).detach();
}

PortalFileChooser::~PortalFileChooser()
{
    // A chooser still open is left to the desktop; its answer finds the window gone.
    g_main_context_invoke(shared_->context, quitLoop, shared_->loop);
}

void PortalFileChooser::ask(FileRequest request, std::function<void(FileAnswer)> done)
{
    auto* job = new Job{shared_, std::move(request), std::move(done), {}, 0, false};
    g_main_context_invoke(shared_->context, startJob, job);
}

} // namespace korvo::ui
