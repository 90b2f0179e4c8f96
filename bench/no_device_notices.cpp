// Preloaded into the korvo program by the idle benchmark: the system's device notices can't be
// listened to, as in a container or a sandbox, since a udev monitor can't be opened.

#include <libudev.h>

#include <cerrno>

extern "C" udev_monitor* udev_monitor_new_from_netlink(udev*, const char*)
{
    errno = EPERM;
    return nullptr;
}
