#include "platform/thread_name.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>

namespace korvo {
namespace {

TEST(ThreadNames, AreShortenedToWhatLinuxKeeps)
{
    EXPECT_EQ(shortenedThreadName("Media decode"), "Media decode");
    EXPECT_EQ(shortenedThreadName("NDI receive Camera 1"), "NDI receive Cam");
    // "é" takes two bytes; it is dropped whole rather than cut in half.
    EXPECT_EQ(shortenedThreadName("OMT receive Cé"), "OMT receive Cé"); // exactly 15 bytes
    EXPECT_EQ(shortenedThreadName("OMT receive Cé1"), "OMT receive Cé");
    EXPECT_EQ(shortenedThreadName("OMT receive Cxé"), "OMT receive Cx");

    std::string seen;
    std::thread([&] {
        setCurrentThreadName("Capture session Logitech BRIO");
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        seen = name;
    }).join();
    EXPECT_EQ(seen, "Capture session");
}

} // namespace
} // namespace korvo
