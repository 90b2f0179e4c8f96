#pragma once
// How a recording channel writes one file: it opens a writer with a Config, feeds it numbered
// pictures and 48 kHz interleaved stereo float sound, and finishes it at the end of the file or
// part. Frame numbers and sample positions count from the start of the file; the writer derives
// every time stamp from them.
//
// All calls of one writer come from one thread (the channel's writer thread), in the order open,
// any mix of writeVideo / repeatLastFrame / writeAudio, finish; then open again for the next file
// (a recording's next part), or destruction. A false result means the call failed and lastError()
// says why; only a file's first error is kept.

#include "inputs/video_frame.h"
#include "recording/recording_formats.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace korvo {

class ChannelWriter {
public:
    struct Config {
        std::filesystem::path path; // created by the writer; an existing file is never replaced
        RecordingFormat format = RecordingFormat::h264;
        int width = 1920;
        int height = 1080;
        int fpsNum = 25;
        int fpsDen = 1;
        bool withAudio = true;
        bool fragmentedMp4 = true;
        uint32_t bitrate = 0; // video bits per second; 0: the standard tier's rate for the size
    };

    // A writer that is still open finishes its file first.
    virtual ~ChannelWriter() = default;

    // Creates the file and the encoders. False leaves the reason in lastError() and no file.
    virtual bool open(const Config& config) = 0;
    // Writes the frame as frame number pts; a null frame writes black. A frame that cannot be
    // taken in time is skipped and counted in droppedFrames(); the file keeps its length.
    virtual bool writeVideo(const VideoFrame* frame, int64_t pts) = 0;
    // Writes the previous picture again as frame number pts (black before the first picture).
    virtual bool repeatLastFrame(int64_t pts) = 0;
    // frames interleaved stereo frames whose first is sample number samplePos of the file.
    virtual bool writeAudio(const float* samples, int frames, int64_t samplePos) = 0;
    // Completes and closes the file; true when no error was recorded.
    virtual bool finish() = 0;
    virtual std::string lastError() const = 0;
    virtual int64_t droppedFrames() const = 0;
    // The encoder and container, for the recording statistics.
    virtual std::string description() const = 0;
};

// What a writer's error says about the room left for the recording: none of these, the drive
// full, the user's disk quota used up, or a file at the largest size allowed there. Any of them
// should stop the recording: every next write on that drive would fail the same way.
enum class DriveLimit { none, full, quota, fileSize };
DriveLimit driveLimitIn(std::string_view writerError);

} // namespace korvo
