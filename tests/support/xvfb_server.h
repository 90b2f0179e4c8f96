#pragma once
// A private X server for one test: Xvfb with one 1920×1080 screen at 96 DPI on a display number
// the server picks itself, so tests running in parallel never share or collide. Started by the
// constructor, stopped by the destructor.

#include <sys/types.h>

#include <string>

namespace korvo::test {

class XvfbServer {
public:
    XvfbServer();
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // False when Xvfb could not be started; error() says why.
    bool running() const { return pid_ > 0; }
    const std::string& error() const { return error_; }

    // The value for $DISPLAY, such as ":3".
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string error_;
};

} // namespace korvo::test
