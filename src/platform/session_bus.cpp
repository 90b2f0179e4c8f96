#include "platform/session_bus.h"

namespace korvo {

GDBusConnection* sessionBusKeepingProcess(GError** error)
{
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error);
    if (bus)
        g_dbus_connection_set_exit_on_close(bus, FALSE);
    return bus;
}

} // namespace korvo
