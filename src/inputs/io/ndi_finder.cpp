#include "inputs/io/ndi_finder.h"

#include "core/log.h"
#include "inputs/ndi/ndi_runtime.h"

namespace korvo::io {

NdiFinder::~NdiFinder()
{
    stop();
}

bool NdiFinder::open()
{
    runtime_ = NdiRuntime::hold();
    if (!runtime_)
        return false;
    const ndi::FindCreate settings{.showLocalSources = true, .groups = nullptr, .extraIps = nullptr};
    finder_ = runtime_->find_create_v2(&settings);
    if (!finder_) {
        log("ndi", "find_create_v2 failed");
        runtime_.reset();
    }
    return finder_ != nullptr;
}

void NdiFinder::poll(std::vector<std::string>& out, int timeoutMs)
{
    runtime_->find_wait_for_sources(finder_, static_cast<uint32_t>(timeoutMs));
    uint32_t count = 0;
    const ndi::Source* found = runtime_->find_get_current_sources(finder_, &count);
    for (uint32_t i = 0; found && i < count; ++i)
        if (found[i].name)
            out.emplace_back(found[i].name);
}

void NdiFinder::close()
{
    runtime_->find_destroy(finder_);
    finder_ = nullptr;
    runtime_.reset();
}

} // namespace korvo::io
