#include "support/live_threads.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace korvo::test {

namespace {

// The kernel's PF_EXITING, set before an exiting thread releases its joiner.
constexpr unsigned long kExiting = 0x4;

// The flags field of a task's stat line: the seventh field after the name in parentheses.
bool exiting(const std::filesystem::path& task)
{
    std::ifstream file(task / "stat");
    std::string stat;
    if (!std::getline(file, stat))
        return true; // gone meanwhile
    const size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos)
        return true;
    std::istringstream fields(stat.substr(nameEnd + 1));
    std::string skipped;
    for (int i = 0; i < 6; ++i)
        fields >> skipped;
    unsigned long flags = 0;
    fields >> flags;
    return (flags & kExiting) != 0;
}

} // namespace

int liveThreadsNamed(const std::string& name)
{
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string found;
        if (std::getline(comm, found) && found == name && !exiting(task.path()))
            ++count;
    }
    return count;
}

} // namespace korvo::test
