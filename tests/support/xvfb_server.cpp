#include "support/xvfb_server.h"

#include "support/child_stop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

namespace korvo::test {
namespace {

constexpr int startTimeoutMs = 20'000;

} // namespace

XvfbServer::XvfbServer()
{
    // Xvfb writes the display number it chose to this pipe once it accepts connections.
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return;
    }
    const std::string fd = std::to_string(ready[1]);
    std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-screen", "0", "1920x1080x24", "-dpi", "96",
                                     "-nolisten", "tcp", "-noreset"};
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::fcntl(ready[1], F_SETFD, 0); // the one descriptor the server must inherit
        const int devNull = ::open("/dev/null", O_RDWR);
        ::dup2(devNull, STDIN_FILENO);
        ::dup2(devNull, STDOUT_FILENO);
        ::dup2(devNull, STDERR_FILENO);
        ::execvp("Xvfb", argv.data());
        ::_exit(127);
    }
    ::close(ready[1]);
    if (pid < 0) {
        ::close(ready[0]);
        error_ = "fork failed";
        return;
    }

    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(startTimeoutMs);
    while (number.empty() || number.back() != '\n') {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd fds{ready[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&fds, 1, static_cast<int>(left.count())) == 0)
            break;
        char chunk[16];
        const ssize_t got = ::read(ready[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        number.append(chunk, static_cast<size_t>(got));
    }
    ::close(ready[0]);
    if (number.empty() || number.back() != '\n') {
        stopChild(pid, std::chrono::seconds(2));
        error_ = "Xvfb did not start (is the xvfb package installed?)";
        return;
    }
    number.pop_back();
    pid_ = pid;
    display_ = ":" + number;
}

XvfbServer::~XvfbServer()
{
    if (pid_ > 0)
        stopChild(pid_, std::chrono::seconds(2));
}

} // namespace korvo::test
