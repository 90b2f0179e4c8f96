#pragma once
// Pushes the Program picture and the program mix live to an RTMP or RTMPS ingest, reconnecting
// with a growing back-off (1, 2, 4, 8, then 15 s) when the connection is lost, and fronts the
// stream settings and the stream key for the window and OSC.
//
// Threads. The UI thread owns it and makes every public call; status changes reach it through
// UiThread::post. One stream thread per start makes the connection attempts and drives the sink;
// the feed's thread only stamps and queues frames; one key worker talks to the Secret Service,
// which may wait for the operator to unlock it. Nothing here makes the UI thread wait on the
// network or the Secret Service: stop() ends the sink's waits and leaves the stream thread to end
// behind it, which is joined from a task it posts when done.

#include "control/control_backends.h"
#include "core/signal.h"
#include "streaming/stream_key_store.h"
#include "streaming/stream_sink.h"
#include "streaming/stream_timeline.h"
#include "audio/audio_tap.h"
#include "audio/engine_sample_clock.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace korvo {

class AudioEngine;
class MixerState;
class Preferences;
class StreamAudioSource;
class StreamVideoFeed;
struct VideoFrame;

class RtmpStreamManager final : public IStreamControl {
public:
    using SinkFactory = std::function<std::unique_ptr<StreamSink>()>;

    struct Deps {
        StreamVideoFeed* feed = nullptr;        // null: no pictures are pushed
        AudioEngine* engine = nullptr;
        StreamAudioSource* audio = nullptr;     // null: a program-mix tap of the engine (none without one)
        MixerState* mixer = nullptr;            // the show frame rate; null: 30/1
        Preferences* prefs = nullptr;           // null: URL and preset only in memory
        SinkFactory sinkFactory{};              // empty: createRtmpSink
        std::string keyTarget{};                // empty: "Korvo/RTMP"
        // Waits that many seconds before a reconnection attempt, ending early on the stop; empty:
        // the stream thread's own wait. Tests give one that notes the back-off instead of living it.
        std::function<void(double seconds, std::stop_token stop)> retryWait{};
    };

    struct Stats {
        uint64_t framesSent = 0;
        uint64_t framesDropped = 0;
        // Of those, the pictures whose slot on the sound clock an earlier picture already held
        // (the others found the queue full).
        uint64_t slotTakenDrops = 0;
        uint64_t audioFramesSent = 0;
        uint64_t bytesSent = 0;    // at the end of the last finished attempt
        int64_t lastVideoPts = -1;
        uint64_t connections = 0;
        int attempt = 0;           // the reconnect attempt being waited for, 0 otherwise
        std::string encoderName;
        std::string lastError;     // why the last failed or lost attempt of this stream ended
    };

    explicit RtmpStreamManager(Deps deps);
    ~RtmpStreamManager() override;
    RtmpStreamManager(const RtmpStreamManager&) = delete;
    RtmpStreamManager& operator=(const RtmpStreamManager&) = delete;

    StreamStatusKind state() override { return kind_.load(); }
    // False unless idle with a valid URL and a valid stored key.
    bool start() override;
    // Ends streaming and clears a failure; nothing when idle. Returns at once: the stream thread
    // ends behind it, and start() is refused until it has.
    void stop() override;

    // Idle, a valid URL, a stored key, streaming available on this computer and the last stream
    // thread ended.
    bool canStart() const;
    // Why streaming cannot work here; empty when it can. Checked once on the key worker, as it
    // opens encoders (and so devices); "Korvo is still checking its H.264 encoders." until then,
    // and "Korvo is still reading the stream key from the system keyring." while the stored key's
    // first read waits on the keyring.
    std::string unavailableReason() const;
    // "mm:ss", or "h:mm:ss" from an hour on; "00:00" when not live.
    std::string onAirTime() const;
    // The reason of a failure; empty otherwise.
    std::string statusText() const;
    Stats stats() const;

    std::string url() const;
    void setUrl(std::string text);
    std::string settingsId() const;
    void setSettingsId(const std::string& id);

    // What the last read or store found in the Secret Service; false until the first read ends.
    bool hasStreamKey() const { return key_.stored; }
    std::string maskedStreamKey() const { return key_.mask; }
    // Stores the key (an empty one removes it) on the key worker; `done`, when given, then runs on
    // the UI thread with whether it was stored and why not. `changed` follows a store.
    void storeStreamKey(std::string key, std::function<void(const StreamKeyWrite&)> done = {});

    Signal<> changed;
    // statusChanged (from IStreamControl) follows `changed` on every status change.

private:
    struct Attempt {
        bool connected = false;
        bool keyRejected = false;
        std::string reason;
    };
    struct QueuedFrame {
        std::shared_ptr<const VideoFrame> frame;
        int64_t pts = 0;
    };
    struct KeyState {
        bool stored = false;
        bool valid = false;
        std::string mask;
    };
    class KeyWorker;

    void run(std::stop_token stop);
    Attempt runOnce(bool first, std::stop_token stop);
    bool prepareConfig(Attempt& attempt, std::stop_token stop);
    bool pump(StreamSink& sink, const std::shared_ptr<AudioTapReader>& tap, int64_t audioStart, std::stop_token stop);
    void onFrame(std::shared_ptr<const VideoFrame> frame, int64_t ticks);
    bool streamThreadEnding() const;
    void reapStreamThread();
    // From the stream thread: ignored once stop() was called.
    void postStatus(StreamStatusKind kind, std::string text);
    void setStatus(StreamStatusKind kind, std::string text);
    void storeStatus(StreamStatusKind kind, std::string text); // under statusMutex_
    void emitStatus();
    void checkInBackground();
    void applyKeyState(KeyState state);

    Deps deps_;
    std::unique_ptr<StreamAudioSource> ownedAudio_;
    StreamAudioSource* audio_ = nullptr;
    std::unique_ptr<EngineSampleClock> audioClock_; // over audio_; stamps the pictures
    std::string target_;
    std::shared_ptr<SecretStore> secrets_;

    std::atomic<StreamStatusKind> kind_{StreamStatusKind::idle};
    mutable std::mutex statusMutex_;
    std::string statusText_;
    std::string encoderName_;
    std::string lastError_;
    uint64_t bytesSent_ = 0;
    int64_t liveSince_ = 0;

    std::string memoryUrl_;
    std::string memoryPresetId_;
    KeyState key_;
    bool capabilityKnown_ = false;
    bool keyKnown_ = false;
    std::string unavailable_;

    StreamSink::Config config_;
    uint64_t subscription_ = 0;

    std::mutex queueMutex_;
    std::condition_variable_any queueChanged_;
    std::deque<QueuedFrame> queue_;
    StreamTimeline timeline_; // under queueMutex_
    std::atomic<bool> stopping_{false};          // set under statusMutex_
    std::atomic<bool> streamThreadDone_{true};   // the stream thread has finished its work

    std::atomic<uint64_t> framesSent_{0};
    std::atomic<uint64_t> framesDropped_{0};
    std::atomic<uint64_t> slotTakenDrops_{0};
    std::atomic<uint64_t> audioFramesSent_{0};
    std::atomic<uint64_t> connections_{0};
    std::atomic<int64_t> lastVideoPts_{-1};
    std::atomic<int> attempt_{0};

    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::unique_ptr<KeyWorker> keyWorker_;
    std::jthread thread_; // last: it ends before what it uses goes
};

} // namespace korvo
