#pragma once
// One live connection to an RTMP or RTMPS ingest: opened with a Config, fed numbered Program
// frames and 48 kHz interleaved stereo float sound, closed at the end. The stream manager makes a
// new sink for every connection attempt.
//
// Threads: every call of one sink comes from one thread (the stream manager's stream thread).
// Requesting Config::stop, from any thread, ends the sink's network waits at once.

#include "inputs/video_frame.h"

#include <cstdint>
#include <stop_token>
#include <string>

namespace korvo {

class StreamSink {
public:
    struct Config {
        std::string url; // the ingest address without the key
        std::string key;
        int width = 1920;
        int height = 1080;
        int fpsNum = 30;
        int fpsDen = 1;
        int videoBitsPerSecond = 4500000;
        int audioBitsPerSecond = 128000;
        int keyframeSeconds = 2;
        std::stop_token stop;
        // How long a stop leaves close() to drain the encoders, write the trailer and unpublish
        // before the connection is cut.
        double stopDrainSeconds = 2.0;
    };

    // An open sink is closed first.
    virtual ~StreamSink() = default;
    // Connects and publishes; false leaves the reason in lastError().
    virtual bool open(const Config& config) = 0;
    // Encodes and sends one frame; pts counts frames from the start of the connection.
    virtual bool pushVideo(const VideoFrame& frame, int64_t pts) = 0;
    // Interleaved stereo whose first frame is sample samplePos counted from the start of the
    // connection. Sound that skips ahead is padded with silence, sound already sent is dropped,
    // so that it never slides against the pictures.
    virtual bool pushAudio(const float* samples, int frames, int64_t samplePos) = 0;
    // Flushes, ends the stream and disconnects; true when no error was recorded.
    virtual bool close() = 0;
    // The first error recorded.
    virtual std::string lastError() const = 0;
    // A write found the connection closed by the server.
    virtual bool closedByServer() const = 0;
    // The server turned the stream down after the connection was made: taken as a refused key.
    virtual bool keyRejected() const = 0;
    // The FFmpeg name of the H.264 encoder in use; empty before one is chosen.
    virtual std::string encoderName() const = 0;
    // The sum of the sizes of the packets handed to the muxer.
    virtual int64_t bytesSent() const = 0;
};

} // namespace korvo
