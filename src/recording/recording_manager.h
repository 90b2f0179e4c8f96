#pragma once
// The one owner of local recording: the recording settings (kept in the preferences), the inputs
// armed for ISO recording, and the recordings themselves. A recording is a Session — one channel
// per file (Program, then one per armed live input), all on one timeline — fed by the recording
// frame feed and audio-engine taps. While it runs the drive's free space is watched every 5 s;
// when it stops, a finalizer thread keeps the feed until the pictures rendered before the stop
// have arrived (a second at most), then closes the files, so that the window never waits for a
// writer. Every failure the operator should see becomes one text on errorOccurred.
//
// Threads: the UI thread owns the manager and makes every call; timers and signals run there.
// Channel errors and finished files reach it only through UiThread::post, guarded by an alive
// token so that a task arriving after destruction does nothing.

#include "audio/audio_tap.h"
#include "core/signal.h"
#include "core/uuid.h"
#include "recording/recording_channel.h"
#include "recording/recording_formats.h"
#include "render/outputs/video_feeds.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace korvo {

class AudioEngine;
class MixerState;
class Preferences;
class RecordingAudioClock;
class RecordingAudioSource;
struct MixerSnapshot;

class RecordingManager {
public:
    struct Deps {
        RecordingVideoFeed* videoFeed = nullptr;  // required for recording
        AudioEngine* audioEngine = nullptr;
        RecordingAudioSource* audioSource = nullptr; // null with an engine: one over the engine
        MixerState* mixer = nullptr;
        Preferences* preferences = nullptr;       // null: nothing is read or stored
        std::function<std::shared_ptr<const MixerSnapshot>()> snapshots; // empty: the mixer's
        int64_t framesPerPartOverride = 0;        // above 0: replaces the computed part length
        ChannelWriterFactory writers;             // empty: the MP4 and ProRes writers
        // Bytes free on the drive of a folder; empty: statvfs.
        std::function<std::optional<uint64_t>(const std::filesystem::path&)> freeSpace;
        double diskCheckSeconds = 5.0; // the watchdog's period
        // The most a stop waits for pictures rendered before it that are still being read back.
        double stopPicturesWaitSeconds = 1.0;
    };

    explicit RecordingManager(Deps deps);
    ~RecordingManager();
    RecordingManager(const RecordingManager&) = delete;
    RecordingManager& operator=(const RecordingManager&) = delete;

    // Stops and waits until every file is closed.
    void shutdown();

    RecordingFormat format() const { return format_; }
    void setFormat(RecordingFormat format);
    RecordingQuality bitrateTier() const { return tier_; }
    void setBitrateTier(RecordingQuality tier);
    bool recordProgramEnabled() const { return recordProgram_; }
    void setRecordProgramEnabled(bool enabled);
    bool splitEnabled() const { return splitEnabled_; }
    void setSplitEnabled(bool enabled);
    int splitMinutes() const { return splitMinutes_; }
    void setSplitMinutes(int minutes); // clamped to 5..180

    std::optional<std::filesystem::path> folderPath() const;
    void setFolderPath(const std::filesystem::path& folder);
    static std::filesystem::path defaultFolder(); // the Videos folder's "Korvo"
    std::filesystem::path effectiveFolder() const;
    bool askForFolder() const;

    bool isIsoArmed(const Uuid& input) const { return isoArmed_.contains(input); }
    // A live source (NDI, OMT, capture or audio device) among the mixer's inputs.
    bool isIsoCapable(const Uuid& input) const;
    // Arming an input that is not ISO-capable does nothing.
    void setIsoArmed(const Uuid& input, bool armed);

    // Empty when the format can be recorded.
    std::string formatUnavailableReason(RecordingFormat format) const;
    bool isFormatAvailable(RecordingFormat format) const { return formatUnavailableReason(format).empty(); }
    int64_t bitrateForTier(RecordingQuality tier) const;

    bool start(const std::filesystem::path& folder);
    void stop();
    bool isRecording() const { return recording_; }
    double elapsedSeconds() const;

    Signal<> changed;
    Signal<std::string> errorOccurred;
    Signal<std::vector<RecordingFileInfo>> recordingFinished;

private:
    struct Session {
        struct ChannelEntry {
            std::unique_ptr<RecordingChannel> channel;
            RecordingFeedRequest request;
            std::filesystem::path firstPath;
            uint64_t subscription = 0;
            std::shared_ptr<AudioTapReader> tap;
        };
        std::shared_ptr<RecordingTimeline> timeline;
        std::vector<ChannelEntry> channels;
        std::filesystem::path folder;
        std::thread finalizer;
        bool finishedReported = false;
        bool driveLimitReported = false; // one alert when its drive takes no more
        std::vector<RecordingFileInfo> files;
    };
    struct StartPlan; // what start has decided so far

    std::shared_ptr<const MixerSnapshot> snapshot() const;
    void programSize(const MixerSnapshot* snapshot, int& width, int& height) const;
    void addChannel(const std::shared_ptr<Session>& session, StartPlan& plan, const std::string& name, const RecordingFeedRequest& request,
                    std::optional<AudioTapSource> tapSource);
    // session: the recording whose channel failed; null once its files were reported.
    void onChannelError(const std::shared_ptr<Session>& session, const std::string& label, const std::string& text);
    void finalizeAsync(std::shared_ptr<Session> session);
    void onFinalized(const Session* session);
    void joinFinalizers();
    void checkDiskSpace();
    // Reports why the drive takes no more (a full drive with its free space: freeBytes, or asked
    // now when empty) and stops the recording.
    void stopForDriveLimit(DriveLimit limit, std::optional<uint64_t> freeBytes = std::nullopt);
    std::optional<uint64_t> freeSpace(const std::filesystem::path& folder) const;
    void reportError(const std::string& text);

    Deps deps_;
    std::unique_ptr<RecordingAudioSource> ownedAudio_;
    RecordingAudioSource* audio_ = nullptr;
    std::unique_ptr<RecordingAudioClock> clock_;

    RecordingFormat format_ = RecordingFormat::h264;
    RecordingQuality tier_ = RecordingQuality::standard;
    bool recordProgram_ = true;
    bool splitEnabled_ = false;
    int splitMinutes_ = 30;
    int bitrate_ = 0;
    std::set<Uuid> isoArmed_;
    uint64_t inputRemovedSubscription_ = 0;

    bool recording_ = false;
    std::shared_ptr<Session> session_;
    std::vector<std::shared_ptr<Session>> finalizing_;
    int fpsNum_ = 25;
    int fpsDen_ = 1;
    uint64_t clockTimer_ = 0;
    uint64_t tickTimer_ = 0;
    uint64_t diskTimer_ = 0;
    bool lowSpaceWarned_ = false;
    // The drive's free space at the last look, to see how fast the recording fills it.
    std::optional<uint64_t> lastFree_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace korvo
