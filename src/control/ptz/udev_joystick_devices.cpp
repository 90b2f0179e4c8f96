#include "control/ptz/udev_joystick_devices.h"

#include <fcntl.h>
#include <libudev.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>

namespace korvo {
namespace {

constexpr size_t kBitsPerLong = sizeof(unsigned long) * CHAR_BIT;

bool testBit(const unsigned long* bits, size_t bit)
{
    return (bits[bit / kBitsPerLong] >> (bit % kBitsPerLong)) & 1UL;
}

class EvdevDevice final : public EventDevice {
public:
    explicit EvdevDevice(int fd) : fd_(fd) {}
    ~EvdevDevice() override { ::close(fd_); }
    EvdevDevice(const EvdevDevice&) = delete;
    EvdevDevice& operator=(const EvdevDevice&) = delete;

    int fd() const override { return fd_; }

    EventDeviceCaps caps() override
    {
        EventDeviceCaps caps;
        unsigned long absBits[ABS_CNT / kBitsPerLong + 1] = {};
        if (::ioctl(fd_, EVIOCGBIT(EV_ABS, sizeof absBits), absBits) >= 0) {
            for (uint16_t code = 0; code < ABS_CNT; ++code) {
                input_absinfo info{};
                if (testBit(absBits, code) && ::ioctl(fd_, EVIOCGABS(code), &info) >= 0)
                    caps.absAxes[code] = AbsAxisInfo{info.minimum, info.maximum, info.value};
            }
        }
        unsigned long keyBits[KEY_CNT / kBitsPerLong + 1] = {};
        if (::ioctl(fd_, EVIOCGBIT(EV_KEY, sizeof keyBits), keyBits) >= 0) {
            for (uint16_t code = 0; code < KEY_CNT; ++code) {
                if (testBit(keyBits, code))
                    caps.keys.insert(code);
            }
        }
        return caps;
    }

private:
    int fd_;
};

// An event device of the input subsystem, with what udev says of it; nothing for other devices
// (the input devices themselves, joydev's js nodes).
std::optional<DeviceNode> eventNodeOf(udev_device* device)
{
    const char* sysname = udev_device_get_sysname(device);
    const char* devnode = udev_device_get_devnode(device);
    if (!sysname || !devnode || std::string_view(sysname).substr(0, 5) != "event")
        return std::nullopt;
    DeviceNode node{devnode, std::nullopt};
    if (udev_device_get_is_initialized(device) > 0) {
        const char* joystick = udev_device_get_property_value(device, "ID_INPUT_JOYSTICK");
        node.udevJoystick = joystick && std::string_view(joystick) == "1";
    }
    return node;
}

class UdevJoystickDevices final : public JoystickDevices {
public:
    UdevJoystickDevices() : udev_(udev_new()) {}
    ~UdevJoystickDevices() override
    {
        if (monitor_)
            udev_monitor_unref(monitor_);
        if (udev_)
            udev_unref(udev_);
    }
    UdevJoystickDevices(const UdevJoystickDevices&) = delete;
    UdevJoystickDevices& operator=(const UdevJoystickDevices&) = delete;

    std::string watch() override
    {
        if (monitor_)
            return {};
        if (!udev_)
            return "udev is not available";
        // Without a udev daemon nothing arrives on udev's own channel; the kernel's events then
        // announce the devices, without udev records.
        const bool udevRuns = ::access("/run/udev/control", F_OK) == 0;
        monitor_ = udev_monitor_new_from_netlink(udev_, udevRuns ? "udev" : "kernel");
        if (!monitor_)
            return "cannot open a udev monitor";
        if (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "input", nullptr) < 0 ||
            udev_monitor_enable_receiving(monitor_) < 0) {
            udev_monitor_unref(monitor_);
            monitor_ = nullptr;
            return "cannot receive udev events";
        }
        return {};
    }

    int changesFd() const override { return monitor_ ? udev_monitor_get_fd(monitor_) : -1; }

    std::vector<DeviceChange> takeChanges() override
    {
        std::vector<DeviceChange> changes;
        if (!monitor_)
            return changes;
        while (udev_device* device = udev_monitor_receive_device(monitor_)) {
            const char* action = udev_device_get_action(device);
            const std::optional<DeviceNode> node = eventNodeOf(device);
            if (node && action && (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0))
                changes.push_back(DeviceChange{std::strcmp(action, "add") == 0, *node});
            udev_device_unref(device);
        }
        return changes;
    }

    std::vector<DeviceNode> present() override
    {
        std::vector<DeviceNode> nodes;
        if (!udev_)
            return nodes;
        udev_enumerate* enumerate = udev_enumerate_new(udev_);
        if (!enumerate)
            return nodes;
        udev_enumerate_add_match_subsystem(enumerate, "input");
        udev_enumerate_scan_devices(enumerate);
        udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate))
        {
            udev_device* device = udev_device_new_from_syspath(udev_, udev_list_entry_get_name(entry));
            if (!device)
                continue;
            if (const std::optional<DeviceNode> node = eventNodeOf(device))
                nodes.push_back(*node);
            udev_device_unref(device);
        }
        udev_enumerate_unref(enumerate);
        return nodes;
    }

    std::unique_ptr<EventDevice> open(const std::string& path, std::string& error) override
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            error = std::strerror(errno);
            return nullptr;
        }
        return std::make_unique<EvdevDevice>(fd);
    }

private:
    udev* udev_;
    udev_monitor* monitor_ = nullptr;
};

} // namespace

std::unique_ptr<JoystickDevices> makeUdevJoystickDevices()
{
    return std::make_unique<UdevJoystickDevices>();
}

} // namespace korvo
