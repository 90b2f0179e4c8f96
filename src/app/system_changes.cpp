#include "app/system_changes.h"

#include <libudev.h>
#include <unistd.h>

#include <array>

namespace korvo {
namespace {

constexpr std::array<const char*, 4> watchedSubsystems = {"power_supply", "sound", "usb", "video4linux"};

} // namespace

SystemChange systemChangeOf(std::string_view subsystem)
{
    if (subsystem == "power_supply")
        return SystemChange::power;
    if (subsystem == "sound" || subsystem == "usb" || subsystem == "video4linux")
        return SystemChange::devices;
    return SystemChange::none;
}

SystemChanges::SystemChanges()
    : udev_(udev_new())
{
    if (!udev_) {
        error_ = "udev is not available";
        return;
    }
    const bool udevRuns = ::access("/run/udev/control", F_OK) == 0;
    monitor_ = udev_monitor_new_from_netlink(udev_, udevRuns ? "udev" : "kernel");
    if (!monitor_) {
        error_ = "cannot open a udev monitor";
        return;
    }
    for (const char* subsystem : watchedSubsystems) {
        if (udev_monitor_filter_add_match_subsystem_devtype(monitor_, subsystem, nullptr) < 0) {
            error_ = "cannot filter udev events";
            break;
        }
    }
    if (error_.empty() && udev_monitor_enable_receiving(monitor_) < 0)
        error_ = "cannot receive udev events";
    if (!error_.empty()) {
        udev_monitor_unref(monitor_);
        monitor_ = nullptr;
    }
}

SystemChanges::~SystemChanges()
{
    if (monitor_)
        udev_monitor_unref(monitor_);
    if (udev_)
        udev_unref(udev_);
}

int SystemChanges::fd() const
{
    return monitor_ ? udev_monitor_get_fd(monitor_) : -1;
}

SystemChanges::Taken SystemChanges::take()
{
    Taken taken;
    if (!monitor_)
        return taken;
    while (udev_device* device = udev_monitor_receive_device(monitor_)) {
        const char* subsystem = udev_device_get_subsystem(device);
        switch (systemChangeOf(subsystem ? subsystem : "")) {
        case SystemChange::power:
            taken.power = true;
            break;
        case SystemChange::devices:
            taken.devices = true;
            break;
        case SystemChange::none:
            break;
        }
        udev_device_unref(device);
    }
    return taken;
}

} // namespace korvo
