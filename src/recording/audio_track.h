#pragma once
// The sound of a recording file: 48 kHz interleaved stereo float placed by sample position,
// encoded (AAC, or 32-bit float PCM) and handed to the file's muxer. A position beyond what was
// written is reached with silence and samples before it are dropped, so the sound never slides
// against the pictures.
//
// Set up on a writer's caller thread in open(), then used by its encode thread alone.

#include "ffmpeg/ffmpeg_handles.h"
#include "recording/media_file.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvo {

class AudioTrack {
public:
    static constexpr int sampleRate = 48000;
    static constexpr int channels = 2;

    // Opens the encoder ("aac" or "pcm_f32le"; bitRate is used by AAC) and adds its stream to file.
    bool open(MediaFile& file, const char* encoderName, int64_t bitRate, std::string& error);

    bool write(const float* samples, int frames, int64_t position, std::string& error);
    // Encodes what is still held and drains the encoder.
    bool finish(std::string& error);

    const std::string& encoderName() const { return encoderName_; }

private:
    bool encodePending(bool all, std::string& error);
    bool sendFrame(const float* samples, int frames, std::string& error);
    bool drain(std::string& error);
    void append(const float* samples, int frames);

    MediaFile* file_ = nullptr;
    AVStream* stream_ = nullptr;
    AvCodecContextPtr encoder_;
    AvPacketPtr packet_;
    std::string encoderName_;
    std::vector<float> pending_;  // interleaved samples not yet encoded
    int64_t nextPosition_ = 0;    // the position after the last sample taken in
    int64_t encodedPosition_ = 0; // the position of pending_'s first sample
};

} // namespace korvo
