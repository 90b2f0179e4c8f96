#pragma once
// A JACK server for one test, with its dummy driver (no sound card) in real-time mode, 256 frames
// at 48 kHz: the MIDI tests' ports live on it. It has a name of its own, so tests running in
// parallel never meet, and the constructor points this process's JACK clients at it
// (JACK_DEFAULT_SERVER) and forbids them to start another; the destructor stops it. The server
// ends with the thread that created it (the test's main thread), also when the test crashes.
// One per process, for the process's life: libjack keeps to the first server it reaches. Made
// before the process starts threads of its own: it moves the process to a private /dev/shm.

#include "support/child_process.h"
#include "support/temp_dir.h"

#include <memory>
#include <string>

namespace korvo::test {

class JackServer {
public:
    JackServer();
    ~JackServer();
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    // False, with the reason in error(), when the server did not come up.
    bool running() const { return daemon_ != nullptr && error_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& name() const { return name_; }

private:
    TempDir dir_;
    std::string name_;
    std::unique_ptr<ChildProcess> daemon_;
    std::string error_;
};

} // namespace korvo::test
