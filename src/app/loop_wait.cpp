#include "app/loop_wait.h"

#include <algorithm>

namespace korvo {

int loopTimeoutMs(double secondsUntilNextTimer)
{
    const double milliseconds = std::clamp(secondsUntilNextTimer * 1000.0, 0.0, 16.0);
    return static_cast<int>(milliseconds);
}

void waitForAny(std::span<pollfd> fds, int timeoutMs)
{
    for (pollfd& entry : fds) {
        entry.events = POLLIN;
        entry.revents = 0;
    }
    ::poll(fds.data(), static_cast<nfds_t>(fds.size()), timeoutMs);
}

} // namespace korvo
