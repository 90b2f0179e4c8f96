#pragma once
// Plays one media file: decodes it on a thread of its own ("Media decode"), publishes its newest
// picture, pushes its sound into an AudioChannel and keeps a media clock that follows the sound
// actually heard. Used by the media file input and the music bed.
//
// Threads: the owner's thread (the UI thread) calls open, the commands, start, stop and the
// destructor; the decode thread does everything else and calls the callbacks; latestFrame and the
// read-only state may be read from any thread. audioChannel and the callbacks are set before
// start and never changed while the decode thread runs.

#include "core/monotonic_clock.h"
#include "inputs/media/audio_feed.h"
#include "inputs/media/media_clock.h"
#include "inputs/media/media_reader.h"
#include "inputs/newest_frame.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace korvo {

class AudioChannel;

class MediaPlayer {
public:
    struct Options {
        bool decodeAudio = true; // decode the file's first sound stream
        // The time the media clock runs on, in MonotonicClock ticks, read on the decode thread at
        // every step; tests hand in a clock they move themselves.
        std::function<int64_t()> now = MonotonicClock::ticks;
    };

    // Null with the reason in error (may be null) when the file can't be played. The decode
    // thread is not started.
    static std::unique_ptr<MediaPlayer> open(const std::filesystem::path& path, Options options, std::string* error);
    ~MediaPlayer(); // stops the decode thread first
    MediaPlayer(const MediaPlayer&) = delete;
    MediaPlayer& operator=(const MediaPlayer&) = delete;

    // Starts the decode thread unless it runs; it first shows the picture at position().
    void start();
    // Ends and joins the decode thread and lets the picture go; position and the wanted state
    // stay for the next start.
    void stop();

    // Playback after an end (of the media, at the out point, or after a failure) starts again
    // at the in point.
    void play();
    void pause();
    // The picture at the target is published when the jump is done; position() shows the target
    // at once. A newer seek abandons an older one still running. A target that is no finite
    // number is ignored.
    void seek(double seconds);
    // Negative points count as 0; none means no point; a point that is no finite number leaves
    // the one there was.
    void setInOut(std::optional<double> in, std::optional<double> out);

    std::shared_ptr<const VideoFrame> latestFrame() const { return newest_.latest(); }

    // Fixed after open.
    double duration() const { return duration_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int rotation() const { return rotation_; } // degrees clockwise
    double frameRate() const { return frameRate_; }
    bool hasVideo() const { return hasVideo_; }
    bool hasAudio() const { return hasAudio_; }

    double position() const { return position_.load(); }
    bool playing() const { return playing_.load(); }
    bool prerolled() const { return prerolled_.load(); } // the last seek is done and shown
    uint64_t commandCount() const { return commandCount_.load(); }
    // Why playback last stopped by itself on a damaged or unreadable file; empty otherwise.
    std::string error() const;

    // Read at the end of the media.
    std::atomic<bool> looping{false};
    // Not owned; the decoded sound goes there. Set before start.
    AudioChannel* audioChannel = nullptr;

    // Decode thread: playback stopped by itself at the end or the out point (not when looping);
    // the argument is commandCount() at that moment, so a later command can be told apart.
    std::function<void(uint64_t)> onEnded;
    // Decode thread: once, right after the first picture is published.
    std::function<void()> onFirstFrame;
    // Decode thread: at most every quarter second while playing, and once when a pause takes
    // effect.
    std::function<void()> onTick;
    // Decode thread: the file turned out damaged or unreadable; error() holds the reason.
    std::function<void()> onError;

private:
    MediaPlayer(std::unique_ptr<MediaReader> reader, std::string name);

    // Under the command lock.
    void requestSeek(double seconds);

    // Decode thread.
    void run();
    bool seekTo(double target, bool fromCommand);
    double step();
    void onEnd(bool atOutPoint, double pos);
    enum class QueuedSound { discard, keep }; // what stopping does with the sound in the channel
    void stopClock(double at, QueuedSound queued);
    bool publish(const MediaReader::VideoSample& sample);
    void readNextFrame();
    bool feedsAudio() const { return hasAudio_ && audioChannel; }
    AudioFeed::Decoded decodeAudio(std::vector<float>& samples, int64_t& start);
    void fail(const std::string& reason);
    bool mediaEnded(double pos) const;

    std::unique_ptr<MediaReader> reader_;
    std::unique_ptr<AudioFeed> feed_;
    std::string name_; // for the log
    std::function<int64_t()> now_;
    double duration_ = 0;
    int width_ = 0;
    int height_ = 0;
    int rotation_ = 0;
    double frameRate_ = 0;
    bool hasVideo_ = false;
    bool hasAudio_ = false;

    NewestFrame newest_;

    std::thread thread_;
    std::mutex commandLock_;
    std::condition_variable wake_;
    bool stopRequested_ = false;
    bool wantPlaying_ = false;
    bool seekPending_ = false;
    double seekTarget_ = 0;
    // Playback stopped by itself; the next play starts from the in point.
    bool endReached_ = false;

    std::atomic<uint64_t> commandCount_{0};
    std::atomic<double> inPoint_{-1};
    std::atomic<double> outPoint_{-1};
    std::atomic<double> position_{0};
    std::atomic<bool> playing_{false};
    std::atomic<bool> prerolled_{false};
    std::atomic<bool> interrupt_{false};

    mutable std::mutex errorLock_;
    std::string error_;

    // Decode thread only.
    MediaClock clock_;
    // The next picture, decoded ahead; it becomes a frame only when it is shown.
    std::optional<MediaReader::VideoSample> pending_;
    bool videoEnded_ = false;
    bool failed_ = false;
    double lastFrameEnd_ = 0;
    int64_t lastTick_ = 0;
    bool firstFrameSent_ = false;
    bool decodePathLogged_ = false;
};

} // namespace korvo
