/*
 * Turns the text of a show file into a ProjectDocument and a capped list of warnings.
 * readProjectDocument is the way in: it refuses text that nests too deep, does not parse or lacks
 * a marker key, and hands the rest to readDocument, which reads the root section by section.
 * Single fields go through readValue or readValueOr, which look up the member, let convertMember
 * check its type and word the warning. One Warnings object is passed down through the readers, so
 * a bad value may cost a warning or go unread but does not stop the document.
 */
#include "project/project_reader.h"

#include "project/show_json_parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace korvo {
namespace project {
namespace {

// Exact for valid JSON, which is all the parser accepts, and cheap: a text that is too deep is
// turned away before the parser builds anything from it.
bool nestsDeeperThan(std::string_view text, int limit)
{
    // Depth counts the brackets open at once: {"a":[1]} reaches 2, so a limit of 2 lets it pass
    // and a limit of 1 stops at the '['. Brackets inside strings do not count.
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// Truncates toward zero; values beyond the 32-bit range give its nearest limit, never undefined
// behaviour.
int32_t saturatingInt32(double value)
{
    // A double holds both limits exactly. -2.7 gives -2 and 3e9 gives 2147483647; NaN fails both
    // comparisons and ends at the lower limit, so the cast never sees a value it cannot hold.
    constexpr double top = std::numeric_limits<int32_t>::max();
    constexpr double bottom = std::numeric_limits<int32_t>::min();
    if (value >= top)
        return std::numeric_limits<int32_t>::max();
    if (value > bottom)
        return static_cast<int32_t>(value);
    return std::numeric_limits<int32_t>::min();
}

int32_t saturatingInt32(int64_t value)
{
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

int32_t saturatingInt32(uint64_t value)
{
    return static_cast<int32_t>(std::min<uint64_t>(value, std::numeric_limits<int32_t>::max()));
}

std::string keyPath(std::string_view prefix, std::string_view key)
{
    // With the prefix inputs[] and the key name this gives inputs[].name; at the root the prefix
    // is empty and the key stands alone.
    std::string path(prefix);
    if (!path.empty())
        path += '.';
    path += key;
    return path;
}

const Json* findMember(const Json& object, std::string_view key)
{
    // Null means that the key is absent; a key written as null gives a pointer to a null value
    // instead. The pointer leads into object and is good no longer than object is.
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const Json::object_t* asObject(const Json* value)
{
    return value ? value->get_ptr<const Json::object_t*>() : nullptr;
}

const Json::array_t* asArray(const Json* value)
{
    return value ? value->get_ptr<const Json::array_t*>() : nullptr;
}

// Each specialisation answers nothing for a value of the wrong type and leaves that warning to
// readValue. Only the keying one uses the Warnings, for the fields inside it. A further type needs
// its specialisation here, ahead of the first use.
template <typename T>
std::optional<T> convertMember(Warnings& warnings, const Json& value);

template <>
std::optional<int32_t> convertMember<int32_t>(Warnings&, const Json& value)
{
    // Unsigned first: the library counts an unsigned value as an integer too.
    if (const auto* number = value.get_ptr<const Json::number_unsigned_t*>())
        return saturatingInt32(*number);
    if (const auto* number = value.get_ptr<const Json::number_integer_t*>())
        return saturatingInt32(*number);
    // A whole number written as a float is taken, while a fraction is refused rather than rounded:
    // 30.0 gives 30, 29.5 gives nothing.
    if (const auto* number = value.get_ptr<const Json::number_float_t*>(); number && *number == std::floor(*number))
        return saturatingInt32(*number);
    return std::nullopt;
}

template <>
std::optional<double> convertMember<double>(Warnings&, const Json& value)
{
    if (const auto* number = value.get_ptr<const Json::number_unsigned_t*>())
        return static_cast<double>(*number);
    if (const auto* number = value.get_ptr<const Json::number_integer_t*>())
        return static_cast<double>(*number);
    if (const auto* number = value.get_ptr<const Json::number_float_t*>(); number && std::isfinite(*number))
        return *number;
    return std::nullopt;
}

template <>
std::optional<SavedKeying> convertMember<SavedKeying>(Warnings& warnings, const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    return readKeyingObject(warnings, value);
}

template <>
std::optional<std::string> convertMember<std::string>(Warnings&, const Json& value)
{
    if (const auto* text = value.get_ptr<const std::string*>())
        return *text;
    return std::nullopt;
}

template <>
std::optional<bool> convertMember<bool>(Warnings&, const Json& value)
{
    if (const auto* flag = value.get_ptr<const bool*>())
        return *flag;
    return std::nullopt;
}

template <typename T>
std::map<std::string, T> readTypedMap(Warnings& warnings, const Json& object, std::string_view key,
                                      bool required, std::string_view prefix)
{
    std::map<std::string, T> map;
    const Json::object_t* members = asObject(findMember(object, key));
    // A member that is there but is no object counts as missing, in the warning as well. The
    // prefix is put in front as it is, without keyPath's dot, so a caller inside a section passes
    // the dot along, as in "windows.".
    if (!members) {
        if (required)
            addWarning(warnings, "missing required key " + std::string(prefix) + std::string(key));
        return map;
    }
    for (const auto& [name, value] : *members) {
        // Entries of another type are left out without a warning; the rest of the map stands.
        if (const T* typed = value.template get_ptr<const T*>())
            map.emplace(name, *typed);
    }
    return map;
}

SavedInput readInput(Warnings& warnings, const Json& object)
{
    constexpr std::string_view prefix = "inputs[]";
    // key, kind and name are expected of each input, so a gap warns and leaves an empty string.
    // The fields after them are optional: a missing one is silent and stays empty, while one of
    // the wrong type still warns.
    SavedInput input;
    input.key = readValueOr<std::string>(warnings, object, "key", {}, prefix);
    input.kind = readValueOr<std::string>(warnings, object, "kind", {}, prefix);
    input.name = readValueOr<std::string>(warnings, object, "name", {}, prefix);
    input.deviceUniqueID = readValue<std::string>(warnings, object, "deviceUniqueID", prefix, false);
    input.ndiSourceName = readValue<std::string>(warnings, object, "ndiSourceName", prefix, false);
    input.omtAddress = readValue<std::string>(warnings, object, "omtAddress", prefix, false);
    input.mediaRelativePath = readValue<std::string>(warnings, object, "mediaRelativePath", prefix, false);
    input.mediaAbsolutePath = readValue<std::string>(warnings, object, "mediaAbsolutePath", prefix, false);
    input.markIn = readValue<double>(warnings, object, "markIn", prefix, false);
    input.markOut = readValue<double>(warnings, object, "markOut", prefix, false);
    return input;
}

SavedScene readScene(Warnings& warnings, const Json& object)
{
    constexpr std::string_view prefix = "scenes[]";
    SavedScene scene;
    scene.id = readValueOr<std::string>(warnings, object, "id", {}, prefix);
    scene.name = readValueOr<std::string>(warnings, object, "name", {}, prefix);
    scene.inputKey = readValue<std::string>(warnings, object, "inputKey", prefix, false);
    scene.fadeDuration = readValueOr(warnings, object, "fadeDuration", scene.fadeDuration, prefix);
    scene.keying = readValueOr(warnings, object, "keying", scene.keying, prefix);
    scene.pictureInPictures = readPipList(warnings, object, "pictureInPictures", prefix, pipSlotsLoaded);
    scene.dskInputKeys = readKeyList(object, "dskInputKeys", dskSlotsLoaded);
    scene.musicTrackKey = readValue<std::string>(warnings, object, "musicTrackKey", prefix, false);
    return scene;
}

// The records the parser dropped from a list: one warning for them all, not one for each.
void warnDropped(Warnings& warnings, size_t count, std::string_view what)
{
    if (count > 0)
        addWarning(warnings, fmt::format("skipped {} {}", count, what));
}

SavedMusicPlaylist readMusicPlaylist(Warnings& warnings, const Json& object, size_t emptyTracks)
{
    SavedMusicPlaylist playlist;
    playlist.mode = readValueOr(warnings, object, "mode", playlist.mode, "musicPlaylist");
    const Json::array_t* tracks = asArray(findMember(object, "tracks"));
    // Without a track list the mode that was read is still returned, and the parser's count of
    // empty tracks goes unreported.
    if (!tracks) {
        addWarning(warnings, "missing required key musicPlaylist.tracks");
        return playlist;
    }
    constexpr std::string_view prefix = "musicPlaylist.tracks[]";
    warnDropped(warnings, emptyTracks, "empty musicPlaylist.tracks[]");
    for (const Json& element : *tracks) {
        SavedMusicTrack& track = playlist.tracks.emplace_back();
        track.key = readValueOr<std::string>(warnings, element, "key", {}, prefix);
        track.name = readValueOr<std::string>(warnings, element, "name", {}, prefix);
        track.mediaRelativePath = readValue<std::string>(warnings, element, "mediaRelativePath", prefix, false);
        track.mediaAbsolutePath = readValue<std::string>(warnings, element, "mediaAbsolutePath", prefix, false);
    }
    return playlist;
}

SavedCrop readCrop(Warnings& warnings, const Json& object)
{
    constexpr std::string_view prefix = "windows.inputCrops";
    SavedCrop crop;
    crop.left = readValueOr(warnings, object, "left", crop.left, prefix);
    crop.right = readValueOr(warnings, object, "right", crop.right, prefix);
    crop.top = readValueOr(warnings, object, "top", crop.top, prefix);
    crop.bottom = readValueOr(warnings, object, "bottom", crop.bottom, prefix);
    return crop;
}

SavedMultiviewer readMultiviewer(Warnings& warnings, const Json& object)
{
    SavedMultiviewer multiviewer;
    multiviewer.tileCount =
        readValueOr(warnings, object, "tileCount", multiviewer.tileCount, "windows.multiviewerConfigs");
    // A missing list and an empty one come out the same here. Entries that are not strings stay as
    // empty slots, so the tiles after them keep their places.
    multiviewer.tileInputKeys = readKeyList(object, "tileInputKeys", multiviewerTilesLoaded).value_or(KeyList{});
    return multiviewer;
}

SavedInputWindow readInputWindow(Warnings& warnings, const Json& object)
{
    constexpr std::string_view prefix = "windows.inputs";
    // No defaults are filled in, so a setting the file lacks stays distinct from a stored false or
    // 0.
    SavedInputWindow window;
    window.isLooping = readValue<bool>(warnings, object, "isLooping", prefix, false);
    window.audioDelayMs = readValue<double>(warnings, object, "audioDelayMs", prefix, false);
    window.excludedFromMain = readValue<bool>(warnings, object, "excludedFromMain", prefix, false);
    window.colorCard = readValue<std::string>(warnings, object, "colorCard", prefix, false);
    return window;
}

SavedTimer readTimer(Warnings& warnings, const Json& object)
{
    constexpr std::string_view prefix = "windows.timer";
    SavedTimer timer;
    if (const Json::array_t* presets = asArray(findMember(object, "presetMinutes"))) {
        for (const Json& element : *presets) {
            // Going through double cuts fractions off where the int32_t conversion would refuse
            // them: [5, 7.9, "x"] gives 5 and 7. An entry that is no number is dropped in silence.
            if (const auto minutes = convertMember<double>(warnings, element))
                timer.presetMinutes.push_back(saturatingInt32(*minutes));
        }
    }
    // The single timer fields use readValue with value_or, not readValueOr, so a missing one takes
    // its default without a warning.
    timer.selectedPresetIndex = readValue<int32_t>(warnings, object, "selectedPresetIndex", prefix, false)
                                    .value_or(timer.selectedPresetIndex);
    timer.displayMode = readValue<std::string>(warnings, object, "displayMode", prefix, false).value_or(timer.displayMode);
    timer.pipX = readValue<double>(warnings, object, "pipX", prefix, false).value_or(timer.pipX);
    timer.pipY = readValue<double>(warnings, object, "pipY", prefix, false).value_or(timer.pipY);
    return timer;
}

// Every member of an object member whose value is an object, read into one map entry.
template <typename Record, typename ReadEntry>
void readEntryMap(std::map<std::string, Record>& map, const Json& object, std::string_view key, ReadEntry readEntry)
{
    // A missing or mistyped map, or an entry that is no object, is passed over in silence.
    // Warnings from inside an entry come from readEntry, whose lambda holds the Warnings.
    const Json::object_t* members = asObject(findMember(object, key));
    if (!members)
        return;
    for (const auto& [name, value] : *members) {
        if (value.is_object())
            map.emplace(name, readEntry(value));
    }
}

SavedWindows readWindows(Warnings& warnings, const Json& object)
{
    // No key directly in this section is required, so a missing one gives no warning. Only the
    // crop and multiviewer entries have fields that warn when absent.
    SavedWindows windows;
    windows.frameRate = readValue<std::string>(warnings, object, "frameRate", "windows", false);
    windows.thumbnailScale = readValue<double>(warnings, object, "thumbnailScale", "windows", false);
    windows.backgroundLoopPath = readValue<std::string>(warnings, object, "backgroundLoopPath", "windows", false);
    windows.outputContentModes = readStringMap(warnings, object, "outputContentModes", false, "windows.");
    readEntryMap(windows.inputCrops, object, "inputCrops", [&](const Json& entry) { return readCrop(warnings, entry); });
    readEntryMap(windows.multiviewerConfigs, object, "multiviewerConfigs",
                 [&](const Json& entry) { return readMultiviewer(warnings, entry); });
    readEntryMap(windows.inputs, object, "inputs", [&](const Json& entry) { return readInputWindow(warnings, entry); });
    windows.musicVolume = readValue<double>(warnings, object, "musicVolume", "windows", false);
    if (const Json* timer = findMember(object, "timer"); timer && timer->is_object())
        windows.timer = readTimer(warnings, *timer);
    return windows;
}

bool isKnownProjectKey(std::string_view key)
{
    return std::find(knownProjectKeys.begin(), knownProjectKeys.end(), key) != knownProjectKeys.end();
}

ProjectDocument readDocument(Warnings& warnings, const ParsedShowJson& parsed, const Json::object_t& members)
{
    // root and members are the same object: the readers look single keys up in root, and the loops
    // that sort keys into groups walk members. The order of the reads is the order of the
    // warnings, which matters because only the first maxWarnings texts are kept.
    const Json& root = parsed.root;
    ProjectDocument document;
    document.version = readValueOr(warnings, root, "version", document.version, "");
    document.defaultFadeDuration = readValueOr(warnings, root, "defaultFadeDuration", document.defaultFadeDuration, "");

    if (const Json::array_t* inputs = asArray(findMember(root, "inputs"))) {
        for (const Json& element : *inputs)
            document.inputs.push_back(readInput(warnings, element));
        warnDropped(warnings, parsed.inputsWithoutKind, "inputs[] without a kind");
    } else {
        addWarning(warnings, "missing required key inputs");
    }

    document.previewKey = readValue<std::string>(warnings, root, "previewKey", "", false);
    document.programKey = readValue<std::string>(warnings, root, "programKey", "", false);
    document.outputRouting = readStringMap(warnings, root, "outputRouting", true, "");
    document.screenAssignments = readStringMap(warnings, root, "screenAssignments", true, "");
    document.aspectModes = readStringMap(warnings, root, "aspectModes", true, "");

    if (const Json::array_t* muted = asArray(findMember(root, "mutedKeys"))) {
        for (const Json& element : *muted) {
            if (const auto* key = element.get_ptr<const std::string*>())
                document.mutedKeys.push_back(*key);
        }
    } else {
        addWarning(warnings, "missing required key mutedKeys");
    }

    if (const Json::array_t* scenes = asArray(findMember(root, "scenes"))) {
        // emplace comes before the loop so that an empty list differs from an absent one, which
        // leaves scenes unset and gives no warning.
        document.scenes.emplace();
        warnDropped(warnings, parsed.emptyScenes, "empty scenes[]");
        for (const Json& element : *scenes)
            document.scenes->push_back(readScene(warnings, element));
    }

    document.pictureInPictures = readPipList(warnings, root, "pictureInPictures", "", pipSlotsLoaded);
    document.canvasMode = readValue<std::string>(warnings, root, "canvasMode", "", false);
    document.frameRate = readValue<std::string>(warnings, root, "frameRate", "", false);
    document.dual4KOutputResolution = readValue<std::string>(warnings, root, "dual4KOutputResolution", "", false);
    // An absent key leaves the field untouched. A key that is there but holds no object gives an
    // empty map, and does so silently, because required is false. The two maps below work the same
    // way.
    if (findMember(root, "outputBusSelections"))
        document.outputBusSelections = readStringMap(warnings, root, "outputBusSelections", false, "");
    if (findMember(root, "outputNDIEnabled"))
        document.outputNDIEnabled = readBoolMap(warnings, root, "outputNDIEnabled", false, "");
    if (findMember(root, "outputOMTEnabled"))
        document.outputOMTEnabled = readBoolMap(warnings, root, "outputOMTEnabled", false, "");
    document.dskInputKeys = readKeyList(root, "dskInputKeys", dskSlotsLoaded);
    document.ndiUseHX = readValue<bool>(warnings, root, "ndiUseHX", "", false);

    if (const Json* playlist = findMember(root, "musicPlaylist"); playlist && playlist->is_object())
        document.musicPlaylist = readMusicPlaylist(warnings, *playlist, parsed.emptyTracks);

    Json::object_t midi;
    for (const auto& [key, value] : members) {
        if (isMidiKey(key))
            midi.emplace(key, value);
    }
    // Checked before the move below empties midi. A binding section that is no object is warned
    // about as missing, yet stays in midiBindings as it was written.
    for (const std::string_view key : {"midiInputBindings", "midiActionBindings"}) {
        const auto it = midi.find(key);
        if (it == midi.end() || !it->second.is_object())
            addWarning(warnings, "missing required key " + std::string(key));
    }
    document.midiBindings = std::move(midi);

    if (const Json* windows = findMember(root, "windows"); windows && windows->is_object())
        document.windows = readWindows(warnings, *windows);

    // What neither isMidiKey nor knownProjectKeys claims is kept as raw JSON. A new top-level key
    // that readDocument learns to read must also join knownProjectKeys, or it is kept here a
    // second time.
    Json::object_t unknown;
    for (const auto& [key, value] : members) {
        if (!isMidiKey(key) && !isKnownProjectKey(key))
            unknown.emplace(key, value);
    }
    document.unknownKeys = std::move(unknown);
    return document;
}

} // namespace

void Warnings::add(std::string text)
{
    // The first maxWarnings texts are kept in order and later ones only counted, so a badly
    // damaged file cannot grow the list without end.
    if (kept_.size() < maxWarnings)
        kept_.push_back(std::move(text));
    else
        ++more_;
}

std::vector<std::string> Warnings::take() &&
{
    // The summary line comes on top of the limit: 3 texts too many add "… and 3 more". take can be
    // called only on an rvalue, because it moves the list out and leaves the object spent.
    if (more_ > 0)
        kept_.push_back(fmt::format("… and {} more", more_));
    return std::move(kept_);
}

void addWarning(Warnings& warnings, std::string text)
{
    warnings.add(std::move(text));
}

template <typename T>
std::optional<T> readValue(Warnings& warnings, const Json& object, std::string_view key, std::string_view prefix,
                           bool required)
{
    const Json* member = findMember(object, key);
    // null counts as absent, so "markIn": null is silent where the key is optional. A value of the
    // wrong type warns either way: "markIn": "5" gives "wrong type for inputs[].markIn".
    if (!member || member->is_null()) {
        if (required)
            addWarning(warnings, "missing required key " + keyPath(prefix, key));
        return std::nullopt;
    }
    std::optional<T> value = convertMember<T>(warnings, *member);
    if (!value)
        addWarning(warnings, "wrong type for " + keyPath(prefix, key));
    return value;
}

template <typename T>
T readValueOr(Warnings& warnings, const Json& object, std::string_view key, T fallback, std::string_view prefix)
{
    // Passing true makes a missing key warn before the fallback is used; a wrong type ends in the
    // fallback as well, after its own warning. For a default without the missing-key warning, use
    // readValue with value_or.
    std::optional<T> value = readValue<T>(warnings, object, key, prefix, true);
    return value ? std::move(*value) : std::move(fallback);
}

// The template bodies are in this file, so other source files can link only to the types listed
// here. A new type needs its convertMember specialisation and a line for each of the two templates
// it is used with.
template std::optional<int32_t> readValue<int32_t>(Warnings&, const Json&, std::string_view, std::string_view, bool);
template std::optional<double> readValue<double>(Warnings&, const Json&, std::string_view, std::string_view, bool);
template std::optional<SavedKeying> readValue<SavedKeying>(Warnings&, const Json&, std::string_view, std::string_view,
                                                           bool);
template std::optional<std::string> readValue<std::string>(Warnings&, const Json&, std::string_view, std::string_view,
                                                           bool);
template std::optional<bool> readValue<bool>(Warnings&, const Json&, std::string_view, std::string_view, bool);
template int32_t readValueOr<int32_t>(Warnings&, const Json&, std::string_view, int32_t, std::string_view);
template double readValueOr<double>(Warnings&, const Json&, std::string_view, double, std::string_view);
template SavedKeying readValueOr<SavedKeying>(Warnings&, const Json&, std::string_view, SavedKeying, std::string_view);
template std::string readValueOr<std::string>(Warnings&, const Json&, std::string_view, std::string, std::string_view);
template bool readValueOr<bool>(Warnings&, const Json&, std::string_view, bool, std::string_view);

std::map<std::string, std::string> readStringMap(Warnings& warnings, const Json& object, std::string_view key,
                                                 bool required, std::string_view prefix)
{
    return readTypedMap<std::string>(warnings, object, key, required, prefix);
}

std::map<std::string, bool> readBoolMap(Warnings& warnings, const Json& object, std::string_view key, bool required,
                                        std::string_view prefix)
{
    return readTypedMap<bool>(warnings, object, key, required, prefix);
}

std::optional<KeyList> readKeyList(const Json& object, std::string_view key, size_t most)
{
    const Json::array_t* elements = asArray(findMember(object, key));
    if (!elements)
        return std::nullopt;
    KeyList keys;
    for (const Json& element : *elements) {
        // The cap counts empty slots too, because they hold a position: ["a", null, "b"] gives a,
        // an empty slot and b, so b stays third. Elements past the cap are left out without a
        // warning.
        if (keys.size() == most)
            break;
        if (const auto* text = element.get_ptr<const std::string*>())
            keys.emplace_back(*text);
        else
            keys.emplace_back(std::nullopt);
    }
    return keys;
}

std::optional<std::vector<SavedPip>> readPipList(Warnings& warnings, const Json& object, std::string_view key,
                                                 std::string_view prefix, size_t most)
{
    const Json* member = findMember(object, key);
    // Absent and null both pass without a warning, while another value that is no array gets one
    // below. In all three cases the answer is nothing, which differs from the empty list that an
    // empty array gives.
    if (!member || member->is_null())
        return std::nullopt;
    const Json::array_t* elements = asArray(member);
    if (!elements) {
        addWarning(warnings, keyPath(prefix, key) + " is not an array");
        return std::nullopt;
    }
    std::vector<SavedPip> pips;
    for (const Json& element : *elements) {
        // Unlike in readKeyList, elements of the wrong type take no slot and do not count towards
        // the cap: with most at 2, an object A, the number 5 and objects B and C give A and B.
        if (pips.size() == most)
            break;
        if (element.is_object())
            pips.push_back(readPip(warnings, element));
    }
    return pips;
}

SavedPip readPip(Warnings& warnings, const Json& object)
{
    constexpr std::string_view prefix = "pictureInPictures[]";
    // The prefix is fixed, so warnings read the same for the root's list and for a scene's. Only
    // inputKey and showBorder may be missing without a warning; each other gap warns and keeps
    // SavedPip's default.
    SavedPip pip;
    pip.inputKey = readValue<std::string>(warnings, object, "inputKey", prefix, false);
    pip.isEnabled = readValueOr(warnings, object, "isEnabled", pip.isEnabled, prefix);
    pip.centerX = readValueOr(warnings, object, "centerX", pip.centerX, prefix);
    pip.centerY = readValueOr(warnings, object, "centerY", pip.centerY, prefix);
    pip.width = readValueOr(warnings, object, "width", pip.width, prefix);
    pip.height = readValueOr(warnings, object, "height", pip.height, prefix);
    pip.cropLeft = readValueOr(warnings, object, "cropLeft", pip.cropLeft, prefix);
    pip.cropRight = readValueOr(warnings, object, "cropRight", pip.cropRight, prefix);
    pip.cropTop = readValueOr(warnings, object, "cropTop", pip.cropTop, prefix);
    pip.cropBottom = readValueOr(warnings, object, "cropBottom", pip.cropBottom, prefix);
    pip.keying = readValueOr(warnings, object, "keying", pip.keying, prefix);
    pip.showBorder = readValue<bool>(warnings, object, "showBorder", prefix, false);
    return pip;
}

SavedKeying readKeyingObject(Warnings& warnings, const Json& object)
{
    constexpr std::string_view prefix = "keying";
    // Warnings name only keying and the field, not the picture or scene it belongs to. Each field
    // falls back on its own, so a partly filled object keeps what it has.
    SavedKeying keying;
    keying.isEnabled = readValueOr(warnings, object, "isEnabled", keying.isEnabled, prefix);
    keying.colorRed = readValueOr(warnings, object, "colorRed", keying.colorRed, prefix);
    keying.colorGreen = readValueOr(warnings, object, "colorGreen", keying.colorGreen, prefix);
    keying.colorBlue = readValueOr(warnings, object, "colorBlue", keying.colorBlue, prefix);
    keying.tolerance = readValueOr(warnings, object, "tolerance", keying.tolerance, prefix);
    keying.edgeSoftness = readValueOr(warnings, object, "edgeSoftness", keying.edgeSoftness, prefix);
    keying.spillSuppression = readValueOr(warnings, object, "spillSuppression", keying.spillSuppression, prefix);
    keying.lightWrap = readValueOr(warnings, object, "lightWrap", keying.lightWrap, prefix);
    return keying;
}

} // namespace project

ProjectReadResult readProjectDocument(std::string_view text)
{
    using project::Json;
    ProjectReadResult result;
    // Drops a UTF-8 byte order mark, so that the depth check and the parser both start at the JSON
    // itself.
    if (text.size() > 2 && text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    if (project::nestsDeeperThan(text, project::maxJsonDepth))
        return result;
    const std::optional<project::ParsedShowJson> parsed = project::parseShowJson(text);
    // members points into parsed, which therefore has to live until readDocument is done. A text
    // that parses to something other than an object, such as a list, ends here too.
    const Json::object_t* members = parsed ? parsed->root.get_ptr<const Json::object_t*>() : nullptr;
    if (!members)
        return result;
    // One marker key is enough, whatever its value: contains asks only whether the key is there,
    // so a show file with damaged sections still gets through to readDocument.
    const bool hasMarker = std::any_of(project::projectMarkerKeys.begin(), project::projectMarkerKeys.end(),
                                       [&](std::string_view key) { return members->contains(key); });
    if (!hasMarker)
        return result;
    project::Warnings warnings;
    result.document = project::readDocument(warnings, *parsed, *members);
    result.warnings = std::move(warnings).take();
    return result;
}

} // namespace korvo
