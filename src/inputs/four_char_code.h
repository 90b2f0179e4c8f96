#pragma once
// Four-character codes as the network runtimes carry them: the little-endian integer of the
// letters, so "UYVY" is 'U' | 'Y' << 8 | 'V' << 16 | 'Y' << 24.

#include <cstdint>

namespace korvo {

constexpr uint32_t fourCharCode(char a, char b, char c, char d)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

} // namespace korvo
