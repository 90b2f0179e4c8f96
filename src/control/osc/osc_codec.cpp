#include "control/osc/osc_codec.h"

#include "core/utf8.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace korvo {
namespace {

constexpr uint8_t kBundleTag[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0};
// "#bundle" and its 8-byte time tag.
constexpr size_t kBundleHeaderSize = 16;

uint32_t readBigEndian32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

void appendBigEndian32(std::vector<uint8_t>& out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 24));
    out.push_back(static_cast<uint8_t>(value >> 16));
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

// The text, its terminator and 1 to 4 zero bytes in all.
void appendPadded(std::vector<uint8_t>& out, const std::string& text)
{
    out.insert(out.end(), text.begin(), text.end());
    out.resize(out.size() + (4 - text.size() % 4), 0);
}

std::vector<uint8_t> encodeHeader(const std::string& address, char tag, size_t argumentSize)
{
    std::vector<uint8_t> out;
    out.reserve(oscPaddedSize(address.size()) + 4 + argumentSize);
    appendPadded(out, address);
    out.insert(out.end(), {uint8_t{','}, static_cast<uint8_t>(tag), 0, 0});
    return out;
}

const uint8_t* findZero(const uint8_t* from, const uint8_t* end)
{
    return static_cast<const uint8_t*>(std::memchr(from, 0, static_cast<size_t>(end - from)));
}

bool isBundle(const uint8_t* bytes, size_t size)
{
    return size >= sizeof kBundleTag && std::memcmp(bytes, kBundleTag, sizeof kBundleTag) == 0;
}

// Fills message from the bytes; false when they are no valid message.
bool decodeMessageInto(const uint8_t* bytes, size_t size, OscMessage& message)
{
    if (!bytes || size == 0)
        return false;
    const uint8_t* end = bytes + size;
    const uint8_t* addressEnd = findZero(bytes, end);
    if (!addressEnd)
        return false;
    const size_t addressLength = static_cast<size_t>(addressEnd - bytes);
    if (addressLength == 0 || bytes[0] != '/' || !isValidUtf8(bytes, addressLength))
        return false;

    message.address.assign(reinterpret_cast<const char*>(bytes), addressLength);

    size_t p = oscPaddedSize(addressLength);
    if (p >= size || bytes[p] != ',')
        return true;
    const uint8_t* tagsEnd = findZero(bytes + p, end);
    if (!tagsEnd || tagsEnd == bytes + p + 1)
        return true;
    const uint8_t tag = bytes[p + 1];
    p += oscPaddedSize(static_cast<size_t>(tagsEnd - (bytes + p)));

    switch (tag) {
    case 'i':
        if (p <= size && size - p >= 4) {
            message.intArg = static_cast<int32_t>(readBigEndian32(bytes + p));
            message.typeTag = 'i';
        }
        break;
    case 'f':
        if (p <= size && size - p >= 4) {
            message.floatArg = std::bit_cast<float>(readBigEndian32(bytes + p));
            message.typeTag = 'f';
        }
        break;
    case 's':
        if (p < size) {
            const uint8_t* textEnd = findZero(bytes + p, end);
            const size_t length = textEnd ? static_cast<size_t>(textEnd - (bytes + p)) : 0;
            if (textEnd && isValidUtf8(bytes + p, length)) {
                message.stringArg.emplace(reinterpret_cast<const char*>(bytes + p), length);
                message.typeTag = 's';
            }
        }
        break;
    default:
        break;
    }
    return true;
}

void decodeInto(const uint8_t* bytes, size_t size, int depth, std::vector<OscMessage>& out)
{
    if (!isBundle(bytes, size)) {
        if (out.size() < kOscMaxMessagesPerPacket) {
            out.emplace_back();
            if (!decodeMessageInto(bytes, size, out.back()))
                out.pop_back();
        }
        return;
    }
    if (depth >= kOscMaxBundleDepth)
        return;
    size_t offset = kBundleHeaderSize;
    while (offset + 4 <= size && out.size() < kOscMaxMessagesPerPacket) {
        const size_t n = readBigEndian32(bytes + offset);
        offset += 4;
        if (n == 0 || n > size - offset)
            return;
        decodeInto(bytes + offset, n, depth + 1, out);
        offset += n;
    }
}

} // namespace

std::optional<double> OscMessage::number() const
{
    if (intArg)
        return static_cast<double>(*intArg);
    if (floatArg && std::isfinite(*floatArg))
        return static_cast<double>(*floatArg);
    return std::nullopt;
}

std::vector<OscMessage> decodeOscPacket(const uint8_t* bytes, size_t size)
{
    std::vector<OscMessage> out;
    if (bytes && size > 0)
        decodeInto(bytes, size, 0, out);
    return out;
}

std::optional<OscMessage> decodeOscMessage(const uint8_t* bytes, size_t size)
{
    std::optional<OscMessage> message{std::in_place};
    if (!decodeMessageInto(bytes, size, *message))
        message.reset();
    return message;
}

std::vector<uint8_t> encodeOscInt(const std::string& address, int32_t value)
{
    auto out = encodeHeader(address, 'i', 4);
    appendBigEndian32(out, static_cast<uint32_t>(value));
    return out;
}

std::vector<uint8_t> encodeOscString(const std::string& address, const std::string& value)
{
    auto out = encodeHeader(address, 's', oscPaddedSize(value.size()));
    appendPadded(out, value);
    return out;
}

bool isValidUtf8(const uint8_t* bytes, size_t length)
{
    return isValidUtf8(std::string_view(reinterpret_cast<const char*>(bytes), length));
}

} // namespace korvo
