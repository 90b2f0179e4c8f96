#include "inputs/network_input.h"

#include "core/log.h"
#include "inputs/source_names.h"
#include "platform/thread_name.h"

#include <utility>

namespace korvo {

NetworkInput::NetworkInput(std::string sourceId, const char* logTag, std::string_view channelPrefix)
    : Input(networkSourceDisplayName(sourceId))
    , sourceId_(std::move(sourceId))
    , logTag_(logTag)
    , audio_(std::string(channelPrefix) + sourceId_, true, false)
{
}

void NetworkInput::start()
{
    if (thread_.joinable())
        return;
    if (!runtimeAvailable()) {
        log(logTag_, "Can't receive '{}': {}", logSafe(sourceId_), unavailableReason());
        return;
    }
    // Linux keeps 15 bytes of a thread name: a short prefix leaves room for the source's.
    thread_ = std::jthread([this, threadName = std::string(logTag_) + ":" + name, self = weak_from_this()](
                               std::stop_token stop) {
        setCurrentThreadName(threadName);
        receive(stop, self);
    });
}

void NetworkInput::stop()
{
    if (!thread_.joinable())
        return;
    thread_.request_stop();
    thread_.join();
    newest_.clear();
    audio_.flush();
}

void NetworkInput::noteDropped(bool& noted, std::string_view fault)
{
    ++dropped_;
    if (noted)
        return;
    log(logTag_, "'{}': {}, dropped", logSafe(sourceId_), fault);
    noted = true;
}

} // namespace korvo
