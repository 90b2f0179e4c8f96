#include "inputs/io/omt_finder.h"

#include "inputs/omt/omt_runtime.h"

namespace korvo::io {

OmtFinder::~OmtFinder()
{
    stop();
}

bool OmtFinder::open()
{
    return OmtRuntime::api() != nullptr;
}

void OmtFinder::poll(std::vector<std::string>& out, int)
{
    const OmtApi* api = OmtRuntime::api();
    if (!api)
        return;
    int32_t count = 0;
    char** addresses = api->omt_discovery_getaddresses(&count);
    for (int32_t i = 0; addresses && i < count; ++i)
        if (addresses[i])
            out.emplace_back(addresses[i]);
}

} // namespace korvo::io
