#include "project/project_manager.h"

#include "core/log.h"
#include "core/paths.h"
#include "inputs/input_factory.h"
#include "inputs/media_transport.h"
#include "inputs/missing_source_input.h"
#include "mixer/mixer_state.h"
#include "project/binding_keys.h"
#include "project/media_paths.h"
#include "project/project_reader.h"
#include "project/warning_group.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <set>

namespace korvo {
namespace fs = std::filesystem;
using namespace project;

namespace {

constexpr size_t pipSlotCount = 5;

// The show file's bytes, or the reason it is not read: only a regular file of a show's size is
// read, since a FIFO would block the UI thread for good and a device would read until memory
// runs out. O_NONBLOCK keeps the open itself from waiting for a FIFO's writer.
std::optional<std::string> readShowFile(const fs::path& path, std::string& reason)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        reason = std::generic_category().message(errno);
        return std::nullopt;
    }
    std::optional<std::string> text;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        reason = std::generic_category().message(errno);
    } else if (!S_ISREG(info.st_mode)) {
        reason = "not a regular file";
    } else if (static_cast<uintmax_t>(info.st_size) > ProjectManager::maxShowFileBytes) {
        reason = "larger than any show file";
    } else {
        std::string bytes(static_cast<size_t>(info.st_size), '\0');
        size_t filled = 0;
        while (filled < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            filled += static_cast<size_t>(got);
        }
        bytes.resize(filled); // a file that shrank while it was read is taken as it was read
        text = std::move(bytes);
    }
    ::close(fd);
    return text;
}

ChromaKeyConfig chromaKeyFrom(const SavedKeying& saved)
{
    ChromaKeyConfig key;
    key.isEnabled = saved.isEnabled;
    key.colorRed = saved.colorRed;
    key.colorGreen = saved.colorGreen;
    key.colorBlue = saved.colorBlue;
    key.tolerance = saved.tolerance;
    key.edgeSoftness = saved.edgeSoftness;
    key.spillSuppression = saved.spillSuppression;
    key.lightWrap = saved.lightWrap;
    return key;
}

std::optional<FrameRate> readFrameRate(const std::optional<std::string>& word)
{
    if (!word)
        return std::nullopt;
    if (auto rate = parseFrameRate(*word))
        return rate;
    return parseLegacyFrameRate(*word);
}

// A music bed volume as the bed takes it: what the file holds, held to 0..1; full volume when it
// holds nothing, since saving leaves 1.0 out.
double musicVolumeFrom(const std::optional<double>& stored)
{
    if (!stored || std::isnan(*stored))
        return 1.0;
    return std::clamp(*stored, 0.0, 1.0);
}

} // namespace

struct ProjectManager::LoadContext {
    const ProjectDocument& document;
    fs::path mediaFolder;
    ProjectResult& result;
    std::map<std::string, Uuid> inputKeyMap; // a record's key -> the id of the input made for it
    // The capture devices' records -> their inputs (null for none), found before any is opened.
    std::map<const SavedInput*, std::shared_ptr<Input>> captureInputs{};
    // What could not be restored, one warning for each kind, in this order.
    WarningGroup missingSources{"Not found"};
    WarningGroup repeatedTrackKeys{"Music track repeats another's key; given a new one"};
    WarningGroup missingTracks{"Music track not found"};

    std::optional<Uuid> idOf(const std::optional<std::string>& key) const
    {
        if (!key)
            return std::nullopt;
        auto found = inputKeyMap.find(*key);
        return found == inputKeyMap.end() ? std::nullopt : std::optional<Uuid>(found->second);
    }

    PictureInPictureConfig pipFrom(const SavedPip& saved) const
    {
        PictureInPictureConfig pip;
        pip.inputKey = idOf(saved.inputKey);
        pip.isEnabled = saved.isEnabled;
        pip.centerX = saved.centerX;
        pip.centerY = saved.centerY;
        pip.width = saved.width;
        pip.height = saved.height;
        pip.cropLeft = saved.cropLeft;
        pip.cropRight = saved.cropRight;
        pip.cropTop = saved.cropTop;
        pip.cropBottom = saved.cropBottom;
        pip.keying = chromaKeyFrom(saved.keying);
        pip.showBorder = saved.showBorder.value_or(true);
        return pip;
    }

