#pragma once
// CPU time as the benchmarks count it: user plus system seconds of this process (RUSAGE_SELF) or
// of its children once they have been waited for (RUSAGE_CHILDREN).

#include <sys/resource.h>

namespace korvo::bench {

inline double cpuSeconds(int who)
{
    rusage usage{};
    ::getrusage(who, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

} // namespace korvo::bench
