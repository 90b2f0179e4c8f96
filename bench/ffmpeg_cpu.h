#pragma once
// The CPU seconds one run of the ffmpeg command costs, the anchor many benchmarks measure against.

#include "cpu_seconds.h"
#include "support/ffmpeg_command.h"

#include <optional>
#include <string>
#include <vector>

namespace korvo::bench {

// Runs ffmpeg with the arguments and waits; the CPU seconds it used, or none when it failed.
inline std::optional<double> ffmpegCpuSeconds(const std::vector<std::string>& arguments)
{
    const double before = cpuSeconds(RUSAGE_CHILDREN);
    if (!test::runFfmpeg(arguments))
        return std::nullopt;
    return cpuSeconds(RUSAGE_CHILDREN) - before;
}

} // namespace korvo::bench