    std::vector<std::optional<Uuid>> idsOf(const KeyList& keys) const
    {
        std::vector<std::optional<Uuid>> ids;
        for (const auto& key : keys)
            ids.push_back(idOf(key));
        return ids;
    }
};

ProjectResult ProjectManager::load(const fs::path& path)
{
    ProjectResult result;
    std::string reason;
    const std::optional<std::string> text = readShowFile(path, reason);
    if (!text) {
        log("project", "Can't open {}: {}", pathToUtf8(path), reason);
        result.error = "Couldn't open " + pathToUtf8(path) + ".";
        return result;
    }
    ProjectReadResult read = readProjectDocument(*text);
    if (!read.document) {
        log("project", "{} is no Korvo project", pathToUtf8(path));
        result.error = "That file doesn't look like a Korvo project.";
        return result;
    }
    result.warnings = std::move(read.warnings);
    LoadContext context{*read.document, mediaFolderFor(path), result, {}};

    MixerState::BatchScope batch(&mixer_);
    std::vector<Uuid> tiles;
    for (const std::shared_ptr<Input>& tile : mixer_.inputs())
        tiles.push_back(tile->id);
    mixer_.removeInputs(tiles);
    mixer_.clearActiveScene();

    loadInputs(context);
    applyInputWindows(context);
    applyShowSettings(context);
    applyMusicAndTimer(context);
    applyScenes(context);
    applyOutputWindows(context);

    const ProjectDocument& document = context.document;
    Json midi = document.midiBindings;
    rewriteBindingKeys(midi, [&](const std::string& key) -> std::optional<std::string> {
        auto id = context.idOf(key);
        return id ? std::optional<std::string>(Uuid::toString(*id)) : std::nullopt;
    });
    keptMidi_ = midi;
    keptUnknownKeys_ = document.unknownKeys;
    if (hooks_.applyMidiBindings)
        hooks_.applyMidiBindings(midi);

    for (const WarningGroup* group : {&context.missingSources, &context.repeatedTrackKeys, &context.missingTracks}) {
        if (std::optional<std::string> warning = group->text())
            result.warnings.push_back(std::move(*warning));
    }
    const std::string fileName = pathToUtf8(path.filename());
    for (const std::string& warning : result.warnings)
        log("project", "{}", logSafe(fileName + ": " + warning));
    result.ok = true;
    return result;
}

void ProjectManager::loadInputs(LoadContext& context)
{
    // The show's capture devices are looked for together: which saved one gets a device must not
    // depend on the order of the records.
    std::vector<const SavedInput*> captureRecords;
    std::vector<SavedCaptureDevice> captureDevices;
    for (const SavedInput& record : context.document.inputs) {
        if (parseInputKind(record.kind) == InputKind::captureDevice && (record.deviceUniqueID || !record.name.empty())) {
            captureRecords.push_back(&record);
            captureDevices.push_back({record.deviceUniqueID.value_or(""), record.name});
        }
    }
    if (factory_ && !captureDevices.empty()) {
        const std::vector<std::shared_ptr<Input>> found = factory_->captureInputs(captureDevices);
        for (size_t i = 0; i < captureRecords.size(); ++i)
            context.captureInputs[captureRecords[i]] = found[i];
    }

    for (const SavedInput& record : context.document.inputs) {
        const std::optional<InputKind> kind = parseInputKind(record.kind);
        if (!kind || *kind == InputKind::missing)
            continue;
        if (std::shared_ptr<Input> input = factory_ ? openInput(record, *kind, context) : nullptr)
            registerInput(context, record.key, std::move(input));
        else
            makeMissingSource(context, record, *kind);
    }
}

