#pragma once
// Looks at written files with the ffmpeg and ffprobe commands, independently of the code that
// wrote them.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korvo::test {

// Runs a program (no shell) and returns what it wrote to standard output; exitCode gets its
// exit status (-1 when it did not exit normally). Standard error is discarded.
std::string runProgram(const std::vector<std::string>& arguments, int* exitCode = nullptr);

// ffprobe's streams and format of a file, as JSON; packets are counted ("nb_read_packets").
nlohmann::json probeMedia(const std::filesystem::path& file);

// The first stream of a kind ("video", "audio") in probeMedia's answer; null when none.
const nlohmann::json* streamOf(const nlohmann::json& probe, const std::string& kind);

// The bar-coded frame number of every decoded picture, in order (see paintBarcodeFrame).
std::vector<int64_t> decodeFrameNumbers(const std::filesystem::path& file);

// The sound from time 0 on, decoded as 48 kHz interleaved stereo float.
std::vector<float> decodeSound(const std::filesystem::path& file);

} // namespace korvo::test
