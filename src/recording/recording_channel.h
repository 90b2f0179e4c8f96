#pragma once
// One recording target — the Program picture with the program mix, or one ISO input with its
// own sound or none — written into one file or a chain of part files. Each picture's slot comes
// from the audio clock, not from its arrival: gaps repeat the previous picture, surplus pictures
// are dropped, and silence fills where the tap delivers no sound.
//
// Threads: the channel owns a writer thread that does all writing. pushVideo comes from the
// feed's delivery thread and only queues; requestStop and waitForStopFrame from any thread;
// fileList after joinThread (or from any thread, as a snapshot); the error callback runs on the
// writer thread.

#include "recording/channel_writer.h"
#include "recording/recording_timeline.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvo {

class AudioTapReader;

// Makes the writer of a format; null when the format cannot be written.
using ChannelWriterFactory = std::function<std::unique_ptr<ChannelWriter>(RecordingFormat)>;
// The MP4 writer, or the ProRes writer for the ProRes formats.
std::unique_ptr<ChannelWriter> createChannelWriter(RecordingFormat format);

// A picture dimension rounded down to an even number, at least 2, as the encoders need.
inline int evenRecordingSize(int value) { return value < 2 ? 2 : (value & ~1); }

// One written file (one part of one channel).
struct RecordingFileInfo {
    std::string label;
    std::filesystem::path path;
    int width = 0;
    int height = 0;
    int64_t framesWritten = 0;      // slots written, pictures and repeats
    int64_t framesRepeated = 0;     // slots filled by repeating the previous picture
    int64_t framesLate = 0;         // pictures dropped because their slot was already written
    int64_t framesQueueDropped = 0; // pictures dropped because four were already waiting
    int64_t writerDroppedFrames = 0;
    int64_t audioFrames = 0;   // stereo frames written, sound and silence
    int64_t silenceFrames = 0; // of which silence
    int bitrate = 0;           // video bit/s; 0 for ProRes
    int partNumber = 1;
    std::string description;
    std::string error; // the channel's first error, carried into later parts
    bool closed = false;
};

class RecordingChannel {
public:
    struct Settings {
        std::string label; // "Program" or the input's name
        std::filesystem::path path; // the first file
        RecordingFormat format = RecordingFormat::h264;
        int width = 0; // 0 x 0: the size of the first picture
        int height = 0;
        bool fragmentedMp4 = true;
        std::shared_ptr<AudioTapReader> tap; // null: a file without sound
        int bitrate = 0;
        // Only for a split recording; an empty folder never starts a new part.
        std::filesystem::path folder;
        std::string baseName;
        std::string timestamp;
    };

    static constexpr size_t kMaxQueued = 4;

    // An empty factory uses createChannelWriter. No file is touched here.
    RecordingChannel(ChannelWriterFactory writers, std::shared_ptr<RecordingTimeline> timeline, Settings&& settings);
    ~RecordingChannel(); // stops and joins the thread
    RecordingChannel(const RecordingChannel&) = delete;
    RecordingChannel& operator=(const RecordingChannel&) = delete;

    // Set before startThread; called on the writer thread with the channel's first error.
    std::function<void(const std::string&)> onError;

    void startThread();
    void pushVideo(std::shared_ptr<const VideoFrame> frame, int64_t time);
    // Once the timeline has its stop frame: waits until the channel holds its pictures up to it
    // (it wrote the slot before it, saw a picture beyond it, or can write nothing), or until the
    // deadline. True when it does.
    bool waitForStopFrame(std::chrono::steady_clock::time_point deadline);
    void requestStop();
    void joinThread();
    // The finished parts, then the current file.
    std::vector<RecordingFileInfo> fileList() const;

private:
    struct Queued {
        std::shared_ptr<const VideoFrame> frame;
        int64_t time;
    };

    void run();
    bool chooseSize(const std::vector<Queued>& batch, bool stopping);
    bool openWriter();
    void place(const Queued& picture);
    void placeFrame(const std::shared_ptr<const VideoFrame>& frame, int64_t slot);
    void fillUpTo(int64_t end);
    bool writeFrame(const std::shared_ptr<const VideoFrame>& frame, int64_t slot);
    bool repeatLastFrame(int64_t slot);
    void repeatWhileBehind();
    void noteLateness(int64_t now, double slots);
    void forgetLatenessBefore(int64_t now);
    double idleMargin(int64_t now);
    void followTap();
    void drainAudio(int64_t upTo);
    void waitForSoundUpTo(int64_t end);
    void padSilence(int64_t frames);
    int64_t partAudioEnd() const;
    int64_t stopAudioEnd() const; // where the sound ends once the recording is stopped
    void rollPartIfDue(int64_t slot);
    void finishPart();
    std::filesystem::path nextPartPath();
    void noteStopFrameHeld();
    void stopSequence();
    void reportError(const std::string& text);
    double slotPosition(int64_t time) const;
    double sinceConstruction() const;

    ChannelWriterFactory writers_;
    std::shared_ptr<RecordingTimeline> timeline_;
    Settings settings_;
    std::unique_ptr<ChannelWriter> writer_;
    std::thread thread_;
    const int64_t createdTicks_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Queued> queue_;
    bool stopRequested_ = false;
    bool holdsStopFrame_ = false;
    std::condition_variable stopFrameHeld_;
    RecordingFileInfo current_;
    std::vector<RecordingFileInfo> finished_;

    // The writer thread's own.
    int64_t channelStart_ = RecordingTimeline::kNoStart;
    bool writerOpen_ = false;
    bool failed_ = false;
    int64_t lastFrame_ = -1;
    bool pastStopFrame_ = false; // a picture for a slot at or beyond the stop frame came
    std::shared_ptr<const VideoFrame> lastPicture_; // opens a new part when its first slot repeats
    struct Lateness {
        int64_t arrival; // clock ticks
        double slots;    // how far behind real time the picture's slot was when it was placed
    };
    std::deque<Lateness> lateness_; // of the pictures placed in the last two seconds
    int64_t audioWritten_ = 0;
    int width_ = 0;
    int height_ = 0;
    int partNumber_ = 1;
    int64_t partStartFrame_ = 0;
    int64_t partAudioStart_ = 0;
    int collisionNumber_ = 1; // the " (n)" the first file took, kept by every part
    std::vector<float> left_;
    std::vector<float> right_;
    std::vector<float> interleaved_;
};

} // namespace korvo
