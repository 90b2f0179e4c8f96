#pragma once
// The show file in memory: the project document, its records and the defaults a missing key takes.
// Plain values with no behaviour of their own; any thread.
//
// The records hold what the file holds: enumerations stay words and input references stay texts,
// so that loading decides what an unknown word or a dangling key means, and a save writes back
// what it read.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvo {
namespace project {

// Objects are ordered maps keyed in byte order, which fixes the key order of a saved file.
using Json = nlohmann::json;

// One entry per downstream key or multiviewer tile; no value is an empty one (null in the file).
using KeyList = std::vector<std::optional<std::string>>;

// A chroma key as stored under "keying".
struct SavedKeying {
    bool isEnabled = false;
    double colorRed = 0.0;
    double colorGreen = 1.0;
    double colorBlue = 0.0;
    double tolerance = 0.28;
    double edgeSoftness = 0.12;
    double spillSuppression = 0.5;
    double lightWrap = 0.25;
};

// One element of "inputs".
struct SavedInput {
    std::string key;
    std::string kind; // an input-kind word
    std::string name;
    std::optional<std::string> deviceUniqueID;
    std::optional<std::string> ndiSourceName;
    std::optional<std::string> omtAddress;
    std::optional<std::string> mediaRelativePath;
    std::optional<std::string> mediaAbsolutePath;
    std::optional<double> markIn; // seconds
    std::optional<double> markOut;
};

// One picture-in-picture slot; geometry in fractions of the canvas, crops of the picture.
struct SavedPip {
    std::optional<std::string> inputKey;
    bool isEnabled = false;
    double centerX = 0.8;
    double centerY = 0.8;
    double width = 0.28;
    double height = 0.28;
    double cropLeft = 0.0;
    double cropRight = 0.0;
    double cropTop = 0.0;
    double cropBottom = 0.0;
    SavedKeying keying;
    std::optional<bool> showBorder; // no value counts as true and is written as true
};

// One element of "scenes".
struct SavedScene {
    std::string id;
    std::string name;
    std::optional<std::string> inputKey;
    double fadeDuration = 0.5;
    SavedKeying keying;
    std::optional<std::vector<SavedPip>> pictureInPictures;
    std::optional<KeyList> dskInputKeys;
    std::optional<std::string> musicTrackKey;
};

struct SavedMusicTrack {
    std::string key;
    std::string name;
    std::optional<std::string> mediaRelativePath;
    std::optional<std::string> mediaAbsolutePath;
};

// The value of "musicPlaylist". The volume lives in "windows".
struct SavedMusicPlaylist {
    std::string mode = "playlist"; // a playlist-mode word
    std::vector<SavedMusicTrack> tracks;
};

// A per-input crop in fractions of the input picture.
struct SavedCrop {
    double left = 0.0;
    double right = 0.0;
    double top = 0.0;
    double bottom = 0.0;
};

struct SavedMultiviewer {
    int32_t tileCount = 4;
    KeyList tileInputKeys;
};

// Per-input settings kept under "windows"; an entry with none set is not written.
struct SavedInputWindow {
    std::optional<bool> isLooping;
    std::optional<double> audioDelayMs;
    std::optional<bool> excludedFromMain;
    std::optional<std::string> colorCard; // "#RRGGBB"
};

struct SavedTimer {
    std::vector<int32_t> presetMinutes;
    int32_t selectedPresetIndex = 0;
    std::string displayMode = "fullScreen"; // a timer-display word
    double pipX = 0.82;
    double pipY = 0.82;
};

// The value of "windows": user-interface, per-output and per-input settings.
struct SavedWindows {
    std::optional<std::string> frameRate; // legacy place of the frame-rate word
    std::map<std::string, SavedCrop> inputCrops;
    std::map<std::string, std::string> outputContentModes;
    std::map<std::string, SavedMultiviewer> multiviewerConfigs;
    std::optional<double> thumbnailScale;
    std::optional<std::string> backgroundLoopPath;
    std::map<std::string, SavedInputWindow> inputs;
    std::optional<SavedTimer> timer;
    std::optional<double> musicVolume;
};

// A root must hold at least one of these for the text to count as a show file.
inline constexpr std::array<std::string_view, 9> projectMarkerKeys{
    "version", "defaultFadeDuration", "inputs", "outputRouting", "screenAssignments",
    "aspectModes", "mutedKeys", "midiInputBindings", "midiActionBindings"};

// The top-level keys the reader understands; any other key that is no MIDI key is kept as unknown.
inline constexpr std::array<std::string_view, 21> knownProjectKeys{
    "version", "defaultFadeDuration", "inputs", "previewKey", "programKey", "outputRouting",
    "screenAssignments", "aspectModes", "mutedKeys", "scenes", "pictureInPictures", "canvasMode",
    "frameRate", "dual4KOutputResolution", "outputBusSelections", "outputNDIEnabled",
    "outputOMTEnabled", "dskInputKeys", "ndiUseHX", "musicPlaylist", "windows"};

// Top-level keys that begin with "midi" belong to the MIDI bindings, which are kept whole.
inline bool isMidiKey(std::string_view key)
{
    return key.starts_with("midi");
}

} // namespace project

// The whole show as one show file holds it.
struct ProjectDocument {
    int32_t version = 1;
    double defaultFadeDuration = 2.0;
    std::vector<project::SavedInput> inputs;
    std::optional<std::string> previewKey;
    std::optional<std::string> programKey;
    std::map<std::string, std::string> outputRouting;     // output number -> input key
    std::map<std::string, std::string> screenAssignments; // output number -> display label
    std::map<std::string, std::string> aspectModes;       // input key -> aspect word
    std::vector<std::string> mutedKeys;
    std::optional<std::vector<project::SavedScene>> scenes;
    std::optional<std::vector<project::SavedPip>> pictureInPictures;
    std::optional<std::string> canvasMode;
    std::optional<std::string> frameRate;
    std::optional<std::string> dual4KOutputResolution;
    std::optional<std::map<std::string, std::string>> outputBusSelections;
    std::optional<std::map<std::string, bool>> outputNDIEnabled;
    std::optional<std::map<std::string, bool>> outputOMTEnabled;
    std::optional<project::KeyList> dskInputKeys;
    std::optional<bool> ndiUseHX;
    std::optional<project::SavedMusicPlaylist> musicPlaylist;
    project::Json midiBindings = project::Json::object(); // every "midi…" key, values untouched
    project::Json unknownKeys = project::Json::object();  // keys of later versions, kept for saving
    project::SavedWindows windows;
};

// What one read gives: no document when the text is no show file, and the problems met on the way.
struct ProjectReadResult {
    std::optional<ProjectDocument> document;
    std::vector<std::string> warnings;
};

} // namespace korvo
