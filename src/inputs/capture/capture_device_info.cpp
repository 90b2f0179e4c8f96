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

std::vector<int> findSavedDevices(const std::vector<CaptureDeviceInfo>& devices,
                                  const std::vector<SavedCaptureDevice>& saved, const ClaimedDevice& claimed)
{
    std::vector<int> found(saved.size(), -1);
    std::vector<bool> named(devices.size(), false);
    for (size_t s = 0; s < saved.size(); ++s) {
        if (saved[s].deviceUniqueID.empty())
            continue;
        for (size_t d = 0; d < devices.size() && found[s] < 0; ++d) {
            if (equalsIgnoringAsciiCase(devices[d].symbolicLink, saved[s].deviceUniqueID)) {
                found[s] = static_cast<int>(d);
                named[d] = true;
            }
        }
    }
    const std::vector<int> foundById = found;
    const auto lookingFor = [&](const std::string& name) {
        size_t count = 0;
        for (size_t s = 0; s < saved.size(); ++s)
            count += foundById[s] < 0 && saved[s].name == name ? 1 : 0;
        return count;
    };
    for (size_t s = 0; s < saved.size(); ++s) {
        if (foundById[s] >= 0 || saved[s].name.empty() || lookingFor(saved[s].name) > 1)
            continue;
        int only = -1;
        for (size_t d = 0; d < devices.size(); ++d) {
            if (devices[d].name != saved[s].name || named[d] || (claimed && claimed(devices[d])))
                continue;
            if (only >= 0) {
                only = -1;
                break;
            }
            only = static_cast<int>(d);
        }
        found[s] = only;
    }
    return found;
}

int findDevice(const std::vector<CaptureDeviceInfo>& devices, std::string_view deviceUniqueID, std::string_view name,
               const ClaimedDevice& claimed)
{
    return findSavedDevices(devices, {{std::string(deviceUniqueID), std::string(name)}}, claimed).front();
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
