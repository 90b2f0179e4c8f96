#pragma once
// Test clips made with the ffmpeg command. Every picture carries its frame number as a bar code:
// the picture is cut into kCodeBits columns, and column b is white when bit b of the number is
// set, black otherwise, so the number survives any codec, pixel format and conversion. Sound is
// a sine tone.

#include "inputs/video_frame.h"
#include "support/ffmpeg_command.h"

#include <filesystem>
#include <string>
#include <vector>

namespace korvo::test {

constexpr int kCodeBits = 10;

// A lavfi source of numbered pictures in yuv420p.
std::string numberedPictures(int width, int height, double fps, double seconds);

// A lavfi source of a sine tone on every channel of the layout ("mono", "stereo", "5.1").
std::string tone(double frequency, int sampleRate, double seconds, const std::string& layout = "stereo");

struct ClipSpec {
    int width = 320;
    int height = 180;
    double fps = 25;
    double seconds = 4;
    int keyframeInterval = 25;
    bool video = true;
    bool audio = true;
    int sampleRate = 48000;
    std::string layout = "stereo";
    double toneFrequency = 1000;
};

// An H.264 + AAC clip in the container its extension names, made as described; fails the test when
// ffmpeg does.
std::filesystem::path makeClip(const std::filesystem::path& path, const ClipSpec& spec = {});

// The frame number in the picture, or -1 when no number can be read.
int frameNumber(const VideoFrame& frame);

} // namespace korvo::test
