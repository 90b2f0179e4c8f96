#include "ui/system_file_dialogs.h"

#include "core/log.h"

#include <SDL2/SDL_syswm.h>

#include <fmt/format.h>

#include <system_error>
#include <utility>

namespace korvo::ui {
namespace {

const char* titleOf(IFileDialogs::Kind kind)
{
    switch (kind) {
    case IFileDialogs::Kind::show:
        return "Open a show";
    case IFileDialogs::Kind::video:
        return "Choose a video";
    case IFileDialogs::Kind::images:
        return "Choose an image";
    case IFileDialogs::Kind::videosAndImages:
        return "Choose a video or an image";
    case IFileDialogs::Kind::audio:
        return "Choose audio files";
    }
    return "Open";
}

std::optional<std::filesystem::path> first(const FileAnswer& answer)
{
    if (answer.paths.empty())
        return std::nullopt;
    return answer.paths.front();
}

} // namespace

SystemFileDialogs::SystemFileDialogs(std::string parentWindow, bool usePortal)
{
    if (usePortal)
        portal_ = std::make_unique<PortalFileChooser>(std::move(parentWindow));
}

void SystemFileDialogs::ask(FileRequest request, std::function<void(FileAnswer)> done)
{
    if (busy()) {
        log("ui", "A file dialog is already open; \"{}\" waits for it to close", request.title);
        return;
    }
    busy_ = true;
    // Answers come through UiThread::post and may find these dialogs gone with their window.
    auto finish = [this, alive = std::weak_ptr<const bool>(alive_), done = std::move(done)](FileAnswer answer) {
        if (!alive.lock())
            return;
        busy_ = false;
        done(std::move(answer));
    };
    if (!portal_) {
        browser_.open(std::move(request), std::move(finish));
        return;
    }
    portal_->ask(request, [this, alive = std::weak_ptr<const bool>(alive_), request, finish](FileAnswer answer) mutable {
        if (!alive.lock())
            return;
        if (!answer.unavailable) {
            finish(std::move(answer));
            return;
        }
        log("ui", "No desktop file chooser: Korvo shows its own");
        portal_.reset();
        browser_.open(std::move(request), std::move(finish));
    });
}

void SystemFileDialogs::openFile(Kind kind, PathAnswer done)
{
    FileRequest request;
    request.title = titleOf(kind);
    request.kind = kind;
    ask(std::move(request), [done = std::move(done)](FileAnswer answer) { done(first(answer)); });
}

void SystemFileDialogs::openFiles(Kind kind, PathsAnswer done)
{
    FileRequest request;
    request.mode = FileRequest::Mode::openFiles;
    request.title = titleOf(kind);
    request.kind = kind;
    ask(std::move(request), [done = std::move(done)](FileAnswer answer) { done(std::move(answer.paths)); });
}

void SystemFileDialogs::saveShow(const std::filesystem::path& suggestion, SaveAnswer done)
{
    FileRequest request;
    request.mode = FileRequest::Mode::saveFile;
    request.title = "Save Show";
    request.kind = Kind::show;
    request.currentName = suggestedSaveName(suggestion);
    request.currentFolder = suggestion.parent_path();
    request.includeChoice = true;
    ask(std::move(request), [this, done = std::move(done)](FileAnswer answer) {
        if (answer.paths.empty()) {
            done(std::nullopt);
            return;
        }
        const std::filesystem::path& chosen = answer.paths.front();
        SaveShowChoice choice{withShowExtension(chosen), answer.include};
        // The chooser asked about replacing the name as chosen; ".json" added after it may name
        // another file.
        std::error_code failed;
        if (choice.path == chosen || !std::filesystem::exists(choice.path, failed) ||
            std::filesystem::is_directory(choice.path, failed)) {
            done(std::move(choice));
            return;
        }
        replace_.ask(choice.path,
                     [done, choice](bool replace) { done(replace ? std::optional(choice) : std::nullopt); });
    });
}

void SystemFileDialogs::pickRecordingFolder(const std::filesystem::path& folder, PathAnswer done)
{
    FileRequest request;
    request.mode = FileRequest::Mode::pickFolder;
    request.title = std::string(recordFolderTitle);
    request.acceptLabel = "Record Here";
    request.currentFolder = folder;
    ask(std::move(request), [done = std::move(done)](FileAnswer answer) { done(first(answer)); });
}

std::unique_ptr<IFileDialogs> makeSystemFileDialogs(SDL_Window* window)
{
    std::string parent;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window && SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11)
        parent = fmt::format("x11:{:x}", static_cast<unsigned long>(info.info.x11.window));
    return std::make_unique<SystemFileDialogs>(std::move(parent), true);
}

} // namespace korvo::ui