std::shared_ptr<Input> ProjectManager::openInput(const SavedInput& record, InputKind kind, LoadContext& context)
{
    switch (kind) {
    case InputKind::ndi:
        return record.ndiSourceName ? factory_->ndiInput(*record.ndiSourceName) : nullptr;
    case InputKind::omt:
        return record.omtAddress ? factory_->omtInput(*record.omtAddress) : nullptr;
    case InputKind::captureDevice: {
        const auto found = context.captureInputs.find(&record);
        return found == context.captureInputs.end() ? nullptr : found->second;
    }
    case InputKind::audioDevice:
        return factory_->audioInput(record.deviceUniqueID.value_or(""), record.name);
    case InputKind::mediaFile: {
        auto path = resolveMediaPath(record.mediaRelativePath, record.mediaAbsolutePath, context.mediaFolder);
        std::shared_ptr<Input> input = path ? factory_->openMediaFile(*path) : nullptr;
        if (IMediaTransport* transport = input ? input->mediaTransport() : nullptr) {
            transport->setInPoint(record.markIn);
            transport->setOutPoint(record.markOut);
        }
        return input;
    }
    case InputKind::stillImage: {
        const auto& windows = context.document.windows.inputs;
        auto settings = windows.find(record.key);
        if (settings != windows.end() && settings->second.colorCard) {
            if (auto colour = parseHexColor(*settings->second.colorCard))
                return factory_->createColorCard(*colour, record.name);
        }
        auto path = resolveMediaPath(record.mediaRelativePath, record.mediaAbsolutePath, context.mediaFolder);
        std::shared_ptr<Input> input = path ? factory_->openStillImage(*path) : nullptr;
        if (input)
            input->setName(record.name);
        return input;
    }
    case InputKind::missing:
        break;
    }
    return nullptr;
}

void ProjectManager::registerInput(LoadContext& context, const std::string& key, std::shared_ptr<Input> input)
{
    const Uuid id = input->id;
    mixer_.addInput(std::move(input));
    if (mixer_.findInput(id))
        context.inputKeyMap[key] = id;
}

void ProjectManager::makeMissingSource(LoadContext& context, const SavedInput& record, InputKind kind)
{
    SourceDescriptor descriptor;
    descriptor.kind = kind;
    descriptor.originalKind = InputKind::missing;
    descriptor.name = record.name;
    descriptor.ndiSourceName = record.ndiSourceName.value_or("");
    descriptor.omtAddress = record.omtAddress.value_or("");
    descriptor.deviceUniqueID = record.deviceUniqueID.value_or("");
    descriptor.mediaAbsolutePath = record.mediaAbsolutePath.value_or("");
    descriptor.mediaRelativePath = record.mediaRelativePath.value_or("");
    descriptor.markIn = record.markIn;
    descriptor.markOut = record.markOut;
    if (const auto stored = context.document.windows.inputs.find(record.key);
        stored != context.document.windows.inputs.end()) {
        descriptor.isLooping = stored->second.isLooping;
        descriptor.audioDelayMs = stored->second.audioDelayMs;
        descriptor.excludedFromMain = stored->second.excludedFromMain;
    }
    std::shared_ptr<Input> placeholder = factory_ ? factory_->missingSource(std::move(descriptor))
                                                  : std::make_shared<MissingSourceInput>(std::move(descriptor));
    registerInput(context, record.key, std::move(placeholder));
    context.missingSources.add(record.name);
}

void ProjectManager::applyInputWindows(LoadContext& context)
{
    for (const auto& [key, settings] : context.document.windows.inputs) {
        std::shared_ptr<Input> input = mixer_.findInput(context.idOf(key));
        if (!input)
            continue;
        if (IMediaTransport* transport = input->mediaTransport(); transport && settings.isLooping)
            transport->setLooping(*settings.isLooping);
        input->applyStoredSound({settings.audioDelayMs, settings.excludedFromMain});
    }
}

