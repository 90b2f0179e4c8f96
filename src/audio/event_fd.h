#pragma once
// A Linux eventfd used as a wake-up event that poll() can wait on beside other descriptors.
// set and clear may be called from any thread.

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace korvo {

class EventFd {
public:
    EventFd() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~EventFd()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    EventFd(const EventFd&) = delete;
    EventFd& operator=(const EventFd&) = delete;

    int fd() const { return fd_; }

    // Stays readable until clear() (a manual-reset event; auto-reset use clears on every wake).
    void set()
    {
        const uint64_t one = 1;
        (void)!write(fd_, &one, sizeof one);
    }

    void clear()
    {
        uint64_t count = 0;
        (void)!read(fd_, &count, sizeof count);
    }

    // Without waiting: whether the event is set.
    bool isSet() const
    {
        pollfd entry{fd_, POLLIN, 0};
        return poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN);
    }

private:
    int fd_;
};

} // namespace korvo
