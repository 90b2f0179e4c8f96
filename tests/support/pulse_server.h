#pragma once
// A private PulseAudio daemon for one test: its own runtime folder and socket, so tests running in
// parallel never meet. The constructor points this process at it (PULSE_SERVER and friends) and
// the destructor stops it. Sinks and sources are loaded and unloaded with pactl; what a sink plays
// is read back from its monitor with parec. The daemon ends with the thread that created the
// server (the test's main thread), also when the test crashes.

#include "support/child_process.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvo::test {

class PulseServer {
public:
    PulseServer(); // start()s
    ~PulseServer(); // stop()s and forgets the environment

    // A new daemon on the same socket, nothing loaded; the previous one must have stopped.
    void start();
    // Ends the daemon (the environment still points at its socket): a server that went away.
    void stop();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // False, with the reason in error(), when the daemon did not come up.
    bool running() const { return daemon_ != nullptr && error_.empty(); }
    const std::string& error() const { return error_; }

    // pactl with these arguments against this daemon; its standard output without the final
    // newline. ok (when given) tells whether it exited with 0.
    std::string pactl(const std::vector<std::string>& arguments, bool* ok = nullptr) const;

    // The module index, or -1.
    int loadModule(const std::string& module, const std::vector<std::string>& arguments) const;
    bool unloadModule(int index) const;

    // A null sink (format one of PulseAudio's words: "float32le", "s16le", "s24-32le", "u8" ...).
    int loadNullSink(const std::string& name, int rate = 48000, int channels = 2,
                     const std::string& format = "float32le") const;
    // A sink that takes streams but never plays them: a pipe sink writing into a FIFO (made at
    // fifo) that nobody reads.
    int loadStuckSink(const std::string& name, const std::filesystem::path& fifo) const;
    // A mono source playing a sine wave of that frequency.
    int loadSineSource(const std::string& name, int rate, int frequency) const;

    bool setDefaultSink(const std::string& name) const;
    bool setDefaultSource(const std::string& name) const;
    bool suspendSink(const std::string& name, bool suspended) const;
    bool suspendSource(const std::string& name, bool suspended) const;

    // Records seconds of a source (a sink's monitor is "<sink>.monitor") as interleaved float at
    // the rate and channel count asked for (the daemon converts).
    std::vector<float> record(const std::string& source, int rate, int channels, double seconds) const;
    // The same until `enough` holds for what was recorded so far (asked as the sound comes), or
    // at most `limit` seconds of it.
    std::vector<float> recordUntil(const std::string& source, int rate, int channels,
                                   const std::function<bool(const std::vector<float>&)>& enough, double limit) const;

    // Stops and continues the whole daemon (SIGSTOP / SIGCONT): a server that hangs.
    void freeze() const;
    void thaw() const;

private:
    TempDir dir_;
    std::string socket_;
    std::unique_ptr<ChildProcess> daemon_;
    std::string error_;
};

} // namespace korvo::test
