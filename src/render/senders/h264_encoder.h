#pragma once
// NV12 pictures to H.264 access units for the NDI HX path, with libx264 through libavcodec:
// Main profile, tuned for zero latency (one picture in, its access unit out), no B-frames,
// constant bit rate, a keyframe every two seconds and the parameter sets repeated before each.
//
// Threads: one owner (the NDI sender's HX thread) calls open, encode and close; available may be
// called from any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvo {

// What an encoder is configured with for a picture size and frame rate.
struct H264Settings {
    int width = 0; // even
    int height = 0;
    int fpsNum = 25;
    int fpsDen = 1; // at least 1
    int64_t bitRate = 0;
    int gopFrames = 0; // two seconds of pictures, at least 1
};

// 11 Mbit/s at 1920 x 1080, scaled by the pixel count, at least 2 Mbit/s; the size's lowest bits
// cleared.
H264Settings h264SettingsFor(int width, int height, int fpsNum, int fpsDen);

// One encoded picture.
struct H264Output {
    std::vector<uint8_t> data;  // the picture's NAL units, each after 00 00 00 01
    std::vector<uint8_t> extra; // its sequence and picture parameter sets, each after 00 00 00 01
    bool keyframe = false;      // an IDR slice is among the units
    int64_t time = 0;           // the picture's time, 100 ns units
};

// Splits an Annex-B byte stream into `out`: parameter sets (types 7, 8) to extra, access-unit
// delimiters (type 9) dropped, everything else to data; zero bytes before a start code belong to
// no unit. Appends; keyframe is set when a type 5 unit is found.
void splitAnnexB(const uint8_t* bytes, size_t length, H264Output& out);

class H264Encoder {
public:
    H264Encoder();
    ~H264Encoder();
    H264Encoder(const H264Encoder&) = delete;
    H264Encoder& operator=(const H264Encoder&) = delete;

    // Whether this FFmpeg has libx264; worked out once per process.
    static bool available();

    // Closes what is open and opens the encoder for the size (lowest bits cleared) and rate.
    // False, logged, when it cannot be opened.
    bool open(int width, int height, int fpsNum, int fpsDen);
    void close();
    bool isOpen() const;
    const H264Settings& settings() const { return settings_; }

    // Encodes one picture: `height` luma rows and height / 2 interleaved chroma rows, `width` bytes
    // each. The caller may reuse its pixels when the call returns. A keyframe wish makes the
    // picture an IDR. True with an empty output while the encoder still fills its pipeline.
    bool encode(const uint8_t* luma, int lumaStride, const uint8_t* chroma, int chromaStride, int64_t time,
                bool keyframe, H264Output& out);

private:
    struct Codec;
    std::unique_ptr<Codec> codec_;
    H264Settings settings_;
};

} // namespace korvo
