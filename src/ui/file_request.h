#pragma once
// One file dialog as the window's own dialogs ask for it, whichever chooser shows it, and its answer.

#include "ui/file_dialogs.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvo::ui {

struct FileRequest {
    enum class Mode { openFile, openFiles, saveFile, pickFolder } mode = Mode::openFile;
    std::string title;
    std::optional<IFileDialogs::Kind> kind; // the filter offered first; none for folders
    std::string acceptLabel;                // empty: the chooser's own
    std::string currentName;                // save only
    std::filesystem::path currentFolder;    // empty: the chooser's own
    bool includeChoice = false;             // save only: the include box, ticked
};

struct FileAnswer {
    bool unavailable = false;                 // no desktop chooser answered
    std::vector<std::filesystem::path> paths; // empty when cancelled
    bool include = true;
};

} // namespace korvo::ui
