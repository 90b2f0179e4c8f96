// Korvo's OSC codec against liblo in both directions: what liblo writes, Korvo reads the same way
// (first argument only, i, f and s), and what Korvo writes, liblo reads as the same message.

#include "control/osc/osc_codec.h"
#include "liblo_peer.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace korvo {
namespace {

using test::Bytes;
using test::libloDeserialise;
using test::libloSerialise;

struct FromLibloCase {
    const char* name;
    std::function<void(lo_message)> fill;
    char typeTag;
    std::optional<int32_t> i;
    std::optional<float> f;
    std::optional<std::string> s;
};

TEST(OscLibloCrossCheck, ReadsWhatLibloWrites)
{
    const FromLibloCase cases[] = {
        {"no argument", [](lo_message) {}, 0, {}, {}, {}},
        {"int", [](lo_message m) { lo_message_add_int32(m, 3); }, 'i', 3, {}, {}},
        {"negative int", [](lo_message m) { lo_message_add_int32(m, std::numeric_limits<int32_t>::min()); }, 'i',
         std::numeric_limits<int32_t>::min(), {}, {}},
        {"float", [](lo_message m) { lo_message_add_float(m, 0.5f); }, 'f', {}, 0.5f, {}},
        {"string", [](lo_message m) { lo_message_add_string(m, "Opening titles"); }, 's', {}, {}, "Opening titles"},
        {"empty string", [](lo_message m) { lo_message_add_string(m, ""); }, 's', {}, {}, ""},
        {"int then string", [](lo_message m) { lo_message_add_int32(m, 7); lo_message_add_string(m, "x"); }, 'i', 7, {}, {}},
        {"double then int", [](lo_message m) { lo_message_add_double(m, 2.0); lo_message_add_int32(m, 4); }, 0, {}, {}, {}},
        {"true", [](lo_message m) { lo_message_add_true(m); }, 0, {}, {}, {}},
        {"int64", [](lo_message m) { lo_message_add_int64(m, 5); }, 0, {}, {}, {}},
        {"blob", [](lo_message m) {
             const uint8_t data[3] = {1, 2, 3};
             lo_blob blob = lo_blob_new(3, data);
             lo_message_add_blob(m, blob);
             lo_blob_free(blob);
         }, 0, {}, {}, {}},
    };
    for (const auto& c : cases) {
        for (const char* path : {"/korvo/cut", "/abc", "/korvo/musictrackname/12"}) {
            SCOPED_TRACE(std::string(c.name) + " at " + path);
            lo_message message = lo_message_new();
            c.fill(message);
            const Bytes datagram = libloSerialise(message, path);
            const auto decoded = decodeOscMessage(datagram.data(), datagram.size());
            ASSERT_TRUE(decoded);
            EXPECT_EQ(decoded->address, path);
            EXPECT_EQ(decoded->typeTag, c.typeTag);
            EXPECT_EQ(decoded->intArg, c.i);
            EXPECT_EQ(decoded->floatArg, c.f);
            EXPECT_EQ(decoded->stringArg, c.s);
        }
    }
}

TEST(OscLibloCrossCheck, ReadsLibloBundlesInOrder)
{
    lo_bundle inner = lo_bundle_new(LO_TT_IMMEDIATE);
    lo_message fade = lo_message_new();
    lo_bundle_add_message(inner, "/korvo/fade", fade);
    lo_bundle outer = lo_bundle_new(LO_TT_IMMEDIATE);
    lo_message play = lo_message_new();
    lo_message_add_int32(play, 2);
    lo_bundle_add_message(outer, "/korvo/play", play);
    lo_bundle_add_bundle(outer, inner);
    lo_message cut = lo_message_new();
    lo_bundle_add_message(outer, "/korvo/cut", cut);

    size_t size = 0;
    void* data = lo_bundle_serialise(outer, nullptr, &size);
    const Bytes datagram(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    std::free(data);
    lo_bundle_free_recursive(outer);

    const auto messages = decodeOscPacket(datagram.data(), datagram.size());
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].address, "/korvo/play");
    EXPECT_EQ(messages[0].intArg, 2);
    EXPECT_EQ(messages[1].address, "/korvo/fade");
    EXPECT_EQ(messages[2].address, "/korvo/cut");
}

TEST(OscLibloCrossCheck, LibloReadsWhatKorvoWrites)
{
    for (const int32_t value : {0, 3, -1, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()}) {
        for (const char* path : {"/korvo/state/program", "/abc", "/korvo/state/pip/5"}) {
            SCOPED_TRACE(std::to_string(value) + " at " + path);
            const auto read = libloDeserialise(encodeOscInt(path, value));
            ASSERT_TRUE(read);
            EXPECT_EQ(read->path, path);
            EXPECT_EQ(read->types, "i");
            EXPECT_EQ(read->i, value);
        }
    }
    for (const char* text : {"", "abc", "abcd", "Caf\xC3\xA9 \xF0\x9F\x8E\xB5 Mix"}) {
        SCOPED_TRACE(text);
        const auto read = libloDeserialise(encodeOscString("/korvo/musictrackname/1", text));
        ASSERT_TRUE(read);
        EXPECT_EQ(read->path, "/korvo/musictrackname/1");
        EXPECT_EQ(read->types, "s");
        EXPECT_EQ(read->s, text);
    }
}

} // namespace
} // namespace korvo
