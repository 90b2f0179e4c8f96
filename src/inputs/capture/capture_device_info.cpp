#include "inputs/capture/capture_device_info.h"

#include <algorithm>

namespace korvo {

namespace {

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

std::string asciiLower(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), lowerAscii);
    return lower;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

int findDevice(const std::vector<CaptureDeviceInfo>& devices, std::string_view deviceUniqueID, std::string_view name)
{
    if (!deviceUniqueID.empty()) {
        for (size_t i = 0; i < devices.size(); ++i)
            if (equalsIgnoringAsciiCase(devices[i].symbolicLink, deviceUniqueID))
                return static_cast<int>(i);
    }
    const bool namesAPort = equalsIgnoringAsciiCase(deviceUniqueID.substr(0, portLinkPrefix.size()), portLinkPrefix);
    if (!name.empty() && !namesAPort) {
        for (size_t i = 0; i < devices.size(); ++i)
            if (devices[i].name == name)
                return static_cast<int>(i);
    }
    return -1;
}

} // namespace korvo
