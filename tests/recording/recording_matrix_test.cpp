// Ten seconds of moving 1080p pictures with a 1 kHz tone through every format, at 30 and at
// 60000/1001 frames per second, fragmented and plain: what ffprobe and ffmpeg find in each file.
// Each clip is encoded once, by its own test, and every check reads that one file.

#include "recording/mp4_writer.h"
#include "recording/prores_writer.h"

#include "clip_feeder.h"
#include "media_probe.h"
#include "support/temp_dir.h"
#include "support/tone_analysis.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace korvo {
namespace {

// Sanitizer builds record one clip of each writer, and shorter: the encoders and the muxer are not
// instrumented, so the other formats and the extra length would only run the same Korvo code again
// at many times the cost.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitizerBuild = true;
constexpr int clipSeconds = 2;
#else
constexpr bool sanitizerBuild = false;
constexpr int clipSeconds = 10;
#endif

struct FormatExpectation {
    RecordingFormat format;
    const char* codec;
    const char* profile;
    const char* pixelFormat; // as FFmpeg's decoder presents it
    const char* soundCodec;
};

const FormatExpectation formatExpectations[] = {
    {RecordingFormat::proResProxy, "prores", "Proxy", "yuv422p10le", "pcm_f32le"},
    {RecordingFormat::proResLT, "prores", "LT", "yuv422p10le", "pcm_f32le"},
    {RecordingFormat::proRes422, "prores", "Standard", "yuv422p10le", "pcm_f32le"},
    {RecordingFormat::proResHQ, "prores", "HQ", "yuv422p10le", "pcm_f32le"},
    {RecordingFormat::proRes4444, "prores", "4444", "yuv444p12le", "pcm_f32le"},
    {RecordingFormat::h264, "h264", "High", "yuv420p", "aac"},
    {RecordingFormat::h265, "hevc", "Main", "yuv420p", "aac"},
};

struct ClipCase {
    std::string name;
    FormatExpectation expect;
    int fpsNum;
    int fpsDen;
    bool fragmented;
    friend void PrintTo(const ClipCase& c, std::ostream* out) { *out << c.name; }
};

std::vector<ClipCase> clipCases()
{
    std::vector<ClipCase> cases;
    for (const FormatExpectation& expect : formatExpectations)
        for (const auto& [fpsNum, fpsDen, rateName] : {std::tuple{30, 1, "30"}, std::tuple{60000, 1001, "59_94"}})
            for (const bool fragmented : {true, false}) {
                if (fragmented && isProResFormat(expect.format))
                    continue; // MOV files are never fragmented
                cases.push_back({fmt::format("{}_{}{}", recordingFormatKey(expect.format), rateName,
                                             isProResFormat(expect.format) ? "" : fragmented ? "_fragmented" : "_plain"),
                                 expect, fpsNum, fpsDen, fragmented});
            }
    if (sanitizerBuild)
        std::erase_if(cases, [](const ClipCase& c) { return c.name != "h264_30_fragmented" && c.name != "proResHQ_30"; });
    return cases;
}

double number(const nlohmann::json& stream, const char* key) { return std::stod(stream.value(key, "nan")); }

// Where a stream ends on the file's timeline.
double endOf(const nlohmann::json& stream) { return number(stream, "start_time") + number(stream, "duration"); }

class RecordingMatrix : public testing::TestWithParam<ClipCase> {};

TEST_P(RecordingMatrix, FileHoldsWhatWasRecorded)
{
    const ClipCase& c = GetParam();
    const bool proRes = isProResFormat(c.expect.format);
    test::TempDir folder;
    ChannelWriter::Config config;
    config.path = folder / fmt::format("{}.{}", c.name, recordingFormatExtension(c.expect.format));
    config.format = c.expect.format;
    config.width = 1920;
    config.height = 1080;
    config.fpsNum = c.fpsNum;
    config.fpsDen = c.fpsDen;
    config.fragmentedMp4 = c.fragmented;
    const auto frames = static_cast<int64_t>(std::llround(clipSeconds * static_cast<double>(c.fpsNum) / c.fpsDen));

    // The recording feed hands ProRes BGRA and MP4 NV12.
    auto writer = proRes ? createProResWriter() : createMp4Writer();
    ASSERT_TRUE(writer->open(config)) << writer->lastError();
    EXPECT_EQ(writer->description().find(c.fragmented ? "fragmented MP4" : "MP4") != std::string::npos, !proRes);
    test::ClipFeeder feeder(config, proRes ? PixelFormat::bgra : PixelFormat::nv12);
    for (int64_t n = 0; n < frames; ++n)
        ASSERT_TRUE(feeder.writeFrame(*writer, n)) << writer->lastError();
    ASSERT_TRUE(writer->finish()) << writer->lastError();

    const nlohmann::json probe = test::probeMedia(config.path);
    // One picture of each clip stays in the build folder for a person to look at.
    std::filesystem::create_directories(KORVO_TEST_PICTURES);
    const test::DecodedClip decoded =
        test::decodeClip(config.path, true, std::filesystem::path(KORVO_TEST_PICTURES) / (c.name + ".png"), 45);
    const nlohmann::json* video = test::streamOf(probe, "video");
    const nlohmann::json* sound = test::streamOf(probe, "audio");
    ASSERT_TRUE(video && sound) << probe.dump(2);
    {
        SCOPED_TRACE("codec, profile, pixel format, colour tags");
        EXPECT_EQ(video->value("codec_name", ""), c.expect.codec);
        EXPECT_EQ(video->value("profile", ""), c.expect.profile);
        EXPECT_EQ(video->value("pix_fmt", ""), c.expect.pixelFormat);
        EXPECT_EQ(video->value("width", 0), 1920);
        EXPECT_EQ(video->value("height", 0), 1080);
        EXPECT_EQ(video->value("color_range", ""), "tv");
        EXPECT_EQ(video->value("color_space", ""), "bt709");
        EXPECT_EQ(video->value("color_transfer", ""), "bt709");
        EXPECT_EQ(video->value("color_primaries", ""), "bt709");
        EXPECT_EQ(video->value("avg_frame_rate", ""), fmt::format("{}/{}", c.fpsNum, c.fpsDen));
    }
    {
        SCOPED_TRACE("frame count, and frame n carrying n");
        EXPECT_EQ(video->value("nb_read_packets", ""), std::to_string(frames));
        const std::vector<int64_t>& numbers = decoded.frameNumbers;
        ASSERT_EQ(static_cast<int64_t>(numbers.size()), frames);
        for (int64_t n = 0; n < frames; ++n)
            ASSERT_EQ(numbers[static_cast<size_t>(n)], n) << "frame " << n;
    }
    {
        SCOPED_TRACE("sound: the tone, ending within a frame of the pictures");
        EXPECT_EQ(sound->value("codec_name", ""), c.expect.soundCodec);
        EXPECT_EQ(sound->value("sample_rate", ""), "48000");
        EXPECT_EQ(sound->value("channels", 0), 2);
        const double frameSeconds = static_cast<double>(c.fpsDen) / c.fpsNum;
        EXPECT_NEAR(endOf(*video), static_cast<double>(frames) * frameSeconds, 1e-3);
        EXPECT_NEAR(endOf(*sound), endOf(*video), frameSeconds);
        const std::vector<float> left = test::channelOf(decoded.sound, 2, 0);
        EXPECT_NEAR(test::toneFrequency(left, 48000), test::clipToneHz, 1.0);
        EXPECT_NEAR(test::toneLevel(left, 48000), test::clipToneAmplitude / std::sqrt(2.0), 0.02);
    }
    EXPECT_FALSE(HasFailure()) << probe.dump(2);
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, RecordingMatrix, testing::ValuesIn(clipCases()),
                         [](const auto& caseInfo) { return caseInfo.param.name; });

} // namespace
} // namespace korvo
