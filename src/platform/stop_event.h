#pragma once
// A stop request that poll() can wait on: a thread that waits on descriptors (its own wake-up
// events, a device's) adds fd() to them and so ends its wait as soon as stop is requested on the
// token's stop source. Set from that moment (at once when stop was already requested) and never
// cleared.
//
// Threads: owned by the thread that waits on it; the stop request may come from any thread.

#include "platform/event_fd.h"

#include <stop_token>

namespace korvo {

class StopEvent {
public:
    explicit StopEvent(std::stop_token token);
    StopEvent(const StopEvent&) = delete;
    StopEvent& operator=(const StopEvent&) = delete;

    int fd() const { return event_.fd(); }
    bool requested() const { return token_.stop_requested(); }
    // Waits up to that long for the request (-1: without a limit); true once stop was requested.
    bool waitFor(int milliseconds) const;

private:
    struct SetEvent {
        EventFd* event;
        void operator()() const noexcept { event->set(); }
    };

    std::stop_token token_;
    EventFd event_;
    std::stop_callback<SetEvent> onStop_; // after event_, so it is gone before event_ closes
};

} // namespace korvo
