#pragma once
// This process's resident memory as /proc/self/status gives it, for the memory benchmarks.

#include <fstream>
#include <string>

namespace korvo::bench {

// A field of /proc/self/status in megabytes ("VmRSS", "VmHWM").
inline double statusMegabytes(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stod(line.substr(field.size() + 1)) / 1024;
    return 0;
}

inline double residentMegabytes()
{
    return statusMegabytes("VmRSS");
}

// The peak resident memory counts from now on (VmHWM starts again at VmRSS).
inline void resetResidentPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace korvo::bench
