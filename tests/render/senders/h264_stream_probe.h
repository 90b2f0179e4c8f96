#pragma once
// Reads an H.264 elementary stream with ffprobe, independently of the encoder that wrote it: its
// profile and, picture by picture, its type and whether it is a keyframe.

#include <filesystem>
#include <string>
#include <vector>

namespace korvo::test {

struct H264StreamFacts {
    bool readable = false;
    std::string codec;   // "h264"
    std::string profile; // "Main"
    int width = 0;
    int height = 0;
    bool hasBFrames = false;         // the stream header announces reordering
    std::vector<char> pictureTypes;  // 'I', 'P', 'B' in decode order
    std::vector<int> keyframes;      // picture numbers of the keyframes
};

H264StreamFacts probeH264Stream(const std::filesystem::path& file);

// NV12 pictures of ffmpeg's moving test pattern, `count` of them, packed one after another.
std::vector<unsigned char> testPatternNv12(int width, int height, int count, const std::filesystem::path& scratch);

} // namespace korvo::test
