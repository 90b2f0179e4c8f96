#pragma once
// The file dialogs the interface asks for: open one file, open several, save a show, pick a
// recording folder. A request returns at once; its answer comes later as a completion run on the
// UI thread (an empty answer when cancelled). One dialog is open at a time: a request made while
// one is open is dropped without an answer. The window wraps every completion so that one arriving
// after the window is gone does not run.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvo::ui {

struct SaveShowChoice {
    std::filesystem::path path;
    bool includeMedia = true;
};

class IFileDialogs {
public:
    // What the dialog offers to choose; its filter is selected when it opens, "All files" follows.
    enum class Kind : int { show = 0, video = 1, images = 2, videosAndImages = 3, audio = 4 };

    using PathAnswer = std::function<void(std::optional<std::filesystem::path>)>;
    using PathsAnswer = std::function<void(std::vector<std::filesystem::path>)>;
    using SaveAnswer = std::function<void(std::optional<SaveShowChoice>)>;

    virtual ~IFileDialogs() = default;
    // One existing file.
    virtual void openFile(Kind kind, PathAnswer done) = 0;
    // The existing files chosen, in order; empty when cancelled.
    virtual void openFiles(Kind kind, PathsAnswer done) = 0;
    // The suggestion's file name ("Korvo Show.json" when it has none) is proposed in its folder; the
    // include box is ticked each time the dialog opens.
    virtual void saveShow(const std::filesystem::path& suggestion, SaveAnswer done) = 0;
    // Opened at the folder when it names one that exists.
    virtual void pickRecordingFolder(const std::filesystem::path& folder, PathAnswer done) = 0;
    // A dialog is open and its answer has not come yet.
    virtual bool busy() const = 0;
    // Dialogs drawn inside the window draw here, once per frame, in the popup scope of the caller.
    // `above` (the window's alerts) is drawn once: inside the dialog that shows, standing over it,
    // or here when none does.
    virtual void draw(const std::function<void()>& above) { above(); }
};

// The filter of a kind: its name and its patterns, each like "*.mov".
struct FileFilter {
    std::string_view name;
    std::vector<std::string_view> patterns;
};
const FileFilter& fileFilter(IFileDialogs::Kind kind);
inline constexpr std::string_view saveIncludeLabel = "Include videos & images in a folder next to this file";
inline constexpr std::string_view recordFolderTitle = "Choose a folder to record Program (and any enabled ISOs) into";
// A glob that matches the pattern's letters in either case, as the desktop's chooser needs:
// "*.mov" gives "*.[mM][oO][vV]".
std::string caseInsensitiveGlob(std::string_view pattern);
// The file name matches one of the filter's "*.ext" patterns, case ignored.
bool matchesFilter(const FileFilter& filter, const std::filesystem::path& name);
// The file name and folder a save dialog proposes for a suggestion.
std::string suggestedSaveName(const std::filesystem::path& suggestion);
// A show's path as saved: a name that does not end in ".json" (case ignored) takes it, a name with
// a dot of its own too, so that RECALL's filter shows the file.
std::filesystem::path withShowExtension(std::filesystem::path path);

} // namespace korvo::ui
