#pragma once
// Joysticks for the reader's real thread without a kernel device: each is a socket pair that
// carries struct input_event records as an event device does, with its capabilities and axis
// values scripted. The test plugs, moves and unplugs them; the reader gets their source.
// Header only, so that the benchmarks can drive the reader too.

#include "control/ptz/joystick_devices.h"
#include "platform/event_fd.h"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace korvo::test {

struct ScriptedJoystick {
    std::map<uint16_t, AbsAxisInfo> axes;
    std::set<uint16_t> keys = {BTN_TRIGGER};
    std::optional<bool> udevJoystick = true;
};

// A stick with X and Y over -1000..1000 (so raw 120 is 0.12), a twist on Z and a throttle and
// rudder over the same range, all centred.
inline ScriptedJoystick flightStick()
{
    ScriptedJoystick stick;
    for (int code : {ABS_X, ABS_Y, ABS_Z, ABS_RZ, ABS_THROTTLE, ABS_RUDDER})
        stick.axes[static_cast<uint16_t>(code)] = AbsAxisInfo{-1000, 1000, 0};
    return stick;
}

// A gamepad as Linux drivers present one: sticks on X/Y and RX/RY, triggers on Z and RZ resting
// at the bottom of 0..255.
inline ScriptedJoystick gamepad()
{
    ScriptedJoystick pad;
    for (int code : {ABS_X, ABS_Y, ABS_RX, ABS_RY})
        pad.axes[static_cast<uint16_t>(code)] = AbsAxisInfo{-32768, 32767, 0};
    pad.axes[ABS_Z] = AbsAxisInfo{0, 255, 0};
    pad.axes[ABS_RZ] = AbsAxisInfo{0, 255, 0};
    pad.keys = {BTN_GAMEPAD, BTN_EAST, BTN_TL, BTN_TR};
    return pad;
}

class ScriptedJoysticks {
public:
    ScriptedJoysticks() : state_(std::make_shared<State>()) {}
    ~ScriptedJoysticks()
    {
        std::lock_guard lock(state_->mutex);
        for (auto& [path, device] : state_->devices)
            closeEnds(device);
    }
    ScriptedJoysticks(const ScriptedJoysticks&) = delete;
    ScriptedJoysticks& operator=(const ScriptedJoysticks&) = delete;

    // The source to hand to the reader; this object stays the way to script it.
    std::unique_ptr<JoystickDevices> source() { return std::make_unique<Source>(state_); }

    // Present from now on; announced as added to a reader already watching.
    void plug(const std::string& path, ScriptedJoystick joystick)
    {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
            return;
        ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
        std::lock_guard lock(state_->mutex);
        state_->devices[path] = Device{std::move(joystick), ends[0], ends[1]};
        state_->changes.push_back(DeviceChange{true, DeviceNode{path, state_->devices[path].joystick.udevJoystick}});
        state_->changed.set();
    }

    // The device goes: its events end, and with announce the removal is reported as udev would.
    // Without it the device just fails.
    void unplug(const std::string& path, bool announce = true)
    {
        std::lock_guard lock(state_->mutex);
        auto it = state_->devices.find(path);
        if (it == state_->devices.end())
            return;
        closeEnds(it->second);
        state_->devices.erase(it);
        if (announce) {
            state_->changes.push_back(DeviceChange{false, DeviceNode{path, std::nullopt}});
            state_->changed.set();
        }
    }

    // One axis moves: the event and its report, and the value the device answers when asked.
    void move(const std::string& path, uint16_t code, int32_t value)
    {
        setValue(path, code, value);
        send(path, {{EV_ABS, code, value}, {EV_SYN, SYN_REPORT, 0}});
    }

    // The axis's value the device answers when asked, without an event (events the kernel dropped).
    void setValue(const std::string& path, uint16_t code, int32_t value)
    {
        std::lock_guard lock(state_->mutex);
        auto it = state_->devices.find(path);
        if (it != state_->devices.end())
            it->second.joystick.axes[code].value = value;
    }

