#pragma once
// What a test's PulseAudio daemon announces (pactl subscribe, one line per event), so that a test
// can wait for what the code under test did on the server instead of for a time: a client that
// connected for a retry, a stream that went.

#include "support/child_process.h"
#include "support/poll_until.h"
#include "support/pulse_server.h"

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>

namespace korvo::test {

class ServerEvents {
public:
    // Follows the daemon the environment names (the running PulseServer's); the events are kept
    // in file. Once constructed, every later event is seen: running() tells whether it is.
    ServerEvents(const PulseServer& server, const std::filesystem::path& file)
        : subscriber_({"stdbuf", "-oL", "pactl", "subscribe"}, {.outputFile = file})
    {
        // A client that connects after the subscription is announced.
        running_ = pollUntil(
            [&] {
                server.pactl({"info"});
                return count(kNewClient) > 0;
            },
            std::chrono::seconds(20), std::chrono::milliseconds(50));
    }

    bool running() const { return running_; }

    // The lines announcing text so far.
    int count(const std::string& text) const
    {
        std::istringstream lines(subscriber_.output());
        int found = 0;
        for (std::string line; std::getline(lines, line);)
            found += line.find(text) != std::string::npos ? 1 : 0;
        return found;
    }
    // Clients that connected so far: each attempt to open a stream is one.
    int clientsConnected() const { return count(kNewClient); }

private:
    static constexpr const char* kNewClient = "Event 'new' on client";

    ChildProcess subscriber_;
    bool running_ = false;
};

} // namespace korvo::test
