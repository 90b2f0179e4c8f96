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

int findDevice(const std::vector<CaptureDeviceInfo>& devices, std::string_view deviceUniqueID, std::string_view name,
               const ClaimedDevice& claimed)
{
    if (!deviceUniqueID.empty()) {
        for (size_t i = 0; i < devices.size(); ++i)
            if (equalsIgnoringAsciiCase(devices[i].symbolicLink, deviceUniqueID))
                return static_cast<int>(i);
    }
    if (name.empty())
        return -1;
    int found = -1;
    for (size_t i = 0; i < devices.size(); ++i) {
        if (devices[i].name != name || (claimed && claimed(devices[i])))
            continue;
        if (found >= 0)
            return -1;
        found = static_cast<int>(i);
    }
    return found;
}

std::vector<int> followDevices(const std::vector<CaptureDeviceInfo>& records,
                               const std::vector<CaptureDeviceInfo>& devices)
{
    std::vector<int> found(records.size(), -1);
    std::vector<bool> taken(devices.size(), false);
    const auto give = [&](const auto& same) {
        for (size_t r = 0; r < records.size(); ++r) {
            for (size_t d = 0; d < devices.size() && found[r] < 0; ++d) {
                if (!taken[d] && same(records[r], devices[d])) {
                    found[r] = static_cast<int>(d);
                    taken[d] = true;
                }
            }
        }
    };
    give([](const CaptureDeviceInfo& record, const CaptureDeviceInfo& device) {
        return !record.portLink.empty() && equalsIgnoringAsciiCase(record.portLink, device.portLink) &&
               equalsIgnoringAsciiCase(record.serialLink, device.serialLink);
    });
    give([](const CaptureDeviceInfo& record, const CaptureDeviceInfo& device) {
        return equalsIgnoringAsciiCase(record.symbolicLink, device.symbolicLink);
    });
    return found;
}

} // namespace korvo