    struct Event {
        uint16_t type;
        uint16_t code;
        int32_t value;
    };

    // Events as one read's worth.
    void send(const std::string& path, const std::vector<Event>& events)
    {
        std::vector<input_event> records;
        for (const Event& e : events) {
            input_event record{};
            record.type = e.type;
            record.code = e.code;
            record.value = e.value;
            records.push_back(record);
        }
        std::lock_guard lock(state_->mutex);
        auto it = state_->devices.find(path);
        if (it != state_->devices.end())
            (void)!::write(it->second.testEnd, records.data(), records.size() * sizeof(input_event));
    }

    // How many times the reader opened a device.
    int opens() const
    {
        std::lock_guard lock(state_->mutex);
        return state_->opens;
    }

    // How many times the reader asked a device for its capabilities. A move made before the
    // reader first asked is already in the values it got, as with a real device, and sends no
    // event of its own.
    int queries() const
    {
        std::lock_guard lock(state_->mutex);
        return state_->queries;
    }

private:
    struct Device {
        ScriptedJoystick joystick;
        int testEnd = -1;
        int readerEnd = -1; // handed to the reader on open
    };

    struct State {
        mutable std::mutex mutex;
        std::map<std::string, Device> devices;
        std::vector<DeviceChange> changes;
        EventFd changed;
        int opens = 0;
        int queries = 0;
    };

    static void closeEnds(Device& device)
    {
        if (device.testEnd >= 0)
            ::close(device.testEnd);
        if (device.readerEnd >= 0)
            ::close(device.readerEnd);
        device.testEnd = device.readerEnd = -1;
    }

    class OpenDevice final : public EventDevice {
    public:
        OpenDevice(std::shared_ptr<State> state, std::string path, int fd)
            : state_(std::move(state)), path_(std::move(path)), fd_(fd)
        {
        }
        ~OpenDevice() override { ::close(fd_); }
        OpenDevice(const OpenDevice&) = delete;
        OpenDevice& operator=(const OpenDevice&) = delete;

        int fd() const override { return fd_; }
        EventDeviceCaps caps() override
        {
            std::lock_guard lock(state_->mutex);
            ++state_->queries;
            EventDeviceCaps caps;
            auto it = state_->devices.find(path_);
            if (it != state_->devices.end()) {
                caps.absAxes = it->second.joystick.axes;
                caps.keys = it->second.joystick.keys;
            }
            return caps;
        }

    private:
        std::shared_ptr<State> state_;
        std::string path_;
        int fd_;
    };

    class Source final : public JoystickDevices {
    public:
        explicit Source(std::shared_ptr<State> state) : state_(std::move(state)) {}

        std::string watch() override
        {
            std::lock_guard lock(state_->mutex);
            // What was plugged before the watch began is present, not a change.
            state_->changes.clear();
            state_->changed.clear();
            return {};
        }
        int changesFd() const override { return state_->changed.fd(); }
        std::vector<DeviceChange> takeChanges() override
        {
            std::lock_guard lock(state_->mutex);
            state_->changed.clear();
            return std::exchange(state_->changes, {});
        }
        std::vector<DeviceNode> present() override
        {
            std::lock_guard lock(state_->mutex);
            std::vector<DeviceNode> nodes;
            for (const auto& [path, device] : state_->devices)
                nodes.push_back(DeviceNode{path, device.joystick.udevJoystick});
            return nodes;
        }
        std::unique_ptr<EventDevice> open(const std::string& path, std::string& error) override
        {
            std::lock_guard lock(state_->mutex);
            auto it = state_->devices.find(path);
            if (it == state_->devices.end() || it->second.readerEnd < 0) {
                error = "No such device";
                return nullptr;
            }
            ++state_->opens;
            return std::make_unique<OpenDevice>(state_, path, std::exchange(it->second.readerEnd, -1));
        }

    private:
        std::shared_ptr<State> state_;
    };

    std::shared_ptr<State> state_;
};

} // namespace korvo::test
