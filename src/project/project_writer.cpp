/*
 * Builds one JSON object from a ProjectDocument, top down: writeProjectDocument fills the root and
 * hands nested records to converters that each return a finished value. An optional member other
 * than showBorder that is not set leaves no key behind. Scenes and the root share the converters
 * for picture-in-picture and key lists. The order in the root counts: MIDI members are copied
 * before their two required objects are checked, and unknown keys come last so that they only fill
 * free names.
 */
#include "project/project_writer.h"

#include <utility>

namespace korvo {
namespace project {
namespace {

template <typename T>
void putIfPresent(Json::object_t& object, const std::string& key, const std::optional<T>& value)
{
    // The test is on the optional, not on its value: a set false, 0 or empty string is still
    // written. Members that need a converter of their own are tested by the caller instead.
    if (value)
        object[key] = Json(*value);
}

Json inputToJson(const SavedInput& input)
{
    // These three are written even when empty, but parseShowJson drops an input whose kind is
    // missing or empty, so only a record with a kind word comes back on loading.
    Json::object_t object{{"key", input.key}, {"kind", input.kind}, {"name", input.name}};
    putIfPresent(object, "deviceUniqueID", input.deviceUniqueID);
    putIfPresent(object, "ndiSourceName", input.ndiSourceName);
    putIfPresent(object, "omtAddress", input.omtAddress);
    putIfPresent(object, "mediaRelativePath", input.mediaRelativePath);
    putIfPresent(object, "mediaAbsolutePath", input.mediaAbsolutePath);
    putIfPresent(object, "markIn", input.markIn);
    putIfPresent(object, "markOut", input.markOut);
    return Json(std::move(object));
}

Json pipListToJson(const std::vector<SavedPip>& pips)
{
    Json::array_t array;
    for (const SavedPip& pip : pips)
        array.push_back(pipToJson(pip));
    // Parentheses matter here: with braces the library's initializer-list constructor could take
    // over and wrap the array in a second one.
    return Json(std::move(array));
}

Json sceneToJson(const SavedScene& scene)
{
    Json::object_t object{{"id", scene.id},
                          {"name", scene.name},
                          {"fadeDuration", scene.fadeDuration},
                          {"keying", keyingToJson(scene.keying)}};
    putIfPresent(object, "inputKey", scene.inputKey);
    // A list that is set but empty is written as [], which stays distinct from a list that is not
    // set.
    if (scene.pictureInPictures)
        object["pictureInPictures"] = pipListToJson(*scene.pictureInPictures);
    if (scene.dskInputKeys)
        object["dskInputKeys"] = keyListToJson(*scene.dskInputKeys);
    putIfPresent(object, "musicTrackKey", scene.musicTrackKey);
    return Json(std::move(object));
}

Json musicPlaylistToJson(const SavedMusicPlaylist& playlist)
{
    Json::array_t tracks;
    for (const SavedMusicTrack& track : playlist.tracks) {
        // With key and name always present the object is never empty, so parseShowJson does not
        // drop the track as an empty one.
        Json::object_t object{{"key", track.key}, {"name", track.name}};
        putIfPresent(object, "mediaRelativePath", track.mediaRelativePath);
        putIfPresent(object, "mediaAbsolutePath", track.mediaAbsolutePath);
        tracks.emplace_back(std::move(object));
    }
    return Json::object_t{{"mode", playlist.mode}, {"tracks", std::move(tracks)}};
}

Json timerToJson(const SavedTimer& timer)
{
    return Json::object_t{{"presetMinutes", timer.presetMinutes},
                          {"selectedPresetIndex", timer.selectedPresetIndex},
                          {"displayMode", timer.displayMode},
                          {"pipX", timer.pipX},
                          {"pipY", timer.pipY}};
}

Json::object_t windowsToJson(const SavedWindows& windows)
{
    Json::object_t object;
    putIfPresent(object, "frameRate", windows.frameRate);
    putIfPresent(object, "thumbnailScale", windows.thumbnailScale);
    putIfPresent(object, "backgroundLoopPath", windows.backgroundLoopPath);
    if (!windows.outputContentModes.empty())
        object["outputContentModes"] = windows.outputContentModes;
    if (!windows.inputCrops.empty()) {
        Json::object_t crops;
        for (const auto& [key, crop] : windows.inputCrops) {
            crops[key] = Json::object_t{
                {"left", crop.left}, {"right", crop.right}, {"top", crop.top}, {"bottom", crop.bottom}};
        }
        object["inputCrops"] = std::move(crops);
    }
    if (!windows.multiviewerConfigs.empty()) {
        Json::object_t configs;
        for (const auto& [output, config] : windows.multiviewerConfigs) {
            // Tiles without an input stay in the list as null, so each key keeps its tile's place.
            configs[output] = Json::object_t{{"tileCount", config.tileCount},
                                             {"tileInputKeys", keyListToJson(config.tileInputKeys)}};
        }
        object["multiviewerConfigs"] = std::move(configs);
    }
    Json::object_t inputs;
    for (const auto& [key, window] : windows.inputs) {
        Json::object_t entry;
        putIfPresent(entry, "isLooping", window.isLooping);
        putIfPresent(entry, "audioDelayMs", window.audioDelayMs);
        putIfPresent(entry, "excludedFromMain", window.excludedFromMain);
        putIfPresent(entry, "colorCard", window.colorCard);
        // An input whose four settings are all unset gets no entry. One with only audioDelayMs set
        // to 40 becomes {"audioDelayMs": 40}, and if no input has an entry, "inputs" itself is
        // left out below.
        if (!entry.empty())
            inputs[key] = std::move(entry);
    }
    if (!inputs.empty())
        object["inputs"] = std::move(inputs);
    putIfPresent(object, "musicVolume", windows.musicVolume);
    if (windows.timer)
        object["timer"] = timerToJson(*windows.timer);
    return object;
}

} // namespace

Json keyingToJson(const SavedKeying& keying)
{
    // The colour and tolerance values are written even when isEnabled is false, so switching
    // keying off does not lose its settings in the file.
    return Json::object_t{{"isEnabled", keying.isEnabled},
                          {"colorRed", keying.colorRed},
                          {"colorGreen", keying.colorGreen},
                          {"colorBlue", keying.colorBlue},
                          {"tolerance", keying.tolerance},
                          {"edgeSoftness", keying.edgeSoftness},
                          {"spillSuppression", keying.spillSuppression},
                          {"lightWrap", keying.lightWrap}};
}

Json pipToJson(const SavedPip& pip)
{
    // showBorder is the one optional given a default: unset is written as true, so after a save
    // the file no longer shows that it was unset. An unset inputKey simply stays out.
    Json::object_t object{{"isEnabled", pip.isEnabled},
                          {"centerX", pip.centerX},
                          {"centerY", pip.centerY},
                          {"width", pip.width},
                          {"height", pip.height},
                          {"cropLeft", pip.cropLeft},
                          {"cropRight", pip.cropRight},
                          {"cropTop", pip.cropTop},
                          {"cropBottom", pip.cropBottom},
                          {"keying", keyingToJson(pip.keying)},
                          {"showBorder", pip.showBorder.value_or(true)}};
    putIfPresent(object, "inputKey", pip.inputKey);
    return Json(std::move(object));
}

Json keyListToJson(const KeyList& keys)
{
    // Position carries meaning, so an entry without a key must hold its place: "a", unset, "b"
    // becomes ["a", null, "b"]. Skipping it would move "b" to the second slot. A set but empty
    // string stays "" and does not become null.
    Json::array_t array;
    for (const std::optional<std::string>& key : keys)
        array.push_back(key ? Json(*key) : Json(nullptr));
    return Json(std::move(array));
}

} // namespace project

project::Json writeProjectDocument(const ProjectDocument& document)
{
    using namespace project;
    Json::object_t root;
    root["version"] = document.version;
    root["defaultFadeDuration"] = document.defaultFadeDuration;
    Json::array_t inputs;
    for (const SavedInput& input : document.inputs)
        inputs.push_back(inputToJson(input));
    root["inputs"] = std::move(inputs);
    putIfPresent(root, "previewKey", document.previewKey);
    putIfPresent(root, "programKey", document.programKey);
    root["outputRouting"] = document.outputRouting;
    root["screenAssignments"] = document.screenAssignments;
    root["aspectModes"] = document.aspectModes;
    root["mutedKeys"] = document.mutedKeys;

    // get_ptr yields null when midiBindings is not an object, and then nothing is copied. The
    // isMidiKey test matters because the copy is a plain assignment, which would replace a member
    // already written, such as "version".
    if (const auto* midi = document.midiBindings.get_ptr<const Json::object_t*>()) {
        for (const auto& [key, value] : *midi) {
            if (isMidiKey(key))
                root[key] = value;
        }
    }
    // The MIDI code expects these two to be objects when the show is loaded again.
    for (const char* key : {"midiInputBindings", "midiActionBindings"}) {
        // Indexing creates a missing member as null, which then fails the object test, so both a
        // missing member and one of the wrong type, such as an array, end up as {}.
        Json& bindings = root[key];
        if (!bindings.is_object())
            bindings = Json::object();
    }

    if (document.scenes) {
        Json::array_t scenes;
        for (const SavedScene& scene : *document.scenes)
            scenes.push_back(sceneToJson(scene));
        root["scenes"] = std::move(scenes);
    }
    if (document.pictureInPictures)
        root["pictureInPictures"] = pipListToJson(*document.pictureInPictures);
    putIfPresent(root, "canvasMode", document.canvasMode);
    putIfPresent(root, "frameRate", document.frameRate);
    putIfPresent(root, "dual4KOutputResolution", document.dual4KOutputResolution);
    putIfPresent(root, "outputBusSelections", document.outputBusSelections);
    putIfPresent(root, "outputNDIEnabled", document.outputNDIEnabled);
    putIfPresent(root, "outputOMTEnabled", document.outputOMTEnabled);
    if (document.dskInputKeys)
        root["dskInputKeys"] = keyListToJson(*document.dskInputKeys);
    putIfPresent(root, "ndiUseHX", document.ndiUseHX);
    if (document.musicPlaylist)
        root["musicPlaylist"] = musicPlaylistToJson(*document.musicPlaylist);

    if (Json::object_t windows = windowsToJson(document.windows); !windows.empty())
        root["windows"] = std::move(windows);

    // Settings of later versions go back as they came, but never over a key written above.
    if (const auto* unknown = document.unknownKeys.get_ptr<const Json::object_t*>()) {
        // emplace does nothing when the key exists: an unknown "version" is ignored, while a name
        // not yet in root is added with its value unchanged. If unknownKeys is not an object,
        // nothing is added.
        for (const auto& [key, value] : *unknown)
            root.emplace(key, value);
    }
    return Json(std::move(root));
}

} // namespace korvo
