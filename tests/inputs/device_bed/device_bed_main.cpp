// The entry of the device test bed's tests: the process starts itself again under umockdev's
// preload library, which must be loaded before anything reads /sys.

#include "support/sanitizer_runtime.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

// A sanitizer that writes its reports to files creates their folder while it starts, before the
// preload library is ready to pass its file calls on; the reports of this executable go to
// standard error instead.
void dropLogPath(const char* variable)
{
    const char* value = std::getenv(variable);
    if (!value)
        return;
    std::string kept;
    std::string options = value;
    size_t start = 0;
    while (start <= options.size()) {
        const size_t end = std::min(options.find(':', start), options.size());
        const std::string option = options.substr(start, end - start);
        if (!option.empty() && option.rfind("log_path=", 0) != 0)
            kept += (kept.empty() ? "" : ":") + option;
        start = end + 1;
    }
    ::setenv(variable, kept.c_str(), 1);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string earlier = std::getenv("LD_PRELOAD") ? std::getenv("LD_PRELOAD") : "";
    if (earlier.find("libumockdev-preload") == std::string::npos) {
        std::string preload = "libumockdev-preload.so.0";
        if (const std::string runtime = korvo::test::sanitizerRuntimeLibrary(); !runtime.empty())
            preload = runtime + ":" + preload;
        if (!earlier.empty())
            preload += ":" + earlier;
        ::setenv("KORVO_EARLIER_LD_PRELOAD", earlier.c_str(), 1);
        ::setenv("LD_PRELOAD", preload.c_str(), 1);
        for (const char* variable : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
            dropLogPath(variable);
        ::execv("/proc/self/exe", argv);
        return 127;
    }
    // The programs the tests start (the sound server, pactl, convert) run without the bed.
    if (const char* before = std::getenv("KORVO_EARLIER_LD_PRELOAD")) {
        ::setenv("LD_PRELOAD", before, 1);
        ::unsetenv("KORVO_EARLIER_LD_PRELOAD");
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
