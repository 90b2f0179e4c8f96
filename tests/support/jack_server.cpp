#include "support/jack_server.h"

#include "support/poll_until.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>

namespace korvo::test {

using namespace std::chrono_literals;

namespace {

// JACK registers every server in /dev/shm and refuses a ninth; a server killed with its crashed
// test never leaves the registry. A mount namespace of this process's own with an empty /dev/shm
// keeps the registry to this test. Where that is not permitted the machine's /dev/shm serves.
void privateSharedMemory()
{
    if (unshare(CLONE_NEWNS) != 0)
        return;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return;
    (void)mount("none", "/dev/shm", "tmpfs", 0, "mode=1777");
}

} // namespace

JackServer::JackServer()
{
    privateSharedMemory();
    static std::atomic<int> counter{0};
    name_ = "korvo-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    // No D-Bus sound-card reservation: the dummy driver touches no card.
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);

    ChildProcess::Options options;
    options.outputFile = dir_ / "jackd.log";
    // Real-time mode: without it the dummy driver's cycles run late under load and drop messages.
    // Synchronous mode: each cycle waits for every client, so a client that a sanitizer on a
    // loaded machine makes miss its cycle delays the messages it passes on instead of losing them
    // (the dummy driver has no hardware to keep time with). A long client time-out keeps such
    // clients from being thrown out.
    daemon_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"jackd", "-n", name_, "-R", "-S", "-t", "10000", "-d", "dummy", "-r", "48000", "-p",
                                 "256"},
        options);
    if (!daemon_->started()) {
        error_ = "jackd could not be started";
        return;
    }
    const bool up = pollUntil(
        [&] {
            if (daemon_->waitForExit(0ms))
                return true;
            ChildProcess::Options quiet;
            quiet.outputFile = dir_ / "jack_lsp.log";
            ChildProcess probe({"jack_lsp"}, quiet);
            return probe.waitForExit(5s) == 0;
        },
        30s, 50ms);
    if (!up || daemon_->waitForExit(0ms))
        error_ = "jackd did not come up: " + daemon_->output();
}

JackServer::~JackServer()
{
    if (daemon_)
        daemon_->stop();
    unsetenv("JACK_DEFAULT_SERVER");
}

} // namespace korvo::test
