#pragma once
// The desktop's file chooser through the XDG desktop portal (org.freedesktop.portal.FileChooser)
// over the session bus with GDBus. Every D-Bus call and reply runs on the chooser's own thread; the
// answer is handed to the UI thread with UiThread::post. ask: UI thread; the thread lets go of its
// work by itself after the destructor, which never waits for it. The answer is `unavailable` when
// there is no portal, when the one that took the request leaves the bus before answering, or when
// its chooser ends some other way than the operator's cancel; a chooser left open is waited for as
// long as the operator keeps it.

#include "ui/file_request.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvo::ui {

class PortalFileChooser {
public:
    // parentWindow: "x11:<window id in hex>", or empty.
    explicit PortalFileChooser(std::string parentWindow);
    ~PortalFileChooser();
    PortalFileChooser(const PortalFileChooser&) = delete;
    PortalFileChooser& operator=(const PortalFileChooser&) = delete;

    void ask(FileRequest request, std::function<void(FileAnswer)> done);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

} // namespace korvo::ui
