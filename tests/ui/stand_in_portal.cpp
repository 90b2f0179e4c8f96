#include "stand_in_portal.h"

namespace korvo::test {
namespace {

constexpr const char* chooserXml = R"(<node>
  <interface name="org.freedesktop.portal.FileChooser">
    <method name="OpenFile"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="SaveFile"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  </interface>
</node>)";

} // namespace

StandInPortal::StandInPortal(const std::string& address)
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
        g_dbus_connection_register_object(bus_, "/org/freedesktop/portal/desktop", node->interfaces[0], &vtable, this,
                                          nullptr, nullptr);
        g_dbus_node_info_unref(node);
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
            nullptr);
        if (reply)
            g_variant_unref(reply);
        ready_ = true;
        g_main_loop_run(loop_);
        // The reply to a request taken goes out before the stand-in leaves.
        g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
        g_main_context_pop_thread_default(context_);
    });
}

StandInPortal::~StandInPortal()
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

void StandInPortal::answerWith(guint32 response, const std::string& resultsText)
{
    std::lock_guard lock(mutex_);
    answering_ = true;
    response_ = response;
    results_ = resultsText;
}

void StandInPortal::leaveOpen()
{
    std::lock_guard lock(mutex_);
    answering_ = false;
}

std::vector<StandInPortal::Asked> StandInPortal::asked()
{
    std::lock_guard lock(mutex_);
    return asked_;
}

void StandInPortal::call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
                         const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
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
    bool answering = true;
    guint32 response = 0;
    std::string results;
    {
        std::lock_guard lock(self->mutex_);
        self->asked_.push_back({method, parent, title, options});
        answering = self->answering_;
        response = self->response_;
        results = self->results_;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", handle.c_str()));
    if (!answering)
        return;
    GVariant* resultValue = g_variant_parse(G_VARIANT_TYPE("a{sv}"), results.c_str(), nullptr, nullptr, nullptr);
    g_dbus_connection_emit_signal(connection, sender, handle.c_str(), "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(u@a{sv})", response, resultValue), nullptr);
}

std::string uriAnswer(const std::filesystem::path& path)
{
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string answer = std::string("{'uris': <['") + uri + "']>}";
    g_free(uri);
    return answer;
}

} // namespace korvo::test
