#include "platform/event_fd.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace korvo {

EventFd::EventFd() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

EventFd::~EventFd()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void EventFd::set()
{
    const uint64_t one = 1;
    // The only failure of a non-blocking write is a counter at its maximum, which leaves the
    // event set: nothing is lost.
    (void)!::write(fd_, &one, sizeof one);
}

bool EventFd::clear()
{
    uint64_t count = 0;
    return ::read(fd_, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
}

bool EventFd::isSet() const
{
    pollfd entry{fd_, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN);
}

} // namespace korvo
