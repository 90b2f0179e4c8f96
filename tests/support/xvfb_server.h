#pragma once
// A private X server for one test: Xvfb with one screen (1920×1080 unless asked otherwise) at
// 96 DPI on a display number the server picks itself, so tests running in parallel never share or
// collide. Started by the constructor, stopped by the destructor.

#include "support/child_process.h"
#include "support/temp_dir.h"

#include <memory>
#include <string>

namespace korvo::test {

class XvfbServer {
public:
    explicit XvfbServer(int width = 1920, int height = 1080);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // False when Xvfb could not be started; error() says why.
    bool running() const { return server_ != nullptr; }
    const std::string& error() const { return error_; }

    // The value for $DISPLAY, such as ":3".
    const std::string& display() const { return display_; }

    // Replaces the server's resource database with these lines ("Xft.dpi: 144") through xrdb,
    // as a desktop does at log-in; true when xrdb took them.
    bool loadResources(const std::string& resources);

private:
    std::unique_ptr<ChildProcess> server_;
    std::string display_;
    std::string error_;
    TempDir dir_;
};

} // namespace korvo::test
