#pragma once
// Decodes the JPEG pictures of a capture device with FFmpeg into frames: 4:2:0 ones shown in the
// decoder's own planes, others in pooled memory (PictureConverter). One thread at a
// time (the capture thread).

#include "inputs/media/ffmpeg_picture.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace korvo {

class MjpegDecoder {
public:
    MjpegDecoder() = default;
    ~MjpegDecoder();
    MjpegDecoder(const MjpegDecoder&) = delete;
    MjpegDecoder& operator=(const MjpegDecoder&) = delete;

    // False, with the reason, when FFmpeg has no JPEG decoder.
    bool open(std::string& error);
    // The picture, with its size, format, matrix and range filled; null for a broken picture.
    std::shared_ptr<VideoFrame> decode(const uint8_t* data, size_t bytes, io::CpuBufferPool& pool);

private:
    AVCodecContext* codec_ = nullptr;
    AVFrame* picture_ = nullptr;
    AVPacket* packet_ = nullptr;
    media::PictureConverter converter_;
    std::vector<uint8_t> input_;
};

} // namespace korvo
