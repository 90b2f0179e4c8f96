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

// Names taken from outside (a network source's, a camera's) are printed as they are by debuggers,
// top and crash reports: nothing in them may drive a terminal or be cut in half.
TEST(ThreadNames, HoldNoControlCharacterOrMalformedUtf8)
{
    struct Case {
        const char* name;
        const char* kept;
    };
    const Case cases[] = {
        {"ndi:\x1B[2J\nOne", "ndi:?[2J?One"},
        {"cap:Cam\t\x07\x7F", "cap:Cam???"},
        // C1 controls
        {"omt:\xC2\x9B" "2J \xC2\x85", "omt:?2J ?"},
        // Malformed UTF-8 becomes U+FFFD, which is never cut in half either.
        {"ndi:\xFF\xE2\x82", "ndi:\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"ndi:Kamera \xFF\xFF", "ndi:Kamera \xEF\xBF\xBD"},
        // Printable characters beyond ASCII are kept as they are.
        {"omt:Caf\xC3\xA9 \xC2\xA0\xE2\x80\xA2", "omt:Caf\xC3\xA9 \xC2\xA0\xE2\x80\xA2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shortenedThreadName(c.name), c.kept) << c.kept;
}

} // namespace
} // namespace korvo
