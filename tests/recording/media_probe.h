#pragma once
// Looks at written files with the ffmpeg and ffprobe commands, independently of the code that
// wrote them.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korvo::test {

// ffprobe's streams and format of a file, as JSON; packets are counted ("nb_read_packets"). When
// ffprobe fails, an object whose "error" holds what it said.
nlohmann::json probeMedia(const std::filesystem::path& file);

// The first stream of a kind ("video", "audio") in probeMedia's answer; null when none.
const nlohmann::json* streamOf(const nlohmann::json& probe, const std::string& kind);

struct DecodedClip {
    std::vector<int64_t> frameNumbers; // the bar code of every picture, in order (see BarcodePainter)
    std::vector<float> sound;          // from time 0 on, 48 kHz interleaved stereo float
};

// Decodes the files in one run of ffmpeg (it starts slowly); the sound only when withSound.
std::vector<DecodedClip> decodeClips(const std::vector<std::filesystem::path>& files, bool withSound);
// As decodeClips for one file; with a picture file, its frame `pictureFrame` is kept there as a PNG.
DecodedClip decodeClip(const std::filesystem::path& file, bool withSound, const std::filesystem::path& picture = {},
                       int pictureFrame = 0);

} // namespace korvo::test
