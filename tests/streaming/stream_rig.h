#pragma once
// Stand-ins for the stream manager's two sources, both paced by the real clock: a Program feed
// that delivers NV12 pictures at the requested rate, dark grey except for a white flash, and an
// audio source whose program tap carries silence except for a 1 kHz beep. A flash and a beep
// cued for the same MonotonicClock time are made together, as the real engine and renderer
// would; the tests then look for them in what nginx recorded. A sink wrapper counts the flashes and
// beeps pushed, and can hold the stream thread up once, so that the manager's tap falls behind and
// skips.

#include "render/outputs/video_feeds.h"
#include "streaming/stream_audio_source.h"
#include "streaming/stream_sink.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <utility>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace korvo::test {

constexpr double kFlashSeconds = 0.5;

// A flat NV12 picture of that luma, neutral in colour.
std::shared_ptr<VideoFrame> makeNv12(int width, int height, uint8_t luma);

class BeepAudio;

// The consumer's own count of the pictures it dropped, and of those, the ones whose slot was
// already taken (the others found its queue full).
struct DropCounts {
    uint64_t dropped = 0;
    uint64_t slotTaken = 0;
};

// How the consumer took the latest flash: its first pictures it dropped, by reason, before it took
// one; and the pictures dropped for a full queue in a row right before that one, the flash's own
// and any before it began, each of which leaves its slot empty in the stream.
struct FlashDrops {
    int queueFull = 0;
    int slotTaken = 0;
    int emptySlotsBefore = 0;
};

class FlashFeed final : public StreamVideoFeed {
public:
    ~FlashFeed() override;
    uint64_t subscribe(const StreamFeedRequest& request, VideoFeedCallback callback) override;
    void unsubscribe(uint64_t id) override;

    // Read around every frame: set before the subscription.
    void countDropsWith(std::function<DropCounts()> dropped) { dropped_ = std::move(dropped); }
    // The latest flash's, counted so far while none of its pictures has been taken.
    FlashDrops flashDrops() const;
    // Frames of MonotonicClock times in [from, to) dropped because their slot was already taken.
    int slotTakenDropsBetween(int64_t from, int64_t to) const;
    uint64_t subscriptions() const { return subscriptions_.load(); }
    // Its thread runs and its frame grid is set: a stream posts that it is live before it
    // subscribes.
    bool running() const { return firstFrame_.load() != 0; }
    // The time of the first frame at or after `ticks`, once running: a flash made there begins
    // in a frame of its own time, not up to a frame later.
    int64_t frameTickFrom(int64_t ticks) const;

private:
    friend int64_t cueFlashAndBeep(FlashFeed& feed, BeepAudio& sound, int64_t ticks);

    std::function<DropCounts()> dropped_;
    std::mutex cueMutex_;  // held while a frame is decided and while a flash is cued
    // Frames standing for [flashAt_, flashAt_ + kFlashSeconds) are white, and those after until
    // the consumer takes one.
    int64_t flashAt_ = -1;
    int64_t decided_ = 0;  // the time of the latest frame decided
    mutable std::mutex dropsMutex_;
    FlashDrops flashDrops_;
    std::vector<int64_t> slotTakenTicks_;
    std::atomic<int64_t> firstFrame_{0};
    std::atomic<int64_t> period_{0};
    std::atomic<uint64_t> subscriptions_{0};
    std::jthread thread_;
};

class BeepAudio final : public StreamAudioSource {
public:
    // rate: how fast its clock runs against MonotonicClock (1.01: 1% fast, 0.99: 1% slow, as a
    // sound device's clock may run, only more so).
    explicit BeepAudio(double rate = 1.0);
    ~BeepAudio() override;

    std::shared_ptr<AudioTapReader> openTap(double seconds) override;
    void closeTap(const std::shared_ptr<AudioTapReader>& reader) override;
    Clock clock() override;

    // The engine stands still that long before its next block, as one held up by a busy machine
    // would: its sample positions go on from where they were, behind the clock from then on.
    void stall(int64_t milliseconds) { stallMilliseconds_ = milliseconds; }
    int stallsEnded() const { return stallsEnded_.load(); }

private:
    friend int64_t cueFlashAndBeep(FlashFeed& feed, BeepAudio& sound, int64_t ticks);

