// The entry of the device test bed's tests: the process starts itself again under umockdev's
// preload library, which must be loaded before anything reads /sys.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

// The sanitizer runtime this build runs with, if any: it has to come before the preload
// library, whose calls it would otherwise make before the library is ready.
std::string sanitizerRuntime()
{
    void* symbol = ::dlsym(RTLD_DEFAULT, "__sanitizer_print_stack_trace");
    Dl_info info{};
    if (!symbol || !::dladdr(symbol, &info) || !info.dli_fname)
        return {};
    const std::string file = info.dli_fname;
    return file.find(".so") == std::string::npos ? std::string() : file;
}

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
        if (const std::string runtime = sanitizerRuntime(); !runtime.empty())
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
