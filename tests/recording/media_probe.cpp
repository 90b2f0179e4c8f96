#include "media_probe.h"

#include "test_pictures.h"

#include "core/paths.h"
#include "support/child_process.h"
#include "support/ffmpeg_command.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

namespace korvo::test {
namespace {

constexpr int stripWidth = 256;
constexpr int stripHeight = 8;

} // namespace

nlohmann::json probeMedia(const std::filesystem::path& file)
{
    TempDir scratch;
    const auto answer = scratch / "probe.json";
    ChildProcess::Options options;
    options.outputFile = scratch / "errors.txt";
    ChildProcess ffprobe({"ffprobe", "-v", "error", "-count_packets", "-show_streams", "-show_format", "-of", "json",
                          "-o", answer.string(), file.string()},
                         options);
    const std::optional<int> code = ffprobe.waitForExit(std::chrono::minutes(1));
    if (code != 0) {
        // What ffprobe said, and the file's size, for the failure message.
        std::error_code noSize;
        const auto size = std::filesystem::file_size(file, noSize);
        return {{"error", "ffprobe " + (code ? "exited with " + std::to_string(*code) : std::string("did not end")) +
                              " on " + std::to_string(noSize ? 0 : size) + " bytes: " + ffprobe.output()}};
    }
    return nlohmann::json::parse(readFileText(answer).value_or(""), nullptr, false);
}

const nlohmann::json* streamOf(const nlohmann::json& probe, const std::string& kind)
{
    if (!probe.contains("streams"))
        return nullptr;
    for (const auto& stream : probe["streams"])
        if (stream.value("codec_type", "") == kind)
            return &stream;
    return nullptr;
}

namespace {

std::vector<DecodedClip> decodeWithFfmpeg(const std::vector<std::filesystem::path>& files, bool withSound,
                                          const std::filesystem::path& picture, int pictureFrame)
{
    TempDir outputs;
    // The file's own times (AAC's priming lies before 0 and is cut), and only the bar strip of
    // each picture, shrunk.
    std::vector<std::string> arguments{"-copyts"};
    for (const auto& file : files)
        arguments.insert(arguments.end(), {"-i", file.string()});
    const std::string strip = "crop=iw:ih/8:0:0,scale=" + std::to_string(stripWidth) + ":" + std::to_string(stripHeight);
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string input = std::to_string(i);
        arguments.insert(arguments.end(), {"-map", input + ":v:0", "-vf", strip, "-fps_mode", "passthrough", "-pix_fmt",
                                           "gray", "-f", "rawvideo", (outputs / ("video" + input)).string()});
        if (withSound)
            arguments.insert(arguments.end(), {"-map", input + ":a:0", "-af", "atrim=start=0", "-ac", "2", "-ar", "48000",
                                               "-f", "f32le", (outputs / ("sound" + input)).string()});
    }
    if (!picture.empty())
        arguments.insert(arguments.end(), {"-map", "0:v:0", "-vf", "select=eq(n\\," + std::to_string(pictureFrame) + ")",
                                           "-frames:v", "1", "-update", "1", picture.string()});
    std::string error;
    if (!runFfmpeg(arguments, &error))
        ADD_FAILURE() << "ffmpeg could not decode the clips: " << error;

    std::vector<DecodedClip> clips(files.size());
    const size_t frameBytes = static_cast<size_t>(stripWidth) * stripHeight;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string gray = readFileText(outputs / ("video" + std::to_string(i))).value_or("");
        for (size_t at = 0; at + frameBytes <= gray.size(); at += frameBytes)
            clips[i].frameNumbers.push_back(
                readBarcode(reinterpret_cast<const uint8_t*>(gray.data() + at), stripWidth, stripHeight));
        if (!withSound)
            continue;
        const std::string bytes = readFileText(outputs / ("sound" + std::to_string(i))).value_or("");
        clips[i].sound.resize(bytes.size() / sizeof(float));
        std::memcpy(clips[i].sound.data(), bytes.data(), clips[i].sound.size() * sizeof(float));
    }
    return clips;
}

} // namespace

std::vector<DecodedClip> decodeClips(const std::vector<std::filesystem::path>& files, bool withSound)
{
    return decodeWithFfmpeg(files, withSound, {}, 0);
}

DecodedClip decodeClip(const std::filesystem::path& file, bool withSound, const std::filesystem::path& picture,
                       int pictureFrame)
{
    return decodeWithFfmpeg({file}, withSound, picture, pictureFrame).front();
}

} // namespace korvo::test
