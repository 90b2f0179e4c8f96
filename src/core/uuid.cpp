#include "core/uuid.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdio>

namespace korvo {
namespace {

void fillRandom(unsigned char* bytes, size_t count)
{
    size_t filled = 0;
    while (filled < count) {
        ssize_t got = ::getrandom(bytes + filled, count - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            std::abort(); // the kernel's generator does not fail once seeded
        }
        filled += static_cast<size_t>(got);
    }
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

Uuid Uuid::generate()
{
    std::array<unsigned char, 16> bytes{};
    fillRandom(bytes.data(), bytes.size());
    bytes[6] = static_cast<unsigned char>(0x40 | (bytes[6] & 0x0F));
    bytes[8] = static_cast<unsigned char>(0x80 | (bytes[8] & 0x3F));
    Uuid uuid;
    for (int i = 0; i < 8; ++i) {
        uuid.hi = (uuid.hi << 8) | bytes[static_cast<size_t>(i)];
        uuid.lo = (uuid.lo << 8) | bytes[static_cast<size_t>(i + 8)];
    }
    return uuid;
}

std::string Uuid::toString(const Uuid& uuid)
{
    char text[37];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(uuid.hi >> 32),
                  static_cast<unsigned>((uuid.hi >> 16) & 0xFFFF), static_cast<unsigned>(uuid.hi & 0xFFFF),
                  static_cast<unsigned>(uuid.lo >> 48), static_cast<unsigned long long>(uuid.lo & 0xFFFF'FFFF'FFFFULL));
    return text;
}

std::optional<Uuid> Uuid::parse(std::string_view text)
{
    if (text.size() != 36)
        return std::nullopt;
    Uuid uuid;
    int digits = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool dashPlace = i == 8 || i == 13 || i == 18 || i == 23;
        if (dashPlace) {
            if (text[i] != '-')
                return std::nullopt;
            continue;
        }
        int value = hexValue(text[i]);
        if (value < 0)
            return std::nullopt;
        uint64_t& half = digits < 16 ? uuid.hi : uuid.lo;
        half = (half << 4) | static_cast<uint64_t>(value);
        ++digits;
    }
    return uuid;
}

} // namespace korvo

size_t std::hash<korvo::Uuid>::operator()(const korvo::Uuid& uuid) const noexcept
{
    const uint64_t v = uuid.hi ^ (uuid.lo * 0x9E3779B97F4A7C15ULL);
    uint64_t h = 0xCBF29CE484222325ULL;
    for (int i = 0; i < 8; ++i) {
        h ^= (v >> (8 * i)) & 0xFF;
        h *= 0x100000001B3ULL;
    }
    return static_cast<size_t>(h);
}
