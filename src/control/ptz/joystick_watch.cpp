#include "control/ptz/joystick_watch.h"

#include "core/log.h"
#include "platform/stop_event.h"

#include <linux/input.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace korvo {

struct JoystickWatch::Joystick {
    int id = 0;
    std::string path;
    std::unique_ptr<EventDevice> device;
    AxisDecoder decoder;
    bool dropping = false; // the kernel dropped events; ignore them until the next report
};

JoystickWatch::JoystickWatch(JoystickDevices& devices, AxisSink sink)
    : devices_(devices), sink_(std::move(sink))
{
}

JoystickWatch::~JoystickWatch() = default;

void JoystickWatch::run(const StopEvent& stop)
{
    const std::string problem = devices_.watch();
    if (!problem.empty())
        log("PTZ", "joystick: joysticks plugged in later are not seen ({})", problem);
    log("PTZ", "joystick reader started (evdev)");
    for (const DeviceNode& node : devices_.present())
        consider(node);

    std::vector<pollfd> fds;
    std::vector<int> ids;
    while (!stop.requested()) {
        fds.assign({{stop.fd(), POLLIN, 0}, {devices_.changesFd(), POLLIN, 0}});
        ids.clear();
        for (const auto& joystick : joysticks_) {
            fds.push_back({joystick->device->fd(), POLLIN, 0});
            ids.push_back(joystick->id);
        }
        if (::poll(fds.data(), fds.size(), -1) < 0)
            continue;
        if (stop.requested())
            break;
        std::vector<std::string> gone;
        for (size_t i = 0; i < ids.size(); ++i) {
            const short events = fds[i + 2].revents;
            if (events == 0)
                continue;
            Joystick& joystick = **std::find_if(joysticks_.begin(), joysticks_.end(),
                                                [&](const auto& j) { return j->id == ids[i]; });
            if (!readEvents(joystick) || (events & (POLLERR | POLLHUP | POLLNVAL)))
                gone.push_back(joystick.path);
        }
        for (const std::string& path : gone)
            drop(path);
        if (fds[1].revents & POLLIN) {
            for (const DeviceChange& change : devices_.takeChanges()) {
                if (change.added)
                    consider(change.node);
                else
                    drop(change.node.path);
            }
        }
    }
    joysticks_.clear();
}

void JoystickWatch::consider(const DeviceNode& node)
{
    if (node.udevJoystick == false)
        return;
    if (std::any_of(joysticks_.begin(), joysticks_.end(), [&](const auto& j) { return j->path == node.path; }))
        return;
    std::string error;
    std::unique_ptr<EventDevice> device = devices_.open(node.path, error);
    if (!device) {
        // Without a udev record every event device is tried, keyboards and mice included;
        // only a device known to be a joystick is worth a line.
        if (node.udevJoystick)
            log("PTZ", "joystick: cannot open {} ({})", node.path, error);
        return;
    }
    const EventDeviceCaps caps = device->caps();
    if (!countsAsJoystick(node.udevJoystick, caps))
        return;
    joysticks_.push_back(std::make_unique<Joystick>(Joystick{nextId_++, node.path, std::move(device), AxisDecoder(caps)}));
    log("PTZ", "joystick connected");
}

void JoystickWatch::drop(const std::string& path)
{
    const auto it = std::find_if(joysticks_.begin(), joysticks_.end(), [&](const auto& j) { return j->path == path; });
    if (it == joysticks_.end())
        return;
    const int id = (*it)->id;
    joysticks_.erase(it);
    log("PTZ", "joystick removed");
    for (auto reported = lastReporter_.begin(); reported != lastReporter_.end();) {
        if (reported->second != id) {
            ++reported;
            continue;
        }
        sink_(reported->first, 0.0);
        reported = lastReporter_.erase(reported);
    }
}

bool JoystickWatch::readEvents(Joystick& joystick)
{
    input_event events[64];
    for (;;) {
        const ssize_t n = ::read(joystick.device->fd(), events, sizeof events);
        if (n < 0)
            return errno == EAGAIN || errno == EINTR;
        if (n == 0)
            return false;
        for (size_t i = 0; i < static_cast<size_t>(n) / sizeof(input_event); ++i) {
            const input_event& event = events[i];
            if (event.type == EV_SYN && event.code == SYN_DROPPED) {
                joystick.dropping = true;
            } else if (event.type == EV_SYN && event.code == SYN_REPORT && joystick.dropping) {
                joystick.dropping = false;
                resync(joystick);
            } else if (event.type == EV_ABS && !joystick.dropping) {
                if (const auto axis = joystick.decoder.decode(event.code, event.value))
                    report(joystick, *axis);
            }
        }
    }
}

void JoystickWatch::resync(Joystick& joystick)
{
    for (const auto& [code, info] : joystick.device->caps().absAxes) {
        if (const auto axis = joystick.decoder.decode(code, info.value))
            report(joystick, *axis);
    }
}

void JoystickWatch::report(const Joystick& joystick, const AxisReport& axis)
{
    lastReporter_[axis.axis] = joystick.id;
    if (moved_.insert(axis.axis).second)
        log("PTZ", "joystick: first movement on axis {}, normalized={:.3f}", axisName(axis.axis), axis.value);
    sink_(axis.axis, axis.value);
}

} // namespace korvo
