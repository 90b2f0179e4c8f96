// The NDI HX encoder: the settings follow the picture size and rate, the Annex-B splitter sorts
// units the way the HX packet needs them, and what libx264 makes reads back with ffprobe as
// H.264 Main with two-second GOPs, no B-frames, parameter sets before every keyframe and an IDR
// wherever one is asked for.

#include "render/senders/h264_encoder.h"

#include "h264_stream_probe.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace korvo::test {
namespace {

struct SettingsCase {
    const char* name;
    int width, height, num, den;
    int wantWidth, wantHeight, wantDen;
    int64_t wantBitRate;
    int wantGop;
};

class H264SettingsTest : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(H264SettingsTest, FollowTheSizeAndRate)
{
    const SettingsCase& c = GetParam();
    const H264Settings s = h264SettingsFor(c.width, c.height, c.num, c.den);
    EXPECT_EQ(s.width, c.wantWidth);
    EXPECT_EQ(s.height, c.wantHeight);
    EXPECT_EQ(s.fpsNum, c.num);
    EXPECT_EQ(s.fpsDen, c.wantDen);
    EXPECT_EQ(s.bitRate, c.wantBitRate);
    EXPECT_EQ(s.gopFrames, c.wantGop);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, H264SettingsTest,
    ::testing::Values(SettingsCase{"OddHdAtNtsc", 1921, 1081, 30000, 1001, 1920, 1080, 1001, 11'000'000, 59},
                      SettingsCase{"SmallGetsTheFloor", 640, 360, 25, 1, 640, 360, 1, 2'000'000, 50},
                      SettingsCase{"UhdAtFifty", 3840, 2160, 50, 1, 3840, 2160, 1, 44'000'000, 100},
                      SettingsCase{"DenominatorZeroIsOne", 1280, 720, 30, 0, 1280, 720, 1, 4'888'888, 60},
                      SettingsCase{"GopAtLeastOne", 640, 360, 1, 2, 640, 360, 2, 2'000'000, 1}),
    [](const ::testing::TestParamInfo<SettingsCase>& tested) { return tested.param.name; });

std::vector<uint8_t> bytes(std::initializer_list<int> values)
{
    std::vector<uint8_t> out;
    for (int v : values)
        out.push_back(static_cast<uint8_t>(v));
    return out;
}

struct SplitCase {
    const char* name;
    std::vector<uint8_t> input;
    std::vector<uint8_t> data;
    std::vector<uint8_t> extra;
    bool keyframe;
};

class AnnexBSplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(AnnexBSplitTest, SortsTheUnits)
{
    const SplitCase& c = GetParam();
    H264Output out;
    splitAnnexB(c.input.data(), c.input.size(), out);
    EXPECT_EQ(out.data, c.data);
    EXPECT_EQ(out.extra, c.extra);
    EXPECT_EQ(out.keyframe, c.keyframe);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, AnnexBSplitTest,
    ::testing::Values(
        SplitCase{"DelimiterDroppedParameterSetsApart",
                  bytes({0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x67, 0x4D, 0x40, 0, 0, 0, 1, 0x68, 0xEE, 0, 0, 1, 0x65,
                         0x88, 0x84}),
                  bytes({0, 0, 0, 1, 0x65, 0x88, 0x84}), bytes({0, 0, 0, 1, 0x67, 0x4D, 0x40, 0, 0, 0, 1, 0x68, 0xEE}),
                  true},
        SplitCase{"ZerosBeforeAStartCodeBelongToNoUnit",
                  bytes({0, 0, 1, 0x41, 0x9A, 0, 0, 0, 0, 0, 1, 0x41, 0x9B, 0x00}),
                  bytes({0, 0, 0, 1, 0x41, 0x9A, 0, 0, 0, 1, 0x41, 0x9B, 0x00}), {}, false},
        SplitCase{"BytesBeforeTheFirstStartCodeIgnored", bytes({0x12, 0x34, 0, 0, 1, 0x41, 0x01}),
                  bytes({0, 0, 0, 1, 0x41, 0x01}), {}, false},
        SplitCase{"EmptyUnitsSkipped", bytes({0, 0, 1, 0, 0, 1, 0x41, 0x02}), bytes({0, 0, 0, 1, 0x41, 0x02}), {},
                  false},
        SplitCase{"NoStartCodeNoUnits", bytes({0x65, 0x88}), {}, {}, false}),
    [](const ::testing::TestParamInfo<SplitCase>& tested) { return tested.param.name; });

TEST(H264EncoderTest, LibX264IsAvailable)
{
    EXPECT_TRUE(H264Encoder::available());
}

TEST(H264EncoderTest, OpenRefusesAnEmptyPicture)
{
    H264Encoder encoder;
    EXPECT_FALSE(encoder.open(1, 1, 25, 1));
    EXPECT_FALSE(encoder.isOpen());
    H264Output out;
    const uint8_t pixel = 0;
    EXPECT_FALSE(encoder.encode(&pixel, 2, &pixel, 2, 0, true, out));
}

// 125 pictures at 25 fps, a keyframe asked for at picture 70: every picture comes out at once
// with its own time, keyframes carry their parameter sets, and ffprobe reads Main, no B-frames,
// IDRs at 0, 50, 70 and two seconds after the requested one.
TEST(H264EncoderTest, StreamIsMainWithTwoSecondGopsAndRequestedKeyframes)
{
    constexpr int width = 320, height = 180, count = 125;
    TempDir scratch;
    const auto pattern = testPatternNv12(width, height, count, scratch.path());
    ASSERT_EQ(pattern.size(), static_cast<size_t>(width * height * 3 / 2 * count));

    H264Encoder encoder;
    ASSERT_TRUE(encoder.open(width + 1, height + 1, 25, 1));
    EXPECT_EQ(encoder.settings().width, width);
    const auto file = scratch / "stream.h264";
    std::ofstream stream(file, std::ios::binary);
    std::vector<int> keyframes;
    for (int i = 0; i < count; ++i) {
        // The caller's rows are wider than the picture: only `width` bytes of each are read.
        std::vector<uint8_t> padded(static_cast<size_t>((width + 64) * height * 3 / 2), 0xEE);
        const uint8_t* picture = pattern.data() + static_cast<size_t>(i) * width * height * 3 / 2;
        for (int row = 0; row < height * 3 / 2; ++row)
            std::copy_n(picture + row * width, width, padded.data() + row * (width + 64));
        const int64_t time = int64_t{i} * 400'000;
        H264Output out;
        ASSERT_TRUE(encoder.encode(padded.data(), width + 64, padded.data() + (width + 64) * height, width + 64, time,
                                   i == 70, out));
        ASSERT_FALSE(out.data.empty()) << "picture " << i << " did not come out at once";
        EXPECT_EQ(out.time, time);
        EXPECT_EQ(out.extra.empty(), !out.keyframe) << "picture " << i;
        if (out.keyframe)
            keyframes.push_back(i);
        stream.write(reinterpret_cast<const char*>(out.extra.data()), static_cast<std::streamsize>(out.extra.size()));
        stream.write(reinterpret_cast<const char*>(out.data.data()), static_cast<std::streamsize>(out.data.size()));
    }
    stream.close();
    EXPECT_EQ(keyframes, (std::vector<int>{0, 50, 70, 120}));

    const H264StreamFacts facts = probeH264Stream(file);
    ASSERT_TRUE(facts.readable);
    EXPECT_EQ(facts.codec, "h264");
    EXPECT_EQ(facts.profile, "Main");
    EXPECT_EQ(facts.width, width);
    EXPECT_EQ(facts.height, height);
    EXPECT_FALSE(facts.hasBFrames);
    EXPECT_EQ(facts.pictureTypes.size(), static_cast<size_t>(count));
    EXPECT_EQ(std::count(facts.pictureTypes.begin(), facts.pictureTypes.end(), 'B'), 0);
    EXPECT_EQ(facts.keyframes, keyframes);
}

} // namespace
} // namespace korvo::test
