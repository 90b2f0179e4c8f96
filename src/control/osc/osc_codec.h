#pragma once
// The OSC 1.0 codec of the control port: the bytes of one received datagram become a list of
// messages, and one outgoing message with a single int32 or string argument becomes the bytes of
// one datagram. Free functions without state; any thread. Nothing throws and nothing logs.
//
// The decoder is deliberately narrow: a message yields at most its first argument, and only an
// argument of type i, f or s is read. Bundle time tags are ignored.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvo {

struct OscMessage {
    std::string address; // starts with "/"
    std::optional<int32_t> intArg;
    std::optional<float> floatArg;
    std::optional<std::string> stringArg;
    char typeTag = 0; // 'i', 'f' or 's' when an argument was read

    // The int argument, or a finite float argument, as a double; nothing otherwise.
    std::optional<double> number() const;
};

struct OscIntMessage {
    std::string address;
    int32_t value = 0;
};

struct OscStringMessage {
    std::string address;
    std::string value;
};

// An OSC string of n bytes with its terminator, padded to a multiple of 4 (1 to 4 zero bytes).
constexpr size_t oscPaddedSize(size_t n)
{
    return n + 4 - n % 4;
}

// Bundles nested deeper than this are skipped, and a datagram yields at most this many messages:
// a 64 KiB datagram of nested or tiny elements must not cost the UI thread unbounded work.
constexpr int kOscMaxBundleDepth = 8;
constexpr size_t kOscMaxMessagesPerPacket = 4096;

// The messages of one datagram in packet order, bundle elements flattened depth first; an
// undecodable packet gives none.
std::vector<OscMessage> decodeOscPacket(const uint8_t* bytes, size_t size);
// One message; nothing when the bytes are not a valid message.
std::optional<OscMessage> decodeOscMessage(const uint8_t* bytes, size_t size);

std::vector<uint8_t> encodeOscInt(const std::string& address, int32_t value);
std::vector<uint8_t> encodeOscString(const std::string& address, const std::string& value);

// Strict UTF-8 (core/utf8.h) of received bytes.
bool isValidUtf8(const uint8_t* bytes, size_t length);

} // namespace korvo