void ProjectManager::applyShowSettings(LoadContext& context)
{
    const ProjectDocument& document = context.document;
    mixer_.setDefaultFadeDuration(document.defaultFadeDuration);
    mixer_.setPreview(context.idOf(document.previewKey));
    mixer_.setProgram(context.idOf(document.programKey));

    std::map<int, Uuid> routing;
    for (const auto& [output, key] : document.outputRouting) {
        auto number = parseOutputNumber(output);
        auto id = context.idOf(key);
        if (number && id)
            routing[*number] = *id;
    }
    mixer_.replaceOutputInputs(std::move(routing));

    for (const auto& [key, word] : document.aspectModes) {
        auto id = context.idOf(key);
        auto mode = parseAspectMode(word);
        if (id && mode)
            mixer_.setAspectMode(*mode, *id);
    }
    const std::set<std::string> mutedKeys(document.mutedKeys.begin(), document.mutedKeys.end());
    for (const auto& [key, id] : context.inputKeyMap)
        mixer_.setInputMuted(mutedKeys.contains(key), id);

    mixer_.setCanvasMode(document.canvasMode ? parseCanvasMode(*document.canvasMode).value_or(CanvasMode::hd)
                                             : CanvasMode::hd);
    std::optional<FrameRate> rate = readFrameRate(document.frameRate);
    if (!rate)
        rate = readFrameRate(document.windows.frameRate);
    mixer_.setFrameRate(rate.value_or(FrameRate::p25));
    mixer_.setDual4KOutputResolution(
        document.dual4KOutputResolution
            ? parseDual4KOutputResolution(*document.dual4KOutputResolution).value_or(Dual4KOutputResolution::standard4K)
            : Dual4KOutputResolution::standard4K);

    std::map<int, OutputBus> buses;
    for (const auto& [output, word] : document.outputBusSelections.value_or(std::map<std::string, std::string>{})) {
        auto number = parseOutputNumber(output);
        auto bus = parseOutputBus(word);
        if (number && bus)
            buses[*number] = *bus;
    }
    mixer_.replaceOutputBuses(std::move(buses));
    auto numbered = [](const std::optional<std::map<std::string, bool>>& stored) {
        std::map<int, bool> enabled;
        for (const auto& [output, on] : stored.value_or(std::map<std::string, bool>{})) {
            if (auto number = parseOutputNumber(output))
                enabled[*number] = on;
        }
        return enabled;
    };
    mixer_.replaceOutputNdiEnabled(numbered(document.outputNDIEnabled));
    mixer_.replaceOutputOmtEnabled(numbered(document.outputOMTEnabled));
    if (document.ndiUseHX)
        mixer_.setNdiUseHX(*document.ndiUseHX);

    std::array<std::optional<Uuid>, 2> dsks;
    if (document.dskInputKeys) {
        for (size_t i = 0; i < dsks.size() && i < document.dskInputKeys->size(); ++i)
            dsks[i] = context.idOf((*document.dskInputKeys)[i]);
    }
    mixer_.setDsks(dsks[0], dsks[1]);

    keptScreenAssignments_ = document.screenAssignments;
    if (hooks_.restoreScreen) {
        for (const auto& [output, screen] : keptScreenAssignments_) {
            if (auto number = parseOutputNumber(output))
                hooks_.restoreScreen(*number, screen);
        }
    }

    if (document.pictureInPictures) {
        PipSlots slots = mixer_.state().pictureInPictures;
        for (size_t i = 0; i < pipSlotCount && i < document.pictureInPictures->size(); ++i)
            slots[i] = context.pipFrom((*document.pictureInPictures)[i]);
        mixer_.setPictureInPictures(slots);
    }
}

void ProjectManager::applyMusicAndTimer(LoadContext& context)
{
    const ProjectDocument& document = context.document;
    if (document.musicPlaylist) {
        keptMusicPlaylist_ = document.musicPlaylist;
        // The bed finds a track by its id: a second track of one key could never be played.
        // Keys are compared as the ids they read as, so "0a…" repeats "0A…".
        std::set<std::string> keys;
        for (SavedMusicTrack& track : keptMusicPlaylist_->tracks) {
            const std::optional<Uuid> id = Uuid::parse(track.key);
            if (keys.insert(id ? Uuid::toString(*id) : track.key).second)
                continue;
            track.key = Uuid::toString(Uuid::generate());
            keys.insert(track.key);
            context.repeatedTrackKeys.add(track.name);
        }
        keptMusicVolume_ = musicVolumeFrom(document.windows.musicVolume);
        ProjectMusicPlaylist playlist;
        playlist.mode = keptMusicPlaylist_->mode;
        playlist.volume = keptMusicVolume_;
        for (const SavedMusicTrack& track : keptMusicPlaylist_->tracks) {
            auto path = resolveMediaPath(track.mediaRelativePath, track.mediaAbsolutePath, context.mediaFolder);
            if (path)
                playlist.tracks.push_back({track.key, track.name, pathToUtf8(*path)});
            else
                context.missingTracks.add(track.name);
        }
        if (hooks_.applyMusicPlaylist)
            hooks_.applyMusicPlaylist(std::move(playlist));
    }
    if (document.windows.timer) {
        keptTimer_ = document.windows.timer;
        if (hooks_.applyTimer)
            hooks_.applyTimer(*keptTimer_);
    }
}

