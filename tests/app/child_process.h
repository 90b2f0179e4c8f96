#pragma once
// A program started by a test with its own environment, its stdout and stderr kept in a file.
// Stopped with SIGTERM (then SIGKILL) when the object goes, unless it already ended.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvo::test {

class ChildProcess {
public:
    // `environment` entries replace or add variables; an empty value removes one.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment, const std::filesystem::path& outputFile);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    std::string output() const;
    // Waits until the output holds `text`; false at the time-out or when the program ended first.
    bool waitForOutput(const std::string& text, int timeoutMs);
    // The exit code, or nothing when the program still runs after timeoutMs (or died of a signal).
    std::optional<int> waitForExit(int timeoutMs);
    void signal(int number);

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::optional<int> exitCode_;
    std::filesystem::path outputFile_;
};

} // namespace korvo::test
