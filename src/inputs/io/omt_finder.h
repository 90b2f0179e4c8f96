#pragma once
// The OMT sources on the network, by their addresses, from the OMT library's discovery, polled
// once a second. Threads: as SourceFinder.

#include "inputs/io/source_finder.h"

namespace korvo::io {

class OmtFinder final : public SourceFinder {
public:
    OmtFinder() = default;
    ~OmtFinder() override;

protected:
    bool open() override;
    void poll(std::vector<std::string>& out, int timeoutMs) override;
    void close() override {}
    std::string threadName() const override { return "OMT finder"; }
    const char* logTag() const override { return "omt"; }
};

} // namespace korvo::io
