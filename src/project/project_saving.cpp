/*
 * Saves the running show: state from the mixer and the optional hooks is gathered into one
 * ProjectDocument, printed as JSON and written in a single atomic step. A SaveContext carries the
 * document, the result and the keys saved so far through the steps. Inputs go first, then music,
 * then mixer state, because the last step tests its references against the keys the first two
 * collected. A failed media copy ends the save before the show file is touched, while a still that
 * can't be written only adds a warning. Where a hook is not set, the value kept in the manager is
 * written instead.
 */
#include "project/project_manager.h"

#include "core/log.h"
#include "core/paths.h"
#include "inputs/input_factory.h"
#include "inputs/media_transport.h"
#include "mixer/mixer_state.h"
#include "project/media_copy.h"
#include "project/media_paths.h"
#include "project/project_json_printer.h"
#include "project/project_writer.h"

#include <fmt/format.h>

#include <set>

namespace korvo {
namespace fs = std::filesystem;
using namespace project;

namespace {

// Binding sections every saved show holds, empty or not, beside the two the writer adds.
constexpr std::array<const char*, 6> savedBindingSections{
    "midiPreviewBindings", "midiDSK1Bindings", "midiDSK2Bindings",
    "midiSceneBindings",   "midiPIPMixPositionBindings", "midiPIPToggleBindings"};

// JSON object keys are strings, so output 2 is stored under "2".
std::string outputKey(int output)
{
    return std::to_string(output);
}

// No id stays no value rather than becoming an empty string.
std::optional<std::string> idText(const std::optional<Uuid>& id)
{
    return id ? std::optional<std::string>(Uuid::toString(*id)) : std::nullopt;
}

// The initialiser is positional, so its order must match the members of SavedKeying; swapping two
// of the same type would still compile and save the wrong values.
SavedKeying savedKeyingFrom(const ChromaKeyConfig& key)
{
    return SavedKeying{key.isEnabled,  key.colorRed,     key.colorGreen,       key.colorBlue,
                       key.tolerance, key.edgeSoftness, key.spillSuppression, key.lightWrap};
}

SavedPip savedPipFrom(const PictureInPictureConfig& pip)
{
    SavedPip saved;
    saved.inputKey = idText(pip.inputKey);
    saved.isEnabled = pip.isEnabled;
    saved.centerX = pip.centerX;
    saved.centerY = pip.centerY;
    saved.width = pip.width;
    saved.height = pip.height;
    saved.cropLeft = pip.cropLeft;
    saved.cropRight = pip.cropRight;
    saved.cropTop = pip.cropTop;
    saved.cropBottom = pip.cropBottom;
    saved.keying = savedKeyingFrom(pip.keying);
    saved.showBorder = pip.showBorder;
    return saved;
}

// Keeps positions: an empty slot becomes an empty entry, so [A, none, B] gives three entries and B
// stays third.
KeyList keyListFrom(const std::vector<std::optional<Uuid>>& ids)
{
    KeyList keys;
    for (const auto& id : ids)
        keys.push_back(idText(id));
    return keys;
}

// A still with no file of its own: a snapshot or a colour card, written as PNG on every save.
bool isInMemoryStill(const SourceDescriptor& descriptor)
{
    return descriptor.kind == InputKind::stillImage &&
           (descriptor.unsavedImage || descriptor.mediaAbsolutePath.empty());
}

} // namespace

// Working state of one save. result refers to the local in save(), so a context must not outlive
// that call. savedKeys holds the inputs that really got a record and trackKeys the tracks of the
// written playlist. save() fills the members by position, so reordering them means changing it
// too.
struct ProjectManager::SaveContext {
    bool copyMedia = false;
    fs::path mediaFolder;
    ProjectDocument document;
    ProjectResult& result;
    std::set<std::string> savedKeys;
    std::set<std::string> trackKeys;
};

// ok is set only once the show file is written; every other way out leaves an error text. Warnings
// can accompany a successful save.
ProjectResult ProjectManager::save(const fs::path& path, bool copyMedia)
{
    ProjectResult result;
    SaveContext context{copyMedia, mediaFolderFor(path), {}, result, {}, {}};

    // The media folder is created only when something may go into it: with copyMedia off, a single
    // in-memory still is enough to need it, and a show without one creates no folder.
    bool folderNeeded = copyMedia;
    for (const std::shared_ptr<Input>& input : mixer_.inputs())
        folderNeeded = folderNeeded || isInMemoryStill(input->descriptor());
    if (folderNeeded) {
        // The error_code form reports failure without throwing, and a folder that already exists
        // is no error.
        std::error_code error;
        fs::create_directories(context.mediaFolder, error);
        if (error) {
            result.error = "Couldn't create the folder " + pathToUtf8(context.mediaFolder) + ": " + error.message();
            return result;
        }
    }

    context.document.defaultFadeDuration = mixer_.state().defaultFadeDuration;
    // saveMusic doesn't run after a failed saveInputs. The error text is already in result, put
    // there by copyMediaIntoProject.
    if (!saveInputs(context) || !saveMusic(context))
        return result;
    // The live timer also replaces the kept one, so a later save without the hook writes the last
    // known state.
    if (hooks_.timer)
        keptTimer_ = hooks_.timer();
    context.document.windows.timer = keptTimer_;
    context.document.unknownKeys = keptUnknownKeys_;
    saveMixerState(context);

    // The whole text is built in memory first, so nothing on disk changes until it is complete.
    const std::string text = dumpProjectJson(writeProjectDocument(context.document));
    std::string error;
    if (writeFileAtomic(path, text, &error))
        result.ok = true;
    else
        result.error = error;
    return result;
}

// Adds one record per input in mixer order, plus a window entry where there are settings to keep.
// Returns false only when a media file can't be copied.
bool ProjectManager::saveInputs(SaveContext& context)
{
    for (const std::shared_ptr<Input>& input : mixer_.inputs()) {
        const SourceDescriptor descriptor = input->descriptor();
        const std::string key = Uuid::toString(input->id);
        SavedInput record;
        record.key = key;
        record.name = input->name;
        record.kind = std::string(inputKindKey(input->kind()));
        IMediaTransport* transport = input->mediaTransport();
        switch (input->kind()) {
        case InputKind::ndi:
            record.ndiSourceName = descriptor.ndiSourceName;
            break;
        case InputKind::omt:
            record.omtAddress = descriptor.omtAddress;
            break;
        case InputKind::captureDevice:
        case InputKind::audioDevice:
            record.deviceUniqueID = descriptor.deviceUniqueID;
            break;
        case InputKind::mediaFile:
            if (!copyMediaIntoProject(context, descriptor.mediaAbsolutePath, input->name, record.mediaRelativePath,
                                      record.mediaAbsolutePath))
                return false;
            if (transport) {
                record.markIn = transport->inPoint();
                record.markOut = transport->outPoint();
            }
            break;
        case InputKind::stillImage:
            // Such a still is written even with copyMedia off, since there is no file elsewhere
            // that the record could point to.
            if (isInMemoryStill(descriptor)) {
                const std::optional<std::string> name = uniqueFileName(input->name, "png", context.mediaFolder);
                if (!name)
                    log("project", "No free file name for \"{}\" in {}", input->name, pathToUtf8(context.mediaFolder));
                // The order of the tests matters: the name is dereferenced and the factory called
                // only after both are known to exist.
                if (!name || !factory_ || !factory_->saveStillImage(*input, context.mediaFolder / *name)) {
                    std::string warning = "Couldn't save the snapshot \"" + input->name + "\"";
                    log("project", "{}: left out of the show file", warning);
                    context.result.warnings.push_back(std::move(warning));
                    // Goes on to the next input, past the insert into savedKeys, so crops and
                    // multiviewer tiles naming this still are dropped as well.
                    continue;
                }
                record.mediaRelativePath = *name;
            } else if (!copyMediaIntoProject(context, descriptor.mediaAbsolutePath, input->name,
                                             record.mediaRelativePath, record.mediaAbsolutePath)) {
                return false;
            }
            break;
        case InputKind::missing: {
            // A missing input is saved as the kind it used to be, so the placeholder kind doesn't
            // replace the real one in the file. If even the original kind is missing, it is saved
            // as a capture device.
            const InputKind original =
                descriptor.originalKind == InputKind::missing ? InputKind::captureDevice : descriptor.originalKind;
            record.kind = std::string(inputKindKey(original));
            auto unlessEmpty = [](const std::string& text) {
                return text.empty() ? std::nullopt : std::optional<std::string>(text);
            };
            record.deviceUniqueID = unlessEmpty(descriptor.deviceUniqueID);
            record.ndiSourceName = unlessEmpty(descriptor.ndiSourceName);
            record.omtAddress = unlessEmpty(descriptor.omtAddress);
            record.mediaRelativePath = unlessEmpty(descriptor.mediaRelativePath);
            // The relative path wins: the absolute one is stored only when there is no relative
            // path.
            if (!record.mediaRelativePath)
                record.mediaAbsolutePath = unlessEmpty(descriptor.mediaAbsolutePath);
            if (original == InputKind::mediaFile) {
                record.markIn = descriptor.markIn;
                record.markOut = descriptor.markOut;
            }
            break;
        }
        }

        SavedInputWindow settings;
        // Settings have three sources: an input with a transport stores only looping, a missing
        // one passes on what its descriptor remembers, and others give their stored sound. Looping
        // that is off is left unset rather than written as false.
        if (transport) {
            if (transport->isLooping())
                settings.isLooping = true;
        } else if (input->kind() == InputKind::missing) {
            settings.isLooping = descriptor.isLooping;
            settings.audioDelayMs = descriptor.audioDelayMs;
            settings.excludedFromMain = descriptor.excludedFromMain;
        } else {
            const StoredSound sound = input->storedSound();
            // A delay of 40 ms is written, one of 0 is left out.
            if (sound.delayMs && *sound.delayMs != 0.0)
                settings.audioDelayMs = sound.delayMs;
            settings.excludedFromMain = sound.excludedFromMain;
        }
        // The mask drops anything above the low 24 bits and the format pads to six digits:
        // 0xFF0000A0 becomes "#0000A0".
        if (descriptor.colorCard)
            settings.colorCard = fmt::format("#{:06X}", static_cast<unsigned>(*descriptor.colorCard) & 0xFFFFFFu);
        if (settings.isLooping || settings.audioDelayMs || settings.excludedFromMain || settings.colorCard)
            context.document.windows.inputs[key] = std::move(settings);

        // Reached only by inputs that were not skipped, which is what lets saveMixerState rely on
        // savedKeys.
        context.savedKeys.insert(key);
        context.document.inputs.push_back(std::move(record));
    }
    return true;
}

// A live playlist is copied track by track and then becomes the kept one; without the hook the
// kept one is written again. Either way trackKeys ends up listing the written tracks, which the
// scenes are checked against.
bool ProjectManager::saveMusic(SaveContext& context)
{
    if (hooks_.musicPlaylist) {
        const ProjectMusicPlaylist bed = hooks_.musicPlaylist();
        SavedMusicPlaylist playlist;
        playlist.mode = bed.mode;
        for (const ProjectMusicTrack& track : bed.tracks) {
            SavedMusicTrack saved{track.key, track.name, std::nullopt, std::nullopt};
            if (!copyMediaIntoProject(context, track.path, track.name, saved.mediaRelativePath,
                                      saved.mediaAbsolutePath))
                return false;
            context.trackKeys.insert(track.key);
            playlist.tracks.push_back(std::move(saved));
        }
        // Runs after all tracks are copied, so a failed copy leaves the previous kept playlist in
        // place. It must also come before the move below, which empties the local.
        keptMusicPlaylist_ = playlist;
        keptMusicVolume_ = bed.volume;
        context.document.musicPlaylist = std::move(playlist);
    } else if (keptMusicPlaylist_) {
        context.document.musicPlaylist = keptMusicPlaylist_;
        for (const SavedMusicTrack& track : keptMusicPlaylist_->tracks)
            context.trackKeys.insert(track.key);
    }
    // Only a lowered volume is stored: 0.8 is written, 1.0 is not.
    if (keptMusicVolume_ && *keptMusicVolume_ < 1.0)
        context.document.windows.musicVolume = keptMusicVolume_;
    return true;
}

// Can't fail, but must follow saveInputs and saveMusic: with savedKeys and trackKeys still empty,
// every crop, tile and scene track would be dropped.
void ProjectManager::saveMixerState(SaveContext& context)
{
    const MixerSnapshot& state = mixer_.state();
    ProjectDocument& document = context.document;
    document.previewKey = idText(state.preview);
    document.programKey = idText(state.program);
    for (const auto& [output, id] : state.outputInputs)
        document.outputRouting[outputKey(output)] = Uuid::toString(id);
    if (hooks_.screenAssignments) {
        for (const auto& [output, screen] : hooks_.screenAssignments())
            document.screenAssignments[outputKey(output)] = screen;
    } else {
        document.screenAssignments = keptScreenAssignments_;
    }
    for (const auto& [id, mode] : state.aspectModes)
        document.aspectModes[Uuid::toString(id)] = std::string(aspectModeKey(mode));
    for (const std::shared_ptr<Input>& input : mixer_.inputs()) {
        if (input->audioMuted)
            document.mutedKeys.push_back(Uuid::toString(input->id));
    }

    std::vector<SavedScene> scenes;
    for (const MixerScene& scene : state.scenes) {
        SavedScene saved;
        saved.id = Uuid::toString(scene.id);
        saved.name = scene.name;
        saved.inputKey = idText(scene.sourceInputKey);
        saved.fadeDuration = scene.fadeDuration;
        saved.keying = savedKeyingFrom(scene.keying);
        // A scene without a slot list stays without one, which is different from a scene holding
        // an empty list.
        if (scene.pictureInPictures) {
            std::vector<SavedPip> pips;
            for (const PictureInPictureConfig& pip : *scene.pictureInPictures)
                pips.push_back(savedPipFrom(pip));
            saved.pictureInPictures = std::move(pips);
        }
        if (scene.dskInputKeys)
            saved.dskInputKeys = keyListFrom(*scene.dskInputKeys);
        const std::optional<std::string> track = idText(scene.musicTrackKey);
        // A scene's track is written only if the saved playlist contains it; otherwise the key
        // kept for that scene id gets the same test. With tracks T1 and T2, a scene naming T9 but
        // kept with T2 is saved with T2, and with neither listed it gets no track.
        if (track && context.trackKeys.contains(*track)) {
            saved.musicTrackKey = track;
        } else if (auto kept = sceneMusicKeys_.find(saved.id);
                   kept != sceneMusicKeys_.end() && context.trackKeys.contains(kept->second)) {
            saved.musicTrackKey = kept->second;
        }
        scenes.push_back(std::move(saved));
    }
    document.scenes = std::move(scenes);

    std::vector<SavedPip> pips;
    for (const PictureInPictureConfig& pip : state.pictureInPictures)
        pips.push_back(savedPipFrom(pip));
    document.pictureInPictures = std::move(pips);
    document.canvasMode = std::string(canvasModeKey(state.canvasMode));
    document.frameRate = std::string(frameRateKey(state.frameRate));
    document.dual4KOutputResolution = std::string(dual4KOutputResolutionKey(state.dual4KOutputResolution));
    // Creates the map before the loop dereferences it, and leaves it present but empty when there
    // are no outputs. The two maps below work the same way.
    document.outputBusSelections.emplace();
    for (const auto& [output, bus] : state.outputBuses)
        (*document.outputBusSelections)[outputKey(output)] = std::string(outputBusKey(bus));
    document.outputNDIEnabled.emplace();
    for (const auto& [output, on] : state.outputNdiEnabled)
        (*document.outputNDIEnabled)[outputKey(output)] = on;
    document.outputOMTEnabled.emplace();
    for (const auto& [output, on] : state.outputOmtEnabled)
        (*document.outputOMTEnabled)[outputKey(output)] = on;
    document.dskInputKeys = keyListFrom({state.dskInputKeys.begin(), state.dskInputKeys.end()});
    document.ndiUseHX = state.ndiUseHX;

    Json midi = hooks_.midiBindings ? hooks_.midiBindings() : keptMidi_;
    // Anything but an object, such as null, is replaced, because the sections are looked up and
    // added by name. Sections already there are left as they are.
    if (!midi.is_object())
        midi = Json::object();
    for (const char* section : savedBindingSections) {
        if (!midi.contains(section))
            midi[section] = Json::object();
    }
    document.midiBindings = std::move(midi);

    SavedWindows& windows = document.windows;
    for (const auto& [id, crop] : state.inputCrops) {
        if (const std::string key = Uuid::toString(id); context.savedKeys.contains(key))
            windows.inputCrops[key] = SavedCrop{crop.left, crop.right, crop.top, crop.bottom};
    }
    for (const auto& [output, mode] : state.outputContentModes)
        windows.outputContentModes[outputKey(output)] = std::string(outputContentModeKey(mode));
    for (const auto& [output, config] : state.multiviewerConfigs) {
        SavedMultiviewer saved;
        saved.tileCount = config.tileCount;
        for (const auto& tile : config.tileInputKeys) {
            const std::optional<std::string> key = idText(tile);
            // An input that wasn't saved leaves an empty tile instead of being removed, so later
            // tiles don't shift: [A, X, B] without X becomes [A, none, B].
            saved.tileInputKeys.push_back(key && context.savedKeys.contains(*key) ? key : std::nullopt);
        }
        windows.multiviewerConfigs[outputKey(output)] = std::move(saved);
    }
    if (state.thumbnailScale != 1.0)
        windows.thumbnailScale = state.thumbnailScale;
    if (state.backgroundLoop) {
        if (std::string loop = state.backgroundLoop->descriptor().mediaAbsolutePath; !loop.empty())
            windows.backgroundLoopPath = std::move(loop);
    }
}

// On success exactly one of relative and absolute is set; on failure neither is, and the error
// text is in result. With copyMedia off the source path is recorded as it stands, without looking
// at the disk.
bool ProjectManager::copyMediaIntoProject(SaveContext& context, const std::string& source, const std::string& nameHint,
                                          std::optional<std::string>& relative, std::optional<std::string>& absolute)
{
    if (!context.copyMedia) {
        absolute = source;
        return true;
    }
    const fs::path sourcePath = pathFromUtf8(source);
    std::error_code error;
    // A file already directly in the media folder is reused by name, so saving again doesn't pile
    // up copies. The folders are compared on disk, not by spelling; if that comparison fails it
    // counts as different and the file is copied.
    if (fs::equivalent(sourcePath.parent_path(), context.mediaFolder, error)) {
        relative = pathToUtf8(sourcePath.filename());
        return true;
    }
    std::string extension = pathToUtf8(sourcePath.extension());
    // The path library returns the extension with its dot, so ".mov" becomes "mov", the same form
    // as the "png" used for stills.
    if (!extension.empty())
        extension.erase(0, 1);
    std::string reason;
    std::optional<std::string> name = copyIntoFolder(sourcePath, context.mediaFolder, nameHint, extension, reason);
    if (!name) {
        context.result.error = "Couldn't copy " + source + ": " + reason;
        return false;
    }
    relative = std::move(name);
    return true;
}

} // namespace korvo