void ProjectManager::applyScenes(LoadContext& context)
{
    std::vector<MixerScene> scenes;
    for (const SavedScene& saved : context.document.scenes.value_or(std::vector<SavedScene>{})) {
        const std::optional<Uuid> id = Uuid::parse(saved.id);
        if (!id)
            continue;
        MixerScene scene;
        scene.id = *id;
        scene.name = saved.name;
        scene.sourceInputKey = context.idOf(saved.inputKey);
        scene.fadeDuration = saved.fadeDuration >= 0 ? saved.fadeDuration : 0.0;
        scene.keying = chromaKeyFrom(saved.keying);
        if (saved.pictureInPictures) {
            std::vector<PictureInPictureConfig> pips;
            for (const SavedPip& pip : *saved.pictureInPictures)
                pips.push_back(context.pipFrom(pip));
            scene.pictureInPictures = std::move(pips);
        }
        if (saved.dskInputKeys)
            scene.dskInputKeys = context.idsOf(*saved.dskInputKeys);
        if (saved.musicTrackKey) {
            scene.musicTrackKey = Uuid::parse(*saved.musicTrackKey);
            if (!scene.musicTrackKey)
                sceneMusicKeys_[saved.id] = *saved.musicTrackKey;
        }
        scenes.push_back(std::move(scene));
    }
    mixer_.setScenes(std::move(scenes));
}

void ProjectManager::applyOutputWindows(LoadContext& context)
{
    const SavedWindows& windows = context.document.windows;
    for (const auto& [key, crop] : windows.inputCrops) {
        if (auto id = context.idOf(key))
            mixer_.setInputCrop(InputCrop{crop.left, crop.right, crop.top, crop.bottom}, *id);
    }
    for (const auto& [output, word] : windows.outputContentModes) {
        auto number = parseOutputNumber(output);
        auto mode = parseOutputContentMode(word);
        if (number && mode)
            mixer_.setOutputContentMode(*number, *mode);
    }
    for (const auto& [output, saved] : windows.multiviewerConfigs) {
        auto number = parseOutputNumber(output);
        if (!number)
            continue;
        MultiviewerConfig config;
        const int count = saved.tileCount;
        config.tileCount = count == 4 || count == 8 || count == 12 || count == 16 ? count : 4;
        config.tileInputKeys.assign(static_cast<size_t>(config.tileCount), std::nullopt);
        for (size_t i = 0; i < config.tileInputKeys.size() && i < saved.tileInputKeys.size(); ++i)
            config.tileInputKeys[i] = context.idOf(saved.tileInputKeys[i]);
        mixer_.setMultiviewerConfig(*number, std::move(config));
    }
    if (windows.thumbnailScale)
        mixer_.setThumbnailScale(*windows.thumbnailScale);
    // Only an absolute path of this system is opened: any other would name a file relative to
    // the folder Korvo happened to start in.
    if (windows.backgroundLoopPath && factory_ && isPosixPath(*windows.backgroundLoopPath)) {
        const fs::path path = pathFromUtf8(*windows.backgroundLoopPath);
        std::error_code error;
        if (fs::is_regular_file(path, error)) {
            if (std::shared_ptr<Input> loop = factory_->openMediaFile(path))
                mixer_.setBackgroundLoop(std::move(loop));
        }
    }
}

} // namespace korvo
