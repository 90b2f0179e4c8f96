#pragma once
// Stand-ins around the recording channels and manager: a writer that notes every call (and
// creates its file exclusively, as the real writers do), an audio source whose engine clock the
// test sets, and a frame feed the test drives by hand.

#include "recording/channel_writer.h"
#include "recording/recording_audio.h"
#include "recording/recording_channel.h"
#include "render/outputs/video_feeds.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvo::test {

// What one writer was asked to do.
struct WriterCall {
    enum Kind { video, repeat, audio };
    Kind kind = video;
    int64_t position = 0; // the frame number, or the first sample, within the writer's file
    int64_t picture = 0;  // video: the frame's sequence, 0 for black
    int frames = 0;       // audio
    float firstSample = 0;
};

struct WrittenFile {
    std::filesystem::path path;
    ChannelWriter::Config config;
    std::vector<WriterCall> calls;
    bool finished = false;
    int writer = 0; // which writer the factory made wrote it, from 1
    std::vector<int64_t> slots() const; // frame numbers of the pictures and repeats, in order
    int64_t audioFrames() const;
};

// Every file the writers of one test made, in the order they were opened. Any thread.
class WriterLog {
public:
    ChannelWriterFactory factory();
    std::vector<WrittenFile> files() const;
    // Files whose path names the label, in order.
    std::vector<WrittenFile> filesOf(const std::string& stemStart) const;

    std::atomic<int> failVideoAfter{-1}; // picture writes that succeed before every one fails
    std::atomic<bool> failOpen{false};
    std::string failText = "Writing the picture failed: No space left on device";

private:
    friend class FakeWriter;
    mutable std::mutex mutex_;
    std::vector<WrittenFile> files_;
    int videoWrites_ = 0;
    std::atomic<int> writersMade_{0};
};

// An engine clock the test sets: the engine reached `position` at `ticks`. In real time a thread
// plays the engine's render thread: every open tap receives a steady tone up to the clock.
class FakeAudio final : public RecordingAudioSource {
public:
    static constexpr float kToneLevel = 0.25f;

    FakeAudio() = default;
    ~FakeAudio() override;

    std::shared_ptr<AudioTapReader> openTap(const AudioTapSource& source, double seconds) override;
    void closeTap(const std::shared_ptr<AudioTapReader>& reader) override;
    EngineClock clock() override;
    float level() override { return 0; }

    void setClock(int64_t position, int64_t ticks);
    // The clock follows real time from now on (position 48000 × 100 now) and the taps are fed.
    void runInRealTime();

    std::vector<std::shared_ptr<AudioTapReader>> openTaps() const;
    std::vector<AudioTapSource> tapSources() const;

private:
    struct Tap {
        AudioTapSource source;
        std::shared_ptr<AudioTapReader> reader;
        int64_t written = -1;
    };
    EngineClock clockLocked() const;
    void feedTaps();

    mutable std::mutex mutex_;
    EngineClock clock_;
    bool realTime_ = false;
    int64_t realOrigin_ = 0;
    std::vector<Tap> taps_;
    std::atomic<bool> stopFeeding_{false};
    std::thread feeder_;
};

// A feed whose subscribers the test feeds.
class FakeFeed final : public RecordingVideoFeed {
public:
    uint64_t subscribe(const RecordingFeedRequest& request, VideoFeedCallback callback) override;
    void unsubscribe(uint64_t id) override;

    // Hands the frame to every subscriber of that source (0: Program, else the input).
    void deliver(int32_t source, const Uuid& input, std::shared_ptr<const VideoFrame> frame, int64_t time);
    std::vector<RecordingFeedRequest> requests() const;
    size_t subscribers() const;
    bool refuse = false; // subscribe answers 0

private:
    mutable std::mutex mutex_;
    std::map<uint64_t, std::pair<RecordingFeedRequest, VideoFeedCallback>> subscribers_;
    std::vector<RecordingFeedRequest> requests_;
    uint64_t nextId_ = 1;
};

// A BGRA frame of that size whose sequence tells which picture it is.
std::shared_ptr<const VideoFrame> numberedFrame(int64_t sequence, int width = 64, int height = 36);

} // namespace korvo::test
