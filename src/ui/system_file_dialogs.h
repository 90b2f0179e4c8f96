#pragma once
// The window's own file dialogs: the desktop's chooser through the portal, and the window's own
// browser when no portal answers (found out at the first request, or when the portal leaves the bus
// before answering one or its chooser fails; then remembered). UI thread only.

#include "ui/file_browser.h"
#include "ui/file_dialogs.h"
#include "ui/portal_file_chooser.h"
#include "ui/replace_question.h"

#include <memory>
#include <string>

struct SDL_Window;

namespace korvo::ui {

class SystemFileDialogs final : public IFileDialogs {
public:
    // parentWindow as the portal names windows ("x11:<id>"); without the portal only the browser.
    SystemFileDialogs(std::string parentWindow, bool usePortal);

    void openFile(Kind kind, PathAnswer done) override;
    void openFiles(Kind kind, PathsAnswer done) override;
    void saveShow(const std::filesystem::path& suggestion, SaveAnswer done) override;
    void pickRecordingFolder(const std::filesystem::path& folder, PathAnswer done) override;
    bool busy() const override { return busy_ || replace_.asking(); }
    void draw(const std::function<void()>& above) override
    {
        // At most one of the two shows: one asks only while the other is closed.
        if (!browser_.draw(above) && !replace_.draw(above))
            above();
    }

    FileBrowser& browser() { return browser_; }
    // A name the desktop's chooser could not ask about waits for the operator's word on replacing it.
    bool askingReplace() const { return replace_.asking(); }

private:
    void ask(FileRequest request, std::function<void(FileAnswer)> done);

    std::unique_ptr<PortalFileChooser> portal_; // null once no portal answered
    FileBrowser browser_;
    ReplaceQuestion replace_; // for a name the desktop's chooser could not ask about
    bool busy_ = false;
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

// The dialogs of the window, parented to it for the desktop's chooser.
std::unique_ptr<IFileDialogs> makeSystemFileDialogs(SDL_Window* window);

} // namespace korvo::ui
