#include "support/xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <vector>

namespace korvo::test {
namespace {

constexpr auto startLimit = std::chrono::seconds(60);

// What the server writes to `fd` up to its first newline (without it); empty when nothing whole
// came within the limit.
std::string readLine(int fd)
{
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + startLimit;
    while (line.empty() || line.back() != '\n') {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd entry{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) == 0)
            return {};
        char chunk[16];
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return {};
        line.append(chunk, static_cast<size_t>(got));
    }
    line.pop_back();
    return line;
}

} // namespace

XvfbServer::XvfbServer(int width, int height)
{
    // Xvfb writes the display number it chose to this pipe once it accepts connections.
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return;
    }
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // Without auto-repeat (-r): the tests press and release every key themselves, and a key that a
    // loaded machine holds past the repeat delay would otherwise be pressed again by the server.
    auto server = std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0", screen, "-dpi", "96",
                                 "-r", "-nolisten", "tcp", "-noreset"},
        ChildProcess::Options{.outputFile = "/dev/null", .inheritFd = ready[1]});
    ::close(ready[1]);
    const std::string number = server->started() ? readLine(ready[0]) : std::string();
    ::close(ready[0]);
    if (number.empty()) {
        server->stop(std::chrono::seconds(2));
        error_ = "Xvfb did not start (is the xvfb package installed?)";
        return;
    }
    server_ = std::move(server);
    display_ = ":" + number;
}

XvfbServer::~XvfbServer()
{
    if (server_)
        server_->stop(std::chrono::seconds(2));
}

bool XvfbServer::loadResources(const std::string& resources)
{
    const auto file = dir_ / "resources";
    std::ofstream(file) << resources << "\n";
    return runProgram({"xrdb", "-display", display_, "-nocpp", "-load", file.string()});
}

} // namespace korvo::test
