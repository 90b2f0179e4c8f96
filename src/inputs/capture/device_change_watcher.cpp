// The hot-plug watch over a udev monitor of the video4linux and sound subsystems.

#include "inputs/capture/device_change_watcher.h"

#include "core/log.h"
#include "core/ui_thread.h"
#include "platform/stop_event.h"
#include "platform/thread_name.h"

#include <libudev.h>
#include <poll.h>

#include <atomic>
#include <thread>
#include <utility>

namespace korvo::io {

struct DeviceChangeWatcher::State {
    std::function<void()> callback;
    std::atomic<bool> pending{false};
};

namespace {

// A notice schedules one rescan unless one is already scheduled; the flag is cleared just before
// the callback runs, so a notice during the rescan schedules another.
void schedule(const std::shared_ptr<DeviceChangeWatcher::State>& state)
{
    if (state->pending.exchange(true))
        return;
    UiThread::after(DeviceChangeWatcher::kDebounceSeconds,
                    [weak = std::weak_ptr<DeviceChangeWatcher::State>(state)] {
                        const auto alive = weak.lock();
                        if (!alive)
                            return;
                        alive->pending = false;
                        alive->callback();
                    });
}

} // namespace

// The monitor and the thread that reads it.
struct DeviceChangeWatcher::Listener {
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
    std::jthread thread;

    ~Listener()
    {
        if (thread.joinable()) {
            thread.request_stop();
            thread.join();
        }
        if (monitor)
            udev_monitor_unref(monitor);
        if (context)
            udev_unref(context);
    }

    bool open()
    {
        context = udev_new();
        monitor = context ? udev_monitor_new_from_netlink(context, "udev") : nullptr;
        return monitor && udev_monitor_filter_add_match_subsystem_devtype(monitor, "video4linux", nullptr) >= 0
            && udev_monitor_filter_add_match_subsystem_devtype(monitor, "sound", nullptr) >= 0
            && udev_monitor_enable_receiving(monitor) >= 0;
    }

    void run(const std::stop_token& stop, const std::shared_ptr<State>& state)
    {
        setCurrentThreadName("Device watch");
        const StopEvent stopEvent(stop);
        while (!stop.stop_requested()) {
            pollfd waits[2] = {{stopEvent.fd(), POLLIN, 0}, {udev_monitor_get_fd(monitor), POLLIN, 0}};
            if (::poll(waits, 2, -1) < 0 && errno != EINTR)
                return;
            if (!(waits[1].revents & POLLIN))
                continue;
            while (udev_device* device = udev_monitor_receive_device(monitor)) {
                const std::string action = udev_device_get_action(device) ? udev_device_get_action(device) : "";
                udev_device_unref(device);
                if (action == "add" || action == "remove")
                    schedule(state);
            }
        }
    }
};

DeviceChangeWatcher::DeviceChangeWatcher() = default;

DeviceChangeWatcher::~DeviceChangeWatcher()
{
    stop();
}

bool DeviceChangeWatcher::start(std::function<void()> callback)
{
    stop();
    auto state = std::make_shared<State>();
    state->callback = std::move(callback);
    auto listener = std::make_unique<Listener>();
    if (!listener->open()) {
        log("capture", "Hot-plug notifications unavailable");
        return false;
    }
    listener->thread = std::jthread([raw = listener.get(), state](std::stop_token token) { raw->run(token, state); });
    state_ = std::move(state);
    listener_ = std::move(listener);
    return true;
}

void DeviceChangeWatcher::stop()
{
    listener_.reset();
    state_.reset();
}

} // namespace korvo::io
