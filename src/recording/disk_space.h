#pragma once
// How much room the recording drive has, and how much it must keep. statvfs on the folder: the
// blocks available to this user times the fragment size. No state: any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace korvo {

// Bytes this user may still write on the drive holding the folder; empty when it can't be asked.
std::optional<uint64_t> freeDiskBytes(const std::filesystem::path& folder);

// "{:.1f} GB" of bytes / 2^30.
std::string gigabytesText(uint64_t bytes);

// The free space below which a recording stops, and below which the operator is warned: fixed
// floors, raised by three times what the drive lost since the previous check, so that it cannot
// fill between two checks (ProRes 422 HQ writes some 90 MB a second per file).
struct DiskSpaceLimits {
    uint64_t stopBelow = 0;
    uint64_t warnBelow = 0;
};
DiskSpaceLimits diskSpaceLimits(uint64_t lostSinceLastCheck);

constexpr uint64_t kRecordingStartMinimum = uint64_t{1} << 30;   // 1 GiB to start
constexpr uint64_t kRecordingStopFloor = uint64_t{256} << 20;    // 256 MiB
constexpr uint64_t kRecordingWarnFloor = uint64_t{10} << 30;     // 10 GiB

} // namespace korvo
