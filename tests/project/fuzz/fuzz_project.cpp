// libFuzzer entry: any bytes as a show file must keep the round-trip property.
#include "project_property.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto fault = korvo::test::projectRoundTripFault({reinterpret_cast<const char*>(data), size});
    if (fault) {
        std::fprintf(stderr, "show-file property broken: %s\n", fault->c_str());
        std::abort();
    }
    return 0;
}
