#include "media_clips.h"

#include "inputs/io/frame_to_bgra.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace korvo::test {

std::string numberedPictures(int width, int height, double fps, double seconds)
{
    // The code is drawn small, where the per-pixel expression is cheap, and scaled up.
    std::ostringstream graph;
    graph << "color=c=black:s=160x90:r=" << fps << ":d=" << seconds
          << ",format=yuv420p,geq=lum='if(bitand(N\\,pow(2\\,floor(X*" << kCodeBits
          << "/W)))\\,235\\,16)':cb=128:cr=128,scale=" << width << ":" << height << ":flags=neighbor";
    return graph.str();
}

std::string tone(double frequency, int sampleRate, double seconds, const std::string& layout)
{
    std::ostringstream graph;
    graph << "sine=frequency=" << frequency << ":sample_rate=" << sampleRate << ":duration=" << seconds
          << ",aformat=channel_layouts=" << layout;
    return graph.str();
}

std::filesystem::path makeClip(const std::filesystem::path& path, const ClipSpec& spec)
{
    std::vector<std::string> arguments;
    if (spec.video)
        arguments.insert(arguments.end(),
                         {"-f", "lavfi", "-i", numberedPictures(spec.width, spec.height, spec.fps, spec.seconds)});
    if (spec.audio)
        arguments.insert(arguments.end(), {"-f", "lavfi", "-i",
                                           tone(spec.toneFrequency, spec.sampleRate, spec.seconds, spec.layout)});
    if (spec.video)
        arguments.insert(arguments.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "12", "-g",
                                           std::to_string(spec.keyframeInterval), "-pix_fmt", "yuv420p"});
    if (spec.audio)
        arguments.insert(arguments.end(), {"-c:a", "aac", "-b:a", "192k"});
    arguments.push_back(path.string());
    std::string error;
    EXPECT_TRUE(runFfmpeg(arguments, &error)) << error;
    return path;
}

int frameNumber(const VideoFrame& frame)
{
    io::BgraImage picture;
    if (!io::cpuFrameToBgra(frame, picture))
        return -1;
    const int row = picture.height / 2;
    int number = 0;
    for (int bit = 0; bit < kCodeBits; ++bit) {
        const int x = (2 * bit + 1) * picture.width / (2 * kCodeBits);
        const uint8_t green = picture.pixels[(static_cast<size_t>(row) * picture.width + x) * 4 + 1];
        if (green > 96 && green < 160)
            return -1;
        if (green >= 160)
            number |= 1 << bit;
    }
    return number;
}

} // namespace korvo::test
