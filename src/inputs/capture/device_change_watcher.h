#pragma once
// Turns the system's notices of video and sound devices coming and going into one rescan on the
// UI thread, half a second after the first notice of a burst.
//
// Threads: start, stop and the destructor run on the UI thread; the callback runs there too. A
// thread of the watcher's own listens to the system and only schedules.

#include <functional>
#include <memory>

namespace korvo::io {

class DeviceChangeWatcher {
public:
    static constexpr double kDebounceSeconds = 0.5;

    DeviceChangeWatcher();
    ~DeviceChangeWatcher();
    DeviceChangeWatcher(const DeviceChangeWatcher&) = delete;
    DeviceChangeWatcher& operator=(const DeviceChangeWatcher&) = delete;

    // Replaces a running watch. False, after logging "Hot-plug notifications unavailable", when
    // the system's notices cannot be had.
    bool start(std::function<void()> callback);
    // A rescan still scheduled then does nothing. Idle: nothing.
    void stop();

    struct State;

private:
    struct Listener;
    std::shared_ptr<State> state_;
    std::unique_ptr<Listener> listener_;
};

} // namespace korvo::io
