#include "platform/thread_priority.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>

namespace korvo {

bool raiseCurrentThreadPriority(ThreadRole role)
{
    // Moderate priorities: above every normal thread, below the kernel's own real-time work.
    const int wanted = role == ThreadRole::soundRender ? 20 : 18;
    sched_param param{};
    param.sched_priority = std::clamp(wanted, sched_get_priority_min(SCHED_RR), sched_get_priority_max(SCHED_RR));
    return pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0;
}

} // namespace korvo
