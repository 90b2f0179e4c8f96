#pragma once
// The one way tests start another program: the real components (Xvfb, PulseAudio, pactl,
// ImageMagick, ffmpeg), helper programs and the korvo executable itself.
//
// The child dies with the thread that started it (PR_SET_PDEATHSIG with SIGKILL), so a test that
// crashes or is killed never leaves a program behind; start it from the thread that outlives it
// (the test's own). It starts with no signal blocked, and standard input from /dev/null unless
// inputFd names another.
// stop(), also run by the destructor, first asks it to end. One thread uses an object.

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvo::test {

class ChildProcess {
public:
    struct Options {
        // Replaces or adds variables of this process's environment; an empty value removes one.
        std::map<std::string, std::string> environment{};
        // Standard output and error both go to this file, created or truncated. When empty they
        // go to these descriptors, or stay this process's own where -1.
        std::filesystem::path outputFile{};
        int outputFd = -1;
        int errorFd = -1;
        int inputFd = -1;
        // A descriptor the child keeps open under its own number (close-on-exec is cleared).
        int inheritFd = -1;
    };

    // argv[0] is looked up in PATH unless it holds a slash.
    explicit ChildProcess(std::vector<std::string> argv);
    ChildProcess(std::vector<std::string> argv, Options options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // False when fork failed; a program that can't be run exits with 127.
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // What was written to the output file so far.
    std::string output() const;
    // Waits until the output holds `text`; false after `limit` or when the program ended first.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds limit);
    // The exit code; nothing while the program still runs after `limit`, or when a signal ended it.
    std::optional<int> waitForExit(std::chrono::milliseconds limit);
    // The signal that ended the program, once it has ended by one.
    std::optional<int> endedBySignal() const { return endSignal_; }
    // What the program used (its CPU time, its peak resident memory), once it has been reaped.
    std::optional<rusage> usage() const { return usage_; }
    void signal(int number);

    // Continues it (it may be stopped), sends SIGTERM and waits `grace`, then kills it; reaps it.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(10));

private:
    bool reap(int flags);

    pid_t pid_ = -1;
    bool reaped_ = false;
    std::optional<int> exitCode_;
    std::optional<int> endSignal_;
    std::optional<rusage> usage_;
    std::filesystem::path outputFile_;
};

// Runs a program to its end (at most `limit`, then it is killed); true when it exited with 0.
// Its output goes to this process's standard output and error.
bool runProgram(std::vector<std::string> argv, std::chrono::milliseconds limit = std::chrono::seconds(60));

} // namespace korvo::test
