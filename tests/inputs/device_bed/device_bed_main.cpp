// The entry of the device test bed's tests: the process starts itself again under umockdev's
// preload library, which must be loaded before anything reads /sys.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    const std::string earlier = std::getenv("LD_PRELOAD") ? std::getenv("LD_PRELOAD") : "";
    if (earlier.find("libumockdev-preload") == std::string::npos) {
        std::string preload = "libumockdev-preload.so.0";
        if (!earlier.empty())
            preload += ":" + earlier;
        ::setenv("LD_PRELOAD", preload.c_str(), 1);
        // The address sanitizer wants to be first; the preload library only redirects files.
        std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
        ::setenv("ASAN_OPTIONS", (asan.empty() ? "" : asan + ":").append("verify_asan_link_order=0").c_str(), 1);
        ::execv("/proc/self/exe", argv);
        return 127;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
