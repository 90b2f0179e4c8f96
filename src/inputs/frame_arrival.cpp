#include "inputs/frame_arrival.h"

#include "platform/event_fd.h"

#include <atomic>

namespace korvo {
namespace {

std::atomic<uint64_t> arrivedCount{0};

// Never destroyed: sources may signal it until the very end of the process.
EventFd& arrivedEvent()
{
    static EventFd& event = *new EventFd;
    return event;
}

} // namespace

int frameArrivedEvent()
{
    return arrivedEvent().fd();
}

void signalFrameArrived()
{
    arrivedCount.fetch_add(1, std::memory_order_relaxed);
    arrivedEvent().set();
}

bool takeFrameArrived()
{
    return arrivedEvent().clear();
}

uint64_t framesArrived()
{
    return arrivedCount.load(std::memory_order_relaxed);
}

} // namespace korvo
