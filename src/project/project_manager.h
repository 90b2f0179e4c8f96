#pragma once
// Loads a show file into the live switcher and saves the running show back, with its media
// folder beside the file.
//
// Threads: the UI thread owns it and makes every call, like the MixerState it fills. A load is
// one mixer batch, so every other thread sees the old show or the whole new one. Copies and PNG
// writes run on the UI thread too.
//
// What the mixer does not hold (MIDI bindings, screens, the music bed, the countdown clock) it
// reaches only through the hooks the owner installs; what a file holds and no component owns is
// kept here until the next save.

#include "core/uuid.h"
#include "project/project_document.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvo {

class Input;
class InputFactory;
class MixerState;
enum class FrameRate : int32_t;
enum class InputKind : int;

struct ProjectResult {
    bool ok = false;
    std::string error;
    std::vector<std::string> warnings;
};

struct ProjectMusicTrack {
    std::string key;  // the track's id text
    std::string name;
    std::string path; // UTF-8, absolute
};

// The music bed as the hooks hand it over.
struct ProjectMusicPlaylist {
    std::string mode = "playlist";
    std::vector<ProjectMusicTrack> tracks;
    std::optional<double> volume; // 0..1
};

// "p2997" and "p5994", the words older show files wrote for 29.97 and 59.94.
std::optional<FrameRate> parseLegacyFrameRate(std::string_view word);

// Swaps every placeholder on the strip whose source the factory can open again for the real
// input, in place, as one change of the mixer; answers how many. Media and stills are never
// re-matched.
int rematchMissingSources(MixerState& mixer, InputFactory* factory);

class ProjectManager {
public:
    // Each may be empty, and is then not called.
    struct Hooks {
        std::function<project::Json()> midiBindings;
        std::function<void(const project::Json&)> applyMidiBindings;
        std::function<std::map<int, std::string>()> screenAssignments;
        std::function<void(int output, const std::string& screen)> restoreScreen;
        std::function<ProjectMusicPlaylist()> musicPlaylist;
        std::function<void(ProjectMusicPlaylist)> applyMusicPlaylist;
        std::function<project::SavedTimer()> timer;
        std::function<void(const project::SavedTimer&)> applyTimer;
    };

    // A null factory makes every input of a file a placeholder.
    ProjectManager(MixerState& mixer, InputFactory* factory);
    ~ProjectManager();
    ProjectManager(const ProjectManager&) = delete;
    ProjectManager& operator=(const ProjectManager&) = delete;

    void setHooks(Hooks hooks);

    // A failure ("Couldn't open …", "That file doesn't look like a Korvo project.") changes
    // nothing; a show file that reads always loads, with one warning for each kind of thing it
    // could not restore (the missing sources together, with their count), each logged as one
    // line. Only a regular file of at most maxShowFileBytes is read.
    ProjectResult load(const std::filesystem::path& path);
    // Writes the show atomically. With copyMedia, media outside the media folder is copied into
    // it; stills that exist only in memory are written there as PNG either way.
    ProjectResult save(const std::filesystem::path& path, bool copyMedia);

    int rematchMissingSources();

    // The MIDI sections as last loaded, keyed by live input ids.
    const project::Json& keptMidi() const { return keptMidi_; }

    static constexpr uintmax_t maxShowFileBytes = uintmax_t{32} << 20;

private:
    struct LoadContext;
    struct SaveContext;

    void onInputReplaced(const Uuid& oldId, const Uuid& newId);

    // Loading, step by step (project_loading.cpp).
    void loadInputs(LoadContext& context);
    std::shared_ptr<Input> openInput(const project::SavedInput& record, InputKind kind, LoadContext& context);
    void registerInput(LoadContext& context, const std::string& key, std::shared_ptr<Input> input);
    void makeMissingSource(LoadContext& context, const project::SavedInput& record, InputKind kind);
    void applyInputWindows(LoadContext& context);
    void applyShowSettings(LoadContext& context);
    void applyMusicAndTimer(LoadContext& context);
    void applyScenes(LoadContext& context);
    void applyOutputWindows(LoadContext& context);

    // Saving (project_saving.cpp).
    bool saveInputs(SaveContext& context);
    bool saveMusic(SaveContext& context);
    void saveMixerState(SaveContext& context);
    bool copyMediaIntoProject(SaveContext& context, const std::string& source, const std::string& nameHint,
                              std::optional<std::string>& relative, std::optional<std::string>& absolute);

    MixerState& mixer_;
    InputFactory* factory_;
    Hooks hooks_;
    project::Json keptMidi_ = project::Json::object();
    project::Json keptUnknownKeys_ = project::Json::object();
    std::optional<project::SavedMusicPlaylist> keptMusicPlaylist_;
    std::optional<double> keptMusicVolume_;
    std::optional<project::SavedTimer> keptTimer_;
    std::map<std::string, std::string> keptScreenAssignments_;
    std::map<std::string, std::string> sceneMusicKeys_; // scene id text -> a track key that is no Uuid
    uint64_t inputReplacedSubscription_ = 0;
};

} // namespace korvo
