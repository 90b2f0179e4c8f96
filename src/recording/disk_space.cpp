#include "recording/disk_space.h"

#include <fmt/format.h>

#include <sys/statvfs.h>

#include <algorithm>

namespace korvo {

std::optional<uint64_t> freeDiskBytes(const std::filesystem::path& folder)
{
    struct statvfs info {};
    if (statvfs(folder.c_str(), &info) != 0)
        return std::nullopt;
    return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}

std::string gigabytesText(uint64_t bytes)
{
    return fmt::format("{:.1f} GB", static_cast<double>(bytes) / static_cast<double>(uint64_t{1} << 30));
}

DiskSpaceLimits diskSpaceLimits(double bytesPerSecond)
{
    const auto margin = static_cast<uint64_t>(std::max(bytesPerSecond, 0.0) * 3.0 * kDiskCheckSeconds);
    return {kRecordingStopFloor + margin, kRecordingWarnFloor + margin};
}

} // namespace korvo
