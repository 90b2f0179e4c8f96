#include "audio/thread_guard.h"

#include "core/log.h"

namespace korvo {

void logThreadFailure(std::string_view what, const char* reason) noexcept
{
    try {
        log("audio", "{} failed: {}", what, reason);
    } catch (...) {
        // Nothing left to tell it with (the log itself could not allocate); the thread still ends
        // its work as a failure.
    }
}

} // namespace korvo
