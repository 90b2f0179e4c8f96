#include "control/ptz/camera_address.h"

#include "control/ptz/visca.h"

#include <algorithm>

namespace korvo {
namespace {

std::string_view trimmedAddress(std::string_view text)
{
    constexpr std::string_view blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// 1 to 5 decimal digits with a value of 1..65535.
std::optional<uint16_t> portOf(std::string_view text)
{
    if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    int value = 0;
    for (char c : text)
        value = value * 10 + (c - '0');
    if (value < 1 || value > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

} // namespace

std::optional<CameraAddress> parseCameraAddress(std::string_view text)
{
    const std::string_view address = trimmedAddress(text);
    if (address.empty())
        return std::nullopt;
    const size_t colon = address.find(':');
    if (colon != std::string_view::npos && address.find(':', colon + 1) == std::string_view::npos) {
        if (const auto port = portOf(address.substr(colon + 1)))
            return CameraAddress{std::string(address.substr(0, colon)), *port};
    }
    return CameraAddress{std::string(address), visca::kDefaultPort};
}

} // namespace korvo
