#pragma once
// Where the joystick reader finds its devices: the Linux event devices (evdev) that are present,
// the ones that come and go, and an open device's capabilities. The reader sees only this
// interface; the system's implementation sits on udev and the evdev ioctls
// (udev_joystick_devices.h), and tests put scripted devices behind it.
//
// Threads: used by the reader's thread only, one call at a time.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace korvo {

// One absolute axis as the kernel describes it: its range and its value now.
struct AbsAxisInfo {
    int32_t minimum = 0;
    int32_t maximum = 0;
    int32_t value = 0;
};

// What an open event device can report.
struct EventDeviceCaps {
    std::map<uint16_t, AbsAxisInfo> absAxes; // by ABS_ code
    std::set<uint16_t> keys;                 // keys and buttons, by KEY_/BTN_ code
};

// An open event device. fd() is non-blocking and delivers whole struct input_event records; it
// reports an error or hang-up when the device goes.
class EventDevice {
public:
    virtual ~EventDevice() = default;
    virtual int fd() const = 0;
    // Asked again after the kernel dropped events, to learn the axes' values now.
    virtual EventDeviceCaps caps() = 0;
};

// An event device node, with what udev says of it: true or false for a device udev has
// classified, nothing for one without a udev record (no udev daemon runs, or not yet).
struct DeviceNode {
    std::string path;
    std::optional<bool> udevJoystick;
};

struct DeviceChange {
    bool added = false; // false: removed
    DeviceNode node;
};

class JoystickDevices {
public:
    virtual ~JoystickDevices() = default;
    // Starts watching for devices that come and go; the reason text when that is not possible.
    // Called at the start of every run of the reader's thread.
    virtual std::string watch() = 0;
    // Readable while changes wait; -1 when nothing is watched.
    virtual int changesFd() const = 0;
    virtual std::vector<DeviceChange> takeChanges() = 0;
    // The event devices there now.
    virtual std::vector<DeviceNode> present() = 0;
    // Opens a device for reading; null with the reason text on failure.
    virtual std::unique_ptr<EventDevice> open(const std::string& path, std::string& error) = 0;
};

} // namespace korvo
