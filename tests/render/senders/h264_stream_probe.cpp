#include "h264_stream_probe.h"

#include "core/paths.h"
#include "support/child_process.h"
#include "support/ffmpeg_command.h"
#include "support/temp_dir.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <iterator>

namespace korvo::test {

H264StreamFacts probeH264Stream(const std::filesystem::path& file)
{
    H264StreamFacts facts;
    TempDir scratch;
    const auto answer = scratch / "probe.json";
    ChildProcess ffprobe({"ffprobe", "-v", "quiet", "-f", "h264", "-show_streams", "-show_frames", "-of", "json", "-o",
                          answer.string(), file.string()});
    if (ffprobe.waitForExit(std::chrono::minutes(1)) != 0)
        return facts;
    const auto probe = nlohmann::json::parse(readFileText(answer).value_or(""), nullptr, false);
    if (probe.is_discarded() || !probe.contains("streams") || probe["streams"].empty())
        return facts;
    const auto& stream = probe["streams"][0];
    facts.readable = true;
    facts.codec = stream.value("codec_name", "");
    facts.profile = stream.value("profile", "");
    facts.width = stream.value("width", 0);
    facts.height = stream.value("height", 0);
    facts.hasBFrames = stream.value("has_b_frames", 0) != 0;
    for (const auto& frame : probe.value("frames", nlohmann::json::array())) {
        const std::string type = frame.value("pict_type", "?");
        if (frame.value("key_frame", 0) != 0)
            facts.keyframes.push_back(static_cast<int>(facts.pictureTypes.size()));
        facts.pictureTypes.push_back(type.empty() ? '?' : type[0]);
    }
    return facts;
}

std::vector<unsigned char> testPatternNv12(int width, int height, int count, const std::filesystem::path& scratch)
{
    const auto raw = scratch / "pattern.nv12";
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    if (!runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25", "-frames:v", std::to_string(count),
                    "-pix_fmt", "nv12", "-f", "rawvideo", raw.string()}))
        return {};
    std::ifstream in(raw, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace korvo::test
