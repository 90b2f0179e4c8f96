#include "recording/disk_space.h"

#include <fmt/format.h>

#include <sys/statvfs.h>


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

DiskSpaceLimits diskSpaceLimits(uint64_t lostSinceLastCheck)
{
    const uint64_t margin = 3 * lostSinceLastCheck;
    return {kRecordingStopFloor + margin, kRecordingWarnFloor + margin};
}

} // namespace korvo
