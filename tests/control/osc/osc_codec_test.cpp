// The OSC codec on hand-made datagrams: what a message yields, how bundles are walked, strict
// UTF-8, and the exact bytes the encoders write.

#include "control/osc/osc_codec.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace korvo {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes be32(uint32_t v)
{
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

// An OSC string: the text and 1 to 4 zero bytes.
Bytes padded(std::string_view text)
{
    Bytes out = bytes(text);
    out.resize(oscPaddedSize(text.size()), 0);
    return out;
}

Bytes bundle(const std::vector<Bytes>& elements)
{
    Bytes out = padded("#bundle") + Bytes(8, 0);
    for (const Bytes& e : elements) {
        const Bytes size = be32(static_cast<uint32_t>(e.size()));
        out.insert(out.end(), size.begin(), size.end());
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

std::vector<OscMessage> decode(const Bytes& datagram)
{
    return decodeOscPacket(datagram.data(), datagram.size());
}

struct MessageCase {
    const char* name;
    Bytes datagram;
    bool valid;
    std::string address;
    char typeTag; // 0: no argument
};

TEST(OscCodec, DecodesOneMessage)
{
    const MessageCase cases[] = {
        {"no type tag string", padded("/korvo/cut"), true, "/korvo/cut", 0},
        {"empty type tag string", padded("/korvo/cut") + padded(","), true, "/korvo/cut", 0},
        {"four-byte address", padded("/abc") + padded(",i") + be32(7), true, "/abc", 'i'},
        {"int short of four bytes", padded("/korvo/play") + padded(",i") + Bytes{0, 0, 3}, true, "/korvo/play", 0},
        {"float", padded("/korvo/fader") + padded(",f") + be32(std::bit_cast<uint32_t>(0.5f)), true, "/korvo/fader", 'f'},
        {"string", padded("/a") + padded(",s") + padded("hi"), true, "/a", 's'},
        {"string without terminator", padded("/a") + padded(",s") + bytes("hi"), true, "/a", 0},
        {"string overlong", padded("/a") + padded(",s") + padded("\xC0\xAF"), true, "/a", 0},
        {"string surrogate", padded("/a") + padded(",s") + padded("\xED\xA0\x80"), true, "/a", 0},
        {"first tag d with an int after", padded("/a") + padded(",di") + Bytes(8, 0) + be32(1), true, "/a", 0},
        {"first tag T", padded("/a") + padded(",Ti") + be32(1), true, "/a", 0},
        {"first tag h", padded("/a") + padded(",h") + Bytes(8, 0), true, "/a", 0},
        {"second argument never read", padded("/a") + padded(",ii") + be32(1) + be32(2), true, "/a", 'i'},
        {"type tags without terminator", padded("/a") + bytes(",iii"), true, "/a", 0},
        {"no terminator at all", bytes("/korvo"), false, "", 0},
        {"empty address", Bytes(4, 0), false, "", 0},
        {"address without slash", padded("korvo/cut"), false, "", 0},
        {"address overlong", padded("/\xC0\xAF"), false, "", 0},
        {"address surrogate", padded("/\xED\xB0\x80"), false, "", 0},
        {"address truncated sequence", padded("/\xE2\x82"), false, "", 0},
        {"#bundle with a non-zero eighth byte", bytes("#bundleX") + Bytes(8, 0), false, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto message = decodeOscMessage(c.datagram.data(), c.datagram.size());
        ASSERT_EQ(message.has_value(), c.valid);
        EXPECT_EQ(decode(c.datagram).size(), c.valid ? 1u : 0u);
        if (!message)
            continue;
        EXPECT_EQ(message->address, c.address);
        EXPECT_EQ(message->typeTag, c.typeTag);
        EXPECT_EQ(message->intArg.has_value(), c.typeTag == 'i');
        EXPECT_EQ(message->floatArg.has_value(), c.typeTag == 'f');
        EXPECT_EQ(message->stringArg.has_value(), c.typeTag == 's');
    }
}

TEST(OscCodec, ReadsArgumentValuesAndNumbers)
{
    const Bytes negative = padded("/a") + padded(",i") + be32(0xFFFFFFFEu);
    EXPECT_EQ(decodeOscMessage(negative.data(), negative.size())->intArg, -2);
    const Bytes text = padded("/a") + padded(",s") + padded("Caf\xC3\xA9 \xF0\x9F\x8E\xA5");
    EXPECT_EQ(decodeOscMessage(text.data(), text.size())->stringArg, "Caf\xC3\xA9 \xF0\x9F\x8E\xA5");

    const auto withFloat = [](float f) {
        OscMessage m;
        m.floatArg = f;
        return m.number();
    };
    OscMessage three;
    three.intArg = 3;
    EXPECT_EQ(three.number(), 3.0);
    EXPECT_EQ(withFloat(0.25f), 0.25);
    EXPECT_FALSE(withFloat(std::numeric_limits<float>::quiet_NaN()));
    EXPECT_FALSE(withFloat(std::numeric_limits<float>::infinity()));
    EXPECT_FALSE(withFloat(-std::numeric_limits<float>::infinity()));
    OscMessage word;
    word.stringArg = "3";
    EXPECT_FALSE(word.number());
}

TEST(OscCodec, WalksBundles)
{
    const Bytes cut = padded("/korvo/cut");
    const Bytes fade = padded("/korvo/fade");
    const Bytes play = padded("/korvo/play") + padded(",i") + be32(2);
    const auto addresses = [](const std::vector<OscMessage>& messages) {
        std::vector<std::string> out;
        for (const auto& m : messages)
            out.push_back(m.address);
        return out;
    };
    using Names = std::vector<std::string>;
    EXPECT_EQ(addresses(decode(bundle({}))), Names{});
    EXPECT_EQ(addresses(decode(padded("#bundle") + Bytes(4, 0))), Names{});
    EXPECT_EQ(addresses(decode(bundle({cut, play}))), (Names{"/korvo/cut", "/korvo/play"}));
    // Nested bundles flatten depth first.
    EXPECT_EQ(addresses(decode(bundle({cut, bundle({play, bundle({fade})}), cut}))),
              (Names{"/korvo/cut", "/korvo/play", "/korvo/fade", "/korvo/cut"}));
    // A size of 0 ends the walk even with valid elements after it.
    EXPECT_EQ(addresses(decode(bundle({cut}) + be32(0) + be32(static_cast<uint32_t>(fade.size())) + fade)),
              Names{"/korvo/cut"});
    // A size beyond the datagram ends it too, keeping what came before.
    EXPECT_EQ(addresses(decode(bundle({cut}) + be32(1000) + fade)), Names{"/korvo/cut"});
    // An invalid element contributes nothing; the walk goes on.
    EXPECT_EQ(addresses(decode(bundle({padded("nope"), fade}))), Names{"/korvo/fade"});
}

TEST(OscCodec, BoundsBundleDepthAndMessageCount)
{
    const Bytes cut = padded("/korvo/cut");
    Bytes nested = cut;
    for (int depth = 1; depth <= kOscMaxBundleDepth; ++depth)
        nested = bundle({nested});
    EXPECT_EQ(decode(nested).size(), 1u) << "a message at the deepest depth allowed";
    EXPECT_TRUE(decode(bundle({nested})).empty()) << "one level deeper";

    const std::vector<Bytes> many(kOscMaxMessagesPerPacket + 100, Bytes{'/', 0, 0, 0});
    EXPECT_EQ(decode(bundle(many)).size(), kOscMaxMessagesPerPacket);
}

TEST(OscCodec, ChecksUtf8Strictly)
{
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"plain", true},
        {"\xC3\xA9", true},
        {"\xE2\x82\xAC", true},
        {"\xF0\x9F\x8E\xA5", true},
        {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
        {"\xED\x9F\xBF", true},      // U+D7FF, just below the surrogates
        {"\xC1\xBF", false},         // overlong 2-byte
        {"\xE0\x9F\xBF", false},     // overlong 3-byte
        {"\xF0\x8F\xBF\xBF", false}, // overlong 4-byte
        {"\xED\xA0\x80", false},     // U+D800
        {"\xED\xBF\xBF", false},     // U+DFFF
        {"\xF4\x90\x80\x80", false}, // above U+10FFFF
        {"\x80", false},             // a continuation byte as lead
        {"\xF8\x88\x80\x80\x80", false},
        {"\xFF", false},
        {"\xC3", false},             // cut short at the end
        {"\xE2\x82", false},
        {"\xC3\x28", false},         // bad continuation
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isValidUtf8(reinterpret_cast<const uint8_t*>(c.text), std::strlen(c.text)), c.valid);
    }
}

TEST(OscCodec, EncodesExactBytes)
{
    EXPECT_EQ(encodeOscInt("/korvo/state/program", 3),
              bytes("/korvo/state/program") + Bytes(4, 0) + bytes(",i") + Bytes({0, 0, 0, 0, 0, 3}));
    EXPECT_EQ(encodeOscInt("/korvo/state/program", 3).size(), 32u);
    EXPECT_EQ(encodeOscInt("/ab", -1), bytes("/ab") + Bytes(1, 0) + bytes(",i") + Bytes({0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(encodeOscString("/korvo/musictrackname/1", "Intro"),
              padded("/korvo/musictrackname/1") + padded(",s") + padded("Intro"));
    EXPECT_EQ(encodeOscString("/a", ""), padded("/a") + padded(",s") + Bytes(4, 0));

    // What the encoders write, the decoder reads back.
    const Bytes encoded = encodeOscString("/korvo/x", "\xC3\xA9t\xC3\xA9");
    const auto message = decodeOscMessage(encoded.data(), encoded.size());
    ASSERT_TRUE(message);
    EXPECT_EQ(message->stringArg, "\xC3\xA9t\xC3\xA9");
}

} // namespace
} // namespace korvo
