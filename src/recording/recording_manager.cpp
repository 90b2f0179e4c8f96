/*
 * Turns the stored settings and the current mixer snapshot into running recordings and sees their
 * files closed. start checks that recording is possible, builds a Session with one channel per
 * file, starts the channel threads and only then subscribes them to the video feed. stop fixes the
 * last frame on the shared timeline and moves the Session from session_ to finalizing_, where a
 * thread of its own drains and closes it, so a new recording can start meanwhile. The files are
 * reported once, by onFinalized or, at shutdown, by joinFinalizers. Drive trouble, met by the disk
 * timer or by a channel, ends in stopForDriveLimit.
 */
#include "recording/recording_manager.h"

#include "core/log.h"
#include "core/monotonic_clock.h"
#include "core/paths.h"
#include "core/preferences.h"
#include "core/ui_thread.h"
#include "inputs/input.h"
#include "mixer/mixer_snapshot.h"
#include "mixer/mixer_state.h"
#include "mixer/mixer_types.h"
#include "recording/disk_space.h"
#include "ffmpeg/ffmpeg_libraries.h"
#include "recording/mp4_writer.h"
#include "recording/recording_audio.h"
#include "recording/recording_names.h"
#include "render/outputs/video_feeds.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>

namespace korvo {
namespace {

constexpr const char* formatKey = "korvo.recording.format";
constexpr const char* tierKey = "korvo.recording.bitrateTier";
constexpr const char* programKey = "korvo.recording.recordProgramEnabled";
constexpr const char* splitKey = "korvo.recording.splitEnabled";
constexpr const char* splitMinutesKey = "korvo.recording.splitMinutes";
constexpr const char* folderKey = "korvo.recording.folderPath";
// Read only when folderKey holds no text; a newly chosen folder is written to folderKey alone.
constexpr const char* olderFolderKey = "korvo.recording.folder";
constexpr const char* askKey = "korvo.recording.askForFolder";
constexpr const char* fragmentedKey = "korvo.recording.fragmentedMp4";
constexpr double kTapSeconds = 10.0;

bool isLiveKind(InputKind kind)
{
    return kind == InputKind::ndi || kind == InputKind::omt || kind == InputKind::captureDevice ||
           kind == InputKind::audioDevice;
}

// The encoder probes open codecs, which takes a moment: once per process.
bool hasMp4Encoder(RecordingFormat format)
{
    // Both probes run on the first call, whichever format it asks about, and their answers hold
    // until the process ends.
    static const bool h264 = probeMp4VideoEncoder(RecordingFormat::h264);
    static const bool h265 = probeMp4VideoEncoder(RecordingFormat::h265);
    return format == RecordingFormat::h265 ? h265 : h264;
}

} // namespace

// Built by start and handed to addChannel for one file after another; usedPaths grows with each,
// so later channels see the names already taken.
struct RecordingManager::StartPlan {
    std::string timestamp;
    int64_t framesPerPart = 0;
    bool fragmentedMp4 = true;
    std::vector<std::filesystem::path> usedPaths;
};

RecordingManager::RecordingManager(Deps deps)
    : deps_(std::move(deps))
{
    audio_ = deps_.audioSource;
    // A source passed in wins over the engine. With neither, audio_ and clock_ stay null: the
    // settings still work, but start refuses.
    if (!audio_ && deps_.audioEngine) {
        ownedAudio_ = std::make_unique<EngineRecordingAudio>(deps_.audioEngine);
        audio_ = ownedAudio_.get();
    }
    if (audio_) {
        clock_ = std::make_unique<RecordingAudioClock>(audio_);
        // Keeps the clock's history fresh even while no channel asks.
        clockTimer_ = UiThread::every(0.1, [this] { clock_->samplePositionAt(MonotonicClock::ticks()); });
    }
    if (Preferences* prefs = deps_.preferences) {
        // A missing or unknown word parses to nothing and leaves the default from the member's
        // declaration in place.
        if (auto format = parseRecordingFormat(prefs->getString(formatKey, "")))
            format_ = *format;
        if (auto tier = parseRecordingQuality(prefs->getString(tierKey, "")))
            tier_ = *tier;
        if (prefs->has(programKey))
            recordProgram_ = prefs->getBool(programKey, true);
        if (prefs->has(splitKey))
            splitEnabled_ = prefs->getBool(splitKey, false);
        // Clamped as 64 bits before the cast, so a huge stored number becomes 180 instead of
        // wrapping to some small value.
        if (prefs->has(splitMinutesKey))
            splitMinutes_ = static_cast<int>(std::clamp<int64_t>(prefs->getInt(splitMinutesKey, 30), 5, 180));
    }
    if (deps_.mixer)
        inputRemovedSubscription_ = deps_.mixer->inputRemoved.subscribe([this](Uuid id) {
            // Only the arming is dropped, and listeners hear of it only if the input was armed. A
            // recording already running keeps its channel for that input.
            if (isoArmed_.erase(id) > 0)
                changed.emit();
        });
}

RecordingManager::~RecordingManager()
{
    // Must come first: the finalizer threads use the audio source and the feed, and a Session
    // destroyed with its thread unjoined would end the process. It can still emit changed and
    // recordingFinished, so listeners may be called during destruction.
    shutdown();
    // This timer captures this without the alive token, so cancelling it here is what keeps it
    // from running on a destroyed manager.
    UiThread::cancel(clockTimer_);
    if (deps_.mixer)
        deps_.mixer->inputRemoved.unsubscribe(inputRemovedSubscription_);
}

void RecordingManager::shutdown()
{
    // stop puts the running session in finalizing_, where joinFinalizers finds it; the other way
    // round its thread would be left running.
    stop();
    joinFinalizers();
}

void RecordingManager::setFormat(RecordingFormat format)
{
    if (format == format_)
        return;
    // Takes effect at the next start: the channels of a running recording got their own copy of
    // the format in addChannel.
    format_ = format;
    if (deps_.preferences)
        deps_.preferences->setString(formatKey, std::string(recordingFormatKey(format)));
    changed.emit();
}

void RecordingManager::setBitrateTier(RecordingQuality tier)
{
    if (tier == tier_)
        return;
    tier_ = tier;
    if (deps_.preferences)
        deps_.preferences->setString(tierKey, std::string(recordingQualityKey(tier)));
    changed.emit();
}

void RecordingManager::setRecordProgramEnabled(bool enabled)
{
    if (enabled == recordProgram_)
        return;
    recordProgram_ = enabled;
    if (deps_.preferences)
        deps_.preferences->set(programKey, enabled);
    changed.emit();
}

void RecordingManager::setSplitEnabled(bool enabled)
{
    if (enabled == splitEnabled_)
        return;
    splitEnabled_ = enabled;
    if (deps_.preferences)
        deps_.preferences->set(splitKey, enabled);
    changed.emit();
}

void RecordingManager::setSplitMinutes(int minutes)
{
    // Clamped before the comparison, so asking for 200 while at 180 is no change: nothing is
    // stored or emitted.
    minutes = std::clamp(minutes, 5, 180);
    if (minutes == splitMinutes_)
        return;
    splitMinutes_ = minutes;
    if (deps_.preferences)
        deps_.preferences->set(splitMinutesKey, minutes);
    changed.emit();
}

std::optional<std::filesystem::path> RecordingManager::folderPath() const
{
    if (!deps_.preferences)
        return std::nullopt;
    // An empty text counts as not set, so the search goes on to the older key.
    for (const char* key : {folderKey, olderFolderKey})
        if (std::string text = deps_.preferences->getString(key, ""); !text.empty())
            return pathFromUtf8(text);
    return std::nullopt;
}

void RecordingManager::setFolderPath(const std::filesystem::path& folder)
{
    if (deps_.preferences)
        deps_.preferences->setString(folderKey, pathToUtf8(folder));
    // No comparison with the folder in use, unlike the other setters: setting the same folder
    // again also emits.
    changed.emit();
}

std::filesystem::path RecordingManager::defaultFolder()
{
    return videosDir() / "Korvo";
}

std::filesystem::path RecordingManager::effectiveFolder() const
{
    return folderPath().value_or(defaultFolder());
}

bool RecordingManager::askForFolder() const
{
    return deps_.preferences && deps_.preferences->getBool(askKey, false);
}

bool RecordingManager::isIsoCapable(const Uuid& input) const
{
    const auto current = snapshot();
    if (!current)
        return false;
    // Judged by the current snapshot: an input that is not in it, or whose kind is not live, is
    // not capable.
    for (const auto& entry : current->inputs)
        if (entry.id == input)
            return isLiveKind(entry.kind);
    return false;
}

void RecordingManager::setIsoArmed(const Uuid& input, bool armed)
{
    if (armed == isIsoArmed(input))
        return;
    // Disarming skips the capability check, so an input whose kind has changed can still be
    // disarmed.
    if (!armed) {
        isoArmed_.erase(input);
    } else {
        if (!isIsoCapable(input))
            return;
        isoArmed_.insert(input);
    }
    changed.emit();
}

std::string RecordingManager::formatUnavailableReason(RecordingFormat format) const
{
    if (isProResFormat(format)) {
        if (ffmpegHasProResEncoder())
            return {};
        // A failed load of the libraries also leaves no encoder, so its more exact text goes
        // first. start puts these reasons in the middle of a sentence, which is why they have no
        // full stop.
        if (std::string error = ffmpegLoadError(); !error.empty())
            return error;
        return "the FFmpeg build has no ProRes encoder";
    }
    if (hasMp4Encoder(format))
        return {};
    return format == RecordingFormat::h265
               ? "no HEVC encoder in this computer's FFmpeg (install one with libx265, or use a GPU with HEVC encode)"
               : "no H.264 encoder in this computer's FFmpeg";
}

std::shared_ptr<const MixerSnapshot> RecordingManager::snapshot() const
{
    // The supplied function wins over the mixer, and without either an empty snapshot stands in.
    // The supplied function may itself return null, so callers check the result.
    if (deps_.snapshots)
        return deps_.snapshots();
    if (deps_.mixer)
        return deps_.mixer->snapshot();
    return std::make_shared<const MixerSnapshot>();
}

void RecordingManager::programSize(const MixerSnapshot* current, int& width, int& height) const
{
    // The answer when there is no snapshot; otherwise the canvas mode decides.
    width = 1920;
    height = 1080;
    if (!current)
        return;
    canvasSize(current->canvasMode, width, height);
    if (current->canvasMode == CanvasMode::dual4k &&
        current->dual4KOutputResolution == Dual4KOutputResolution::standard4K) {
        // This size replaces the canvas size for the Program request and for the bit rate alike:
        // 3840 x 1080 at the standard tier comes to 14,929,920 bit/s.
        width = 3840;
        height = 1080;
    }
}

int64_t RecordingManager::bitrateForTier(RecordingQuality tier) const
{
    const auto current = snapshot();
    int width = 0, height = 0;
    // The same size and formula as in start, so the figure matches what a recording started with
    // this canvas and tier would use.
    programSize(current.get(), width, height);
    return recordingDefaultBitrate(width, height, tier);
}

std::optional<uint64_t> RecordingManager::freeSpace(const std::filesystem::path& folder) const
{
    // An empty result means the space is unknown. That neither prevents a start nor stops a
    // running recording.
    return deps_.freeSpace ? deps_.freeSpace(folder) : freeDiskBytes(folder);
}

double RecordingManager::elapsedSeconds() const
{
    if (!recording_ || !clock_ || !session_ || !session_->timeline->hasStart())
        return 0;
    const double position = clock_->samplePositionAt(MonotonicClock::ticks());
    // Positions count samples at 48 kHz: 96,000 past the start is 2.0 seconds. A position before
    // the start reads as zero.
    return std::max(0.0, (position - static_cast<double>(session_->timeline->startSample.load())) / 48000.0);
}

// Each refusal comes before recording_ is set and, except when a recording is already running,
// reports its reason through errorOccurred. The caller gets true only once the channels are
// running.
bool RecordingManager::start(const std::filesystem::path& folder)
{
    if (recording_)
        return false;
    if (!deps_.videoFeed || !audio_ || !clock_) {
        reportError("Recording is not available (no video feed or audio engine).");
        return false;
    }
    if (std::string reason = formatUnavailableReason(format_); !reason.empty()) {
        reportError(fmt::format("Can't record {}: {}.", recordingFormatLabel(format_), reason));
        return false;
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // The error from creating the folder is not looked at; what counts is whether a directory is
    // there afterwards, so an existing one passes.
    if (!std::filesystem::is_directory(folder, error)) {
        reportError("Can't record: the folder " + pathToUtf8(folder) + " can't be created.");
        return false;
    }
    const std::optional<uint64_t> freeBytes = freeSpace(folder);
    if (freeBytes && *freeBytes < kRecordingStartMinimum) {
        reportError("Can't record: only " + gigabytesText(*freeBytes) + " free on the recording drive.");
        return false;
    }

    const auto current = snapshot();
    frameRateRational(current ? current->frameRate : FrameRate::p25, fpsNum_, fpsDen_);
    int programWidth = 0, programHeight = 0;
    programSize(current.get(), programWidth, programHeight);
    StartPlan plan;
    // A recording started again within the same second must not reach for the names of one whose
    // writers have not created their files yet.
    for (const auto& closing : finalizing_)
        for (const auto& entry : closing->channels)
            plan.usedPaths.push_back(entry.firstPath);
    plan.fragmentedMp4 = !deps_.preferences || deps_.preferences->getBool(fragmentedKey, true);
    bitrate_ = static_cast<int>(recordingDefaultBitrate(programWidth, programHeight, tier_));
    // framesPerPart stays 0 when splitting is off, and addChannel reads that 0 as one file per
    // channel. The override counts only while splitting is on. 30 minutes at 25/1 is 45,000
    // frames.
    if (splitEnabled_)
        plan.framesPerPart = deps_.framesPerPartOverride > 0
                                 ? deps_.framesPerPartOverride
                                 : recordingFramesPerPart(true, splitMinutes_, fpsNum_, fpsDen_);
    plan.timestamp = recordingTimestamp(std::chrono::system_clock::now());

    auto session = std::make_shared<Session>();
    // One timeline for all channels, so they share the start and the stop frame. It gets a bare
    // pointer to the manager's clock, which therefore has to outlive the sessions; shutdown sees
    // to that by joining them.
    session->timeline = std::make_shared<RecordingTimeline>(clock_.get(), fpsNum_, fpsDen_, plan.framesPerPart);
    session->folder = folder;
    // NV12 carries 8-bit 4:2:0 colour, less than ProRes can hold, so only the MP4 formats ask for
    // it.
    const bool nv12 = !isProResFormat(format_);
    auto feedRequest = [&](int32_t source, Uuid input, int width, int height) {
        RecordingFeedRequest request;
        request.source = source;
        request.input = input;
        request.width = width;
        request.height = height;
        request.fpsNum = fpsNum_;
        request.fpsDen = fpsDen_;
        request.nv12 = nv12;
        return request;
    };
    if (recordProgram_)
        addChannel(session, plan, "Program", feedRequest(0, Uuid{}, programWidth, programHeight),
                   AudioTapSource{AudioTapSource::programMix, Uuid{}});
    if (current)
        for (const auto& entry : current->inputs) {
            // Files follow the snapshot's order. An armed input that is missing from the snapshot,
            // or has no input object, gets no file and no message.
            if (!isoArmed_.contains(entry.id) || !entry.input)
                continue;
            // Arming checked the kind against an earlier snapshot; it may differ in this one.
            if (!isLiveKind(entry.kind)) {
                log("recording", "ISO skipped for {}: {} is not a live source", entry.input->name,
                    inputKindKey(entry.kind));
                continue;
            }
            int width = 0, height = 0;
            entry.input->videoSize(width, height);
            // With either side unknown both become 0, so a request never carries half a size.
            if (width > 0 && height > 0) {
                width = evenRecordingSize(width);
                height = evenRecordingSize(height);
            } else {
                width = height = 0;
            }
            std::optional<AudioTapSource> tap;
            if (entry.hasAudio)
                tap = AudioTapSource{AudioTapSource::input, entry.id};
            addChannel(session, plan, entry.input->name, feedRequest(1, entry.id, width, height), tap);
        }
    // No channel means no tap was opened and no thread started, so letting the session go is all
    // the cleanup needed.
    if (session->channels.empty()) {
        reportError("Can't record: Record Program is off and no input is armed for ISO, so there would be no files.");
        return false;
    }

    // Threads run before the first subscription, so a picture delivered at once finds its channel
    // already working.
    for (auto& entry : session->channels)
        entry.channel->startThread();
    for (auto& entry : session->channels) {
        // The callback keeps a bare pointer. It holds because the channel sits behind a
        // unique_ptr, so moving its entry doesn't move it, and because the finalizer unsubscribes
        // before the session is released.
        RecordingChannel* channel = entry.channel.get();
        entry.subscription = deps_.videoFeed->subscribe(
            entry.request, [channel](std::shared_ptr<const VideoFrame> frame, int64_t time) {
                channel->pushVideo(std::move(frame), time);
            });
        // A subscription of 0 means the feed refused. The channel stays in the session all the
        // same, and the finalizer skips its unsubscribe.
        if (entry.subscription == 0 && entry.request.source == 0)
            log("recording", "the Program feed is unavailable; recording black");
    }

    session_ = session;
    if (deps_.preferences)
        deps_.preferences->setString(folderKey, pathToUtf8(folder));
    recording_ = true;
    lowSpaceWarned_ = false;
    // Gives the first disk check a value to compare with, so the drop since the start already
    // counts.
    lastFree_ = freeBytes;
    log("recording", "started {} file(s) in {} ({}, {}/{} fps, {} kbps{})", session->channels.size(), pathToUtf8(folder),
        recordingFormatLabel(format_), fpsNum_, fpsDen_, bitrate_ / 1000,
        splitEnabled_ ? fmt::format(", split every {} min = {} frames", splitMinutes_, plan.framesPerPart)
                      : std::string());
    std::weak_ptr<bool> alive = alive_;
    // Time passing changes no setting, so this regular signal is what prompts listeners to read
    // elapsedSeconds again.
    tickTimer_ = UiThread::every(0.5, [this, alive] {
        if (alive.lock() && recording_)
            changed.emit();
    });
    diskTimer_ = UiThread::every(deps_.diskCheckSeconds, [this, alive] {
        if (alive.lock() && recording_)
            checkDiskSpace();
    });
    changed.emit();
    return true;
}

// Picks a free file name, opens the audio tap and appends a channel that is not started yet. If no
// name can be found it reports that and adds nothing, and the other channels go ahead.
void RecordingManager::addChannel(const std::shared_ptr<Session>& owner, StartPlan& plan, const std::string& name,
                                  const RecordingFeedRequest& request, std::optional<AudioTapSource> tapSource)
{
    Session& session = *owner;
    const std::string& label = name;
    const std::string stem = recordingFileStem(name, plan.timestamp, format_, plan.framesPerPart > 0 ? 1 : 0);
    std::string nameError;
    auto path = uniqueRecordingPath(session.folder, stem, plan.usedPaths, &nameError);
    if (!path) {
        reportError(fmt::format("Recording {} failed: {}", label, nameError));
        return;
    }
    // The file doesn't exist yet, so the list is what keeps two inputs of the same name from
    // getting the same path.
    plan.usedPaths.push_back(*path);

    RecordingChannel::Settings settings;
    settings.label = label;
    settings.path = *path;
    settings.format = format_;
    settings.width = request.width;
    settings.height = request.height;
    settings.fragmentedMp4 = plan.fragmentedMp4;
    settings.bitrate = bitrate_;
    // Only a split recording gets the folder, base name and timestamp; the path set above is then
    // that of its first part.
    if (plan.framesPerPart > 0) {
        settings.folder = session.folder;
        settings.baseName = name;
        settings.timestamp = plan.timestamp;
    }
    Session::ChannelEntry entry;
    entry.request = request;
    entry.firstPath = *path;
    if (tapSource) {
        // Held by both the channel and the entry: the entry's copy lets the finalizer close the
        // tap once the channel's thread has ended.
        entry.tap = audio_->openTap(*tapSource, kTapSeconds);
        settings.tap = entry.tap;
    }
    entry.channel = std::make_unique<RecordingChannel>(deps_.writers, session.timeline, std::move(settings));
    std::weak_ptr<bool> alive = alive_;
    // Weak, because the session owns the channel and the channel owns this callback: a shared_ptr
    // here would be a cycle that never frees the session.
    std::weak_ptr<Session> from = owner;
    entry.channel->onError = [this, alive, from, label](const std::string& text) {
        UiThread::post([this, alive, from, label, text] {
            if (alive.lock())
                onChannelError(from.lock(), label, text);
        });
    };
    session.channels.push_back(std::move(entry));
}

void RecordingManager::onChannelError(const std::shared_ptr<Session>& session, const std::string& label,
                                      const std::string& text)
{
    // A drive out of room ends the recording at once: the next write would fail too, on every
    // channel. Only the recording that met it: one still closing its files leaves the next alone.
    if (const DriveLimit limit = driveLimitIn(text); limit != DriveLimit::none && session) {
        // The first channel to meet the limit stops the recording, which moves the session out of
        // session_. Errors from its other channels then fail this test and end at
        // driveLimitReported, so the operator gets one alert. An error that is no drive limit is
        // reported and the recording goes on.
        if (session == session_) {
            stopForDriveLimit(limit);
            return;
        }
        if (session->driveLimitReported)
            return; // the operator already knows: the other channels' files met the same drive
        session->driveLimitReported = true;
    }
    reportError(fmt::format("Recording {} failed: {}", label, text));
}

void RecordingManager::stop()
{
    if (!recording_ || !session_)
        return;
    const RecordingTimeline& timeline = *session_->timeline;
    const double position = clock_->samplePositionAt(MonotonicClock::ticks());
    const int64_t start = session_->timeline->startAt(std::llround(position));
    // Rounds to the nearest frame and adds one, so there is at least one frame. At 25 fps, with
    // 1,920 samples a frame, a stop 96,000 samples after the start gives 50 + 1 = 51 frames,
    // logged as 2.040 s.
    const auto frames = static_cast<int64_t>(
        std::floor(std::max((position - static_cast<double>(start)) / timeline.samplesPerFrame, 0.0) + 0.5) + 1);
    // Set before the finalizer starts, because that thread waits for the channels to reach this
    // frame.
    session_->timeline->stopFrame.exchange(frames);
    // stop may be running inside the disk timer's own callback, by way of checkDiskSpace, which
    // must not use session_ once this returns.
    UiThread::cancel(tickTimer_);
    UiThread::cancel(diskTimer_);
    tickTimer_ = diskTimer_ = 0;
    recording_ = false;
    // Empties session_ so that start can fill it again. The timeline reference above stays valid,
    // as the session still owns the timeline.
    std::shared_ptr<Session> session = std::move(session_);
    log("recording", "stopping: {} frames ({:.3f} s)", frames,
        static_cast<double>(frames) * timeline.fpsDen / timeline.fpsNum);
    finalizeAsync(std::move(session));
    changed.emit();
}

void RecordingManager::finalizeAsync(std::shared_ptr<Session> session)
{
    finalizing_.push_back(session);
    std::weak_ptr<bool> alive = alive_;
    // The thread gets a bare pointer while finalizing_ owns the session. A shared_ptr in the
    // thread could be the last one, and would then destroy the session, with its own unjoined
    // std::thread, from inside that thread.
    Session* raw = session.get();
    // One moment for all channels, fixed before the thread starts: the wait is bounded for the
    // whole recording, not for each channel.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(deps_.stopPicturesWaitSeconds));
    raw->finalizer = std::thread([this, alive, raw, deadline, audio = audio_, feed = deps_.videoFeed] {
        // Pictures rendered before the stop may still be on their way back from the graphics
        // card: the feed stays until every channel holds its pictures up to the stop frame.
        for (auto& entry : raw->channels)
            entry.channel->waitForStopFrame(deadline);
        for (auto& entry : raw->channels)
            if (entry.subscription != 0) {
                feed->unsubscribe(entry.subscription);
                entry.subscription = 0;
            }
        // All channels are told to stop before any is joined, so they close their files side by
        // side instead of one after another.
        for (auto& entry : raw->channels)
            entry.channel->requestStop();
        std::vector<RecordingFileInfo> files;
        for (auto& entry : raw->channels) {
            // Joined first: only then is the file list final and the tap out of use. Files end up
            // in channel order, Program first when it is recorded.
            entry.channel->joinThread();
            for (auto& file : entry.channel->fileList())
                files.push_back(std::move(file));
            if (entry.tap)
                audio->closeTap(entry.tap);
        }
        // Written on this thread without a lock; the UI thread reads it only after joining the
        // finalizer.
        raw->files = std::move(files);
        UiThread::post([this, alive, raw] {
            if (alive.lock())
                onFinalized(raw);
        });
    });
}

void RecordingManager::onFinalized(const Session* session)
{
    // The pointer is only compared, not followed: joinFinalizers may have reported and released
    // the session before this task ran, and then nothing is found.
    auto found = std::find_if(finalizing_.begin(), finalizing_.end(),
                              [&](const std::shared_ptr<Session>& s) { return s.get() == session; });
    if (found == finalizing_.end())
        return;
    // Keeps the session alive past the erase, which may drop the list's last reference.
    std::shared_ptr<Session> done = *found;
    finalizing_.erase(found);
    if (done->finalizer.joinable())
        done->finalizer.join();
    if (!done->finishedReported) {
        done->finishedReported = true;
        recordingFinished.emit(done->files);
    }
}

void RecordingManager::joinFinalizers()
{
    // Taken out of the member first, so that onFinalized tasks still queued find nothing and a
    // listener that starts or stops a recording can't disturb this loop.
    std::vector<std::shared_ptr<Session>> sessions = std::move(finalizing_);
    finalizing_.clear();
    for (auto& session : sessions) {
        if (session->finalizer.joinable())
            session->finalizer.join();
        if (!session->finishedReported) {
            session->finishedReported = true;
            recordingFinished.emit(session->files);
        }
    }
}

void RecordingManager::checkDiskSpace()
{
    const std::optional<uint64_t> freeBytes = freeSpace(session_->folder);
    if (!freeBytes)
        return;
    // The drop since the last known reading, whatever caused it. Free space that grew counts as 0,
    // since the unsigned subtraction would wrap. After a failed reading the next drop covers the
    // longer gap.
    const uint64_t lost = lastFree_ && *lastFree_ > *freeBytes ? *lastFree_ - *freeBytes : 0;
    lastFree_ = freeBytes;
    const DiskSpaceLimits limits = diskSpaceLimits(lost);
    if (*freeBytes < limits.stopBelow) {
        stopForDriveLimit(DriveLimit::full, freeBytes);
    } else if (*freeBytes < limits.warnBelow && !lowSpaceWarned_) {
        // One warning per recording; start clears the flag.
        lowSpaceWarned_ = true;
        reportError("The recording drive is almost full: " + gigabytesText(*freeBytes) + " left.");
    }
}

void RecordingManager::stopForDriveLimit(DriveLimit limit, std::optional<uint64_t> freeBytes)
{
    // Needs a live session_. The flag is set before stop moves the session away, so later drive
    // errors from its other channels stay quiet.
    session_->driveLimitReported = true;
    switch (limit) {
    case DriveLimit::quota:
        reportError("Recording stopped: your disk quota on the recording drive is used up.");
        break;
    case DriveLimit::fileSize:
        reportError("Recording stopped: a file reached the largest size the recording drive allows (split the "
                    "recording into parts).");
        break;
    case DriveLimit::none:
    case DriveLimit::full:
        // Looks at the session's folder, so it has to come before stop empties session_. If the
        // space can't be read, the message shows zero.
        if (!freeBytes)
            freeBytes = freeSpace(session_->folder);
        reportError("Recording stopped: the recording drive is full (" + gigabytesText(freeBytes.value_or(0)) +
                    " left).");
        break;
    }
    stop();
}

void RecordingManager::reportError(const std::string& text)
{
    log("recording", "error: {}", text);
    errorOccurred.emit(text);
}

} // namespace korvo
