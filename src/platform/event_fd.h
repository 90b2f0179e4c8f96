#pragma once
// A Linux eventfd used as a wake-up event that poll() can wait on beside other descriptors.
// set, clear and isSet may be called from any thread.

namespace korvo {

class EventFd {
public:
    EventFd();  // unset; fd() is -1 when the system refused one
    ~EventFd();
    EventFd(const EventFd&) = delete;
    EventFd& operator=(const EventFd&) = delete;

    int fd() const { return fd_; }

    // Stays readable until clear(): a manual-reset event, or an auto-reset one when the waiter
    // clears it on every wake-up. Never blocks.
    void set();
    // True when it was set.
    bool clear();
    // Without waiting: whether the event is set.
    bool isSet() const;

private:
    int fd_;
};

} // namespace korvo
