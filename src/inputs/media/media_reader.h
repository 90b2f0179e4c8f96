#pragma once
// Reads one local media file: picks its first video and audio streams, decodes pictures into
// VideoFrames in memory and sound into 48 kHz float chunks, and jumps to a time. The media's
// time line starts at 0 where the file's first picture or sound does.
//
// Threads: open on any thread; after that one thread at a time (the media player's decode
// thread) uses the reader. Only the interrupt flag handed to open is read from others.
//
// Opening reads the named file and nothing else: a file whose data names other files or network
// addresses (playlists, file lists, image sequences) is refused, and no part of a file may open
// another one.

#include "inputs/video_frame.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace korvo {

// One decoded picture, not yet turned into a VideoFrame (that costs a copy or a conversion, so
// it is done only for pictures that will be shown).
struct DecodedPicture;

class MediaReader {
public:
    static constexpr int kSampleRate = 48000;

    struct Info {
        bool hasVideo = false;
        bool hasAudio = false;
        int width = 0;  // visible picture size; even in each direction for Y'CbCr pictures
        int height = 0;
        int rotation = 0; // degrees clockwise the picture is to be turned when shown
        int fpsNum = 0;   // 0 when the file does not tell
        int fpsDen = 1;
        double duration = 0; // seconds; 0 when the file does not tell
        int decodeThreads = 0; // the picture decoder's threads
        int channels = 0;    // of the decoded sound: 1 (mono) or 2; 0 without sound
        int sourceSampleRate = 0;
        int sourceChannels = 0;
    };

    struct VideoSample {
        double pts = 0;      // seconds on the media's time line
        double duration = 0; // seconds, never 0
        std::shared_ptr<DecodedPicture> picture;
    };

    enum class Status {
        ok,
        ended,       // the stream has no more data
        failed,      // the stream can't go on (unreadable, or the file ends early); error() says why
        interrupted, // the interrupt flag was set while reading
        later,       // more data comes once the other stream has been read on
    };

    // decodeAudio false leaves any sound alone. interrupt (may be null) is checked between
    // packets and inside reads. Null with the reason in error when the file can't be
    // played.
    static std::unique_ptr<MediaReader> open(const std::filesystem::path& path, bool decodeAudio,
                                             const std::atomic<bool>* interrupt, std::string* error);
    ~MediaReader();
    MediaReader(const MediaReader&) = delete;
    MediaReader& operator=(const MediaReader&) = delete;

    const Info& info() const { return info_; }
    // What the file carries, for the log: codec names, sizes, rates.
    std::string describe() const;

    // Goes to the last point at or before seconds from which decoding can start; the next
    // samples may lie before the target. False (with error()) when the file can't seek there.
    bool seek(double seconds);

    // False when nothing will read the sound after all: its packets are then not kept for it.
    void setSoundRead(bool read);

    // The next picture in presentation order. Damaged data is decoded on and logged once.
    Status readVideo(VideoSample& sample);
    // The picture as a frame in memory, in a format VideoFrame holds (NV12, P010, BGRA, UYVY);
    // rotation, frame rate, matrix and range filled, sequence and time stamp left to the
    // publisher. Null when no memory is left for it.
    std::shared_ptr<VideoFrame> makeFrame(const DecodedPicture& picture);

    // The next piece of sound: interleaved float, info().channels per frame, at 48 kHz; start is
    // its first frame on the media's time line at 48 kHz. samples may come back empty when the
    // decoder needed more data first.
    Status readAudio(std::vector<float>& samples, int64_t& start);

    // Why the last read or seek failed.
    const std::string& error() const { return error_; }

    struct Impl;

private:
    explicit MediaReader(std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> impl_;
    Info info_;
    std::string error_;
};

} // namespace korvo
