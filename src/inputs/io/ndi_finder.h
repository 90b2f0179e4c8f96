#pragma once
// The NDI sources on the network, by their full names, from the NDI runtime's finder. The
// runtime's own wait paces the polls. Threads: as SourceFinder.

#include "inputs/io/source_finder.h"
#include "inputs/ndi/ndi_api.h"

#include <memory>

namespace korvo::io {

class NdiFinder final : public SourceFinder {
public:
    NdiFinder() = default;
    ~NdiFinder() override;

protected:
    bool open() override;
    void poll(std::vector<std::string>& out, int timeoutMs) override;
    void close() override;
    std::string threadName() const override { return "NDI finder"; }
    const char* logTag() const override { return "ndi"; }
    int rescanIntervalMs() const override { return 0; }

private:
    // Keeps the runtime running while the finder exists.
    std::shared_ptr<const NDIlib_v6> runtime_;
    ndi::FindInstance finder_ = nullptr;
};

} // namespace korvo::io
