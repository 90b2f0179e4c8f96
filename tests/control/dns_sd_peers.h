#pragma once
// What the DNS-SD tests put on the network beside Korvo and how they look at it: a TCP listener on
// loopback, a service or a host's address published the way another program would
// (avahi-publish), and a browse. The caller is inside its own namespaces with an avahi-daemon
// (support/avahi_daemon.h). Also the wait that runs the UI thread's tasks, where the Lumbra link
// posts its results.

#include "core/ui_thread.h"
#include "support/child_process.h"
#include "support/poll_until.h"
#include "support/temp_dir.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvo::test {

// Runs the UI thread's tasks until the condition holds; false past the limit.
inline bool runUiUntil(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    return pollUntil(
        [&] {
            UiThread::runPending();
            return condition();
        },
        limit);
}

// A TCP listener with a given backlog on a loopback address, at the port given or one the system
// chooses.
struct Listener {
    explicit Listener(int backlog, const char* host = "127.0.0.1", uint16_t wantedPort = 0)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(wantedPort);
        ::inet_pton(AF_INET, host, &address.sin_addr);
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::listen(fd, backlog);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~Listener() { ::close(fd); }
    // The next connection, once one comes within the limit; -1 otherwise.
    int acceptWithin(std::chrono::milliseconds limit) const
    {
        int peer = -1;
        pollUntil(
            [&] {
                pollfd p{fd, POLLIN, 0};
                return ::poll(&p, 1, 0) > 0 && (peer = ::accept(fd, nullptr, nullptr)) >= 0;
            },
            limit);
        return peer;
    }
    int fd = -1;
    uint16_t port = 0;
};

// Runs avahi-publish with these arguments until its object is on the network.
inline std::unique_ptr<ChildProcess> established(std::vector<std::string> arguments, const std::filesystem::path& output)
{
    arguments.insert(arguments.begin(), "avahi-publish");
    auto child = std::make_unique<ChildProcess>(arguments, ChildProcess::Options{.outputFile = output});
    EXPECT_TRUE(child->waitForOutput("Established", std::chrono::seconds(30))) << child->output();
    return child;
}

// Publishes a service the way another program on the network would, on this host or on a host
// name given.
inline std::unique_ptr<ChildProcess> publish(const std::string& name, const std::string& type, uint16_t port,
                                      const test::TempDir& dir, const std::string& host = "")
{
    std::vector<std::string> arguments{"-s"};
    if (!host.empty())
        arguments.insert(arguments.end(), {"-H", host});
    arguments.insert(arguments.end(), {name, type, std::to_string(port)});
    return established(std::move(arguments), dir / (name + ".txt"));
}

// Publishes one address of a host name, as a host on the network announces it.
inline std::unique_ptr<ChildProcess> publishAddress(const std::string& host, const std::string& address,
                                             const test::TempDir& dir)
{
    return established({"-a", "-R", host, address}, dir / (host + " " + address + ".txt"));
}

// What one avahi-browse run resolves of a service type, in its parsable form (a line per
// service: "=;lo;IPv4;name;type;domain;host;address;port;txt").
inline std::string browse(const std::string& type, const test::TempDir& dir)
{
    ChildProcess run({"avahi-browse", "-rtp", type}, {.outputFile = dir / "browse.txt"});
    run.waitForExit(std::chrono::seconds(20));
    return run.output();
}

} // namespace korvo::test
