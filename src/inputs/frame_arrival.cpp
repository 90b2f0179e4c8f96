#include "inputs/frame_arrival.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>

namespace korvo {
namespace {

std::atomic<uint64_t> arrivedCount{0};

} // namespace

int frameArrivedEvent()
{
    static const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd;
}

void signalFrameArrived()
{
    arrivedCount.fetch_add(1, std::memory_order_relaxed);
    const uint64_t one = 1;
    // The only failure of a non-blocking eventfd write is a counter at its maximum, which
    // leaves the event set: nothing is lost.
    [[maybe_unused]] auto ignored = ::write(frameArrivedEvent(), &one, sizeof one);
}

bool takeFrameArrived()
{
    uint64_t count = 0;
    return ::read(frameArrivedEvent(), &count, sizeof count) == static_cast<ssize_t>(sizeof count);
}

uint64_t framesArrived()
{
    return arrivedCount.load(std::memory_order_relaxed);
}

} // namespace korvo
