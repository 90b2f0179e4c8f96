#pragma once
// File dialogs that answer when the test says so, frames after they were asked, as a person at
// the desktop's chooser would. Records what was asked.

#include "ui/file_dialogs.h"

#include <string>
#include <utility>
#include <vector>

namespace korvo::test {

class HeldDialogs final : public ui::IFileDialogs {
public:
    struct Asked {
        std::string what; // "open", "open many", "save", "folder"
        Kind kind = Kind::show;
        std::filesystem::path suggestion; // the save's, or the folder a folder question opens at
    };

    void openFile(Kind kind, PathAnswer done) override
    {
        asked.push_back({"open", kind, {}});
        path_ = std::move(done);
    }
    void openFiles(Kind kind, PathsAnswer done) override
    {
        asked.push_back({"open many", kind, {}});
        paths_ = std::move(done);
    }
    void saveShow(const std::filesystem::path& suggestion, SaveAnswer done) override
    {
        asked.push_back({"save", Kind::show, suggestion});
        save_ = std::move(done);
    }
    void pickRecordingFolder(const std::filesystem::path& folder, PathAnswer done) override
    {
        asked.push_back({"folder", Kind::show, folder});
        path_ = std::move(done);
    }
    bool busy() const override { return path_ || paths_ || save_; }

    // Answers the open-one or folder question (none: cancelled).
    void answer(std::optional<std::filesystem::path> chosen) { std::exchange(path_, nullptr)(std::move(chosen)); }
    void answerSave(std::optional<ui::SaveShowChoice> choice) { std::exchange(save_, nullptr)(std::move(choice)); }
    // Answers the open-several question (none: cancelled).
    void answerMany(std::vector<std::filesystem::path> chosen) { std::exchange(paths_, nullptr)(std::move(chosen)); }

    std::vector<Asked> asked;

private:
    PathAnswer path_;
    PathsAnswer paths_;
    SaveAnswer save_;
};

} // namespace korvo::test
