#include "platform/stop_event.h"

#include <poll.h>

#include <utility>

namespace korvo {

StopEvent::StopEvent(std::stop_token token)
    : token_(token)
    , onStop_(std::move(token), SetEvent{&event_})
{
}

bool StopEvent::waitFor(int milliseconds) const
{
    pollfd entry{event_.fd(), POLLIN, 0};
    ::poll(&entry, 1, milliseconds);
    return requested();
}

} // namespace korvo
