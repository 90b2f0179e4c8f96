#pragma once
// What every audio thread wraps its work in (the render, device, capture and completion hand-off
// threads, and the sound server's callbacks into code of another owner): an exception from that
// work (a callback that throws, an allocation that fails) is logged under "audio" as "<what>
// failed: <reason>" and ends the work as a failure that the caller reports to its owner, instead
// of ending the process. Any thread.

#include <exception>
#include <string_view>

namespace korvo {

// Logs the failure; never throws.
void logThreadFailure(std::string_view what, const char* reason) noexcept;

// True when work returned normally, false when it threw (and the failure was logged).
template <typename Work>
bool runGuarded(std::string_view what, Work&& work) noexcept
{
    try {
        work();
        return true;
    } catch (const std::exception& error) {
        logThreadFailure(what, error.what());
    } catch (...) {
        logThreadFailure(what, "unknown exception");
    }
    return false;
}

} // namespace korvo