    void run(std::stop_token stop);
    // When that sample position is mixed, stalls so far included.
    int64_t ticksOfSample(int64_t position) const;

    std::mutex mutex_;
    std::shared_ptr<AudioTapReader> tap_;
    double samplesPerSecond_;
    std::atomic<int64_t> origin_{0}; // when sample 0 would have been mixed, stalls included
    std::atomic<int64_t> stallMilliseconds_{0};
    std::atomic<int> stallsEnded_{0};
    std::mutex cueMutex_;        // held while a block is decided and while a beep is cued
    int64_t beepFrom_ = -1;      // the beep's first sample position, for kFlashSeconds
    int64_t decidedSamples_ = 0; // the end of the latest block decided
    std::atomic<int64_t> clockPosition_{0};
    std::atomic<int64_t> clockTicks_{0};
    std::jthread thread_; // last
};

// Cues a flash and a beep at the first frame at or after `ticks`, or, if the feed or the sound
// has already made its picture or sound of that time (a test thread held up on a loaded
// machine), at the first frame after what both have made: the pair is moved, never split or
// lost. Returns the time cued. The feed must be running.
int64_t cueFlashAndBeep(FlashFeed& feed, BeepAudio& sound, int64_t ticks);

// What the sinks of one stream pushed to the server, counted as they push it, and a stall the
// test asks for. Shared by every sink the manager makes for the stream.
struct SinkWatch {
    std::atomic<int64_t> stallMilliseconds{0}; // the next pushVideo first waits that long
    std::atomic<int> stallsEnded{0};
    std::atomic<int> flashesSent{0}; // runs of white pictures pushed whole
    std::atomic<int> beepsSent{0};   // runs of sound pushed whole
    bool lastLit = false;            // the stream thread's own
    bool lastLoud = false;
};

// Forwards to an RtmpSink and keeps its SinkWatch. Its stop drains for as long as only a hang
// takes: what a test pushed reaches the server however slowly a loaded machine lets it answer.
class WatchedSink final : public StreamSink {
public:
    explicit WatchedSink(std::shared_ptr<SinkWatch> watch);
    bool open(const Config& config) override;
    bool pushVideo(const VideoFrame& frame, int64_t pts) override;
    bool pushAudio(const float* samples, int frames, int64_t samplePos) override;
    bool close() override { return sink_->close(); }
    std::string lastError() const override { return sink_->lastError(); }
    bool closedByServer() const override { return sink_->closedByServer(); }
    bool keyRejected() const override { return sink_->keyRejected(); }
    std::string encoderName() const override { return sink_->encoderName(); }
    int64_t bytesSent() const override { return sink_->bytesSent(); }

private:
    std::unique_ptr<StreamSink> sink_;
    std::shared_ptr<SinkWatch> watch_;
};

// What nginx recorded, from ffprobe: video frames with their time and mean luma, and the times of
// the 10 ms sound windows with their level.
struct RecordedTimeline {
    std::vector<double> videoTimes;
    std::vector<double> videoLuma; // 0..255
    std::vector<double> audioTimes;
    std::vector<double> audioRms;  // linear
};
RecordedTimeline readRecordedTimeline(const std::filesystem::path& flv);

// Each run of flashes (luma over half): when its first picture stands, in seconds, and how many
// frame slots (at `fps`) before it hold no picture.
struct RecordedFlash {
    double onset = 0;
    int emptySlotsBefore = 0;
};
std::vector<RecordedFlash> recordedFlashes(const RecordedTimeline& timeline, double fps);
// The start of each run of beeps, in seconds.
std::vector<double> beepOnsets(const RecordedTimeline& timeline);

} // namespace korvo::test

namespace korvo::test {
// The video packets of a recording in file order: their time and whether each is a key frame.
std::vector<std::pair<double, bool>> probePackets(const std::filesystem::path& file);
} // namespace korvo::test
