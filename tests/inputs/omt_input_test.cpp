#include "inputs/omt/omt_input.h"
#include "inputs/omt/omt_runtime.h"
#include "network_sources.h"
#include "support/poll_until.h"
#include "support/stderr_capture.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <ostream>

namespace korvo::test {
namespace {

class OmtInputTest : public NetworkSourceTest {
protected:
    void SetUp() override
    {
        NetworkSourceTest::SetUp();
        setSources(omt, {address});
    }

    std::shared_ptr<OmtInput> startedInput() { return test::startedInput<OmtInput>(omt, address); }

    void send(TestPicture& picture, int32_t colorSpace = 709, int32_t flags = 0)
    {
        picture.video.colorSpace = colorSpace;
        picture.video.flags = flags;
        omt.sendVideo(address.c_str(), &picture.video);
    }

    const StandinControl& omt = omtStandin();
    const std::string address = "STAGE-PC (Slides)";
};

struct OmtPictureCase {
    std::string name;
    int32_t codec;
    int width;
    int height;
    int stride;
    int32_t colorSpace;
    int32_t flags;
    PixelFormat format;
    ColorMatrix matrix;
    bool hasAlpha;
    bool premultiplied;
};

void PrintTo(const OmtPictureCase& c, std::ostream* out)
{
    *out << c.name;
}

class OmtPictures : public OmtInputTest, public testing::WithParamInterface<OmtPictureCase> {};

TEST_P(OmtPictures, AreCopiedWithTightRows)
{
    const OmtPictureCase& c = GetParam();
    auto input = startedInput();
    const int rowBytes = c.format == PixelFormat::uyvy ? (c.width + 1) / 2 * 4 : c.width * 4;
    TestPicture picture = makePicture(static_cast<uint32_t>(c.codec), c.width, c.height, c.stride, rowBytes);
    send(picture, c.colorSpace, c.flags);

    const auto frame = frameNumber(*input, 1);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->format, c.format);
    EXPECT_EQ(frame->matrix, c.matrix);
    EXPECT_EQ(frame->hasAlpha, c.hasAlpha);
    EXPECT_EQ(frame->premultiplied, c.premultiplied);
    EXPECT_FALSE(frame->fullRange);
    EXPECT_EQ(frame->planes[0].stride, rowBytes);
    EXPECT_NE(frame->planes[0].data, picture.bytes.data());
    EXPECT_TRUE(holdsPicture(*frame, picture));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OmtPictures,
    testing::Values(
        OmtPictureCase{"uyvy_stride_0", omt::kCodecUyvy, 64, 36, 0, 709, 0, PixelFormat::uyvy, ColorMatrix::bt709, false,
                    false},
        OmtPictureCase{"uyvy_padded_stride_copied_row_by_row", omt::kCodecUyvy, 64, 36, 160, 601, 0, PixelFormat::uyvy,
                    ColorMatrix::bt601, false, false},
        OmtPictureCase{"says_709_at_576_lines", omt::kCodecUyvy, 720, 576, 0, 709, 0, PixelFormat::uyvy,
                    ColorMatrix::bt709, false, false},
        OmtPictureCase{"says_neither_at_576_lines", omt::kCodecUyvy, 720, 576, 0, 0, 0, PixelFormat::uyvy,
                    ColorMatrix::bt601, false, false},
        OmtPictureCase{"says_neither_at_720_lines", omt::kCodecUyvy, 16, 720, 0, 2020, 0, PixelFormat::uyvy,
                    ColorMatrix::bt709, false, false},
        OmtPictureCase{"says_601_at_1080_lines", omt::kCodecBgra, 8, 1080, 0, 601, 0, PixelFormat::bgra,
                    ColorMatrix::bt601, false, false},
        OmtPictureCase{"bgra_with_alpha_and_premultiplied", omt::kCodecBgra, 32, 8, 0, 0, omt::kFlagAlpha | omt::kFlagPremultiplied,
                    PixelFormat::bgra, ColorMatrix::bt601, true, true},
        OmtPictureCase{"bgra_padded_with_alpha", omt::kCodecBgra, 30, 8, 128, 0, omt::kFlagAlpha, PixelFormat::bgra,
                    ColorMatrix::bt601, true, false},
        OmtPictureCase{"uyvy_never_has_alpha", omt::kCodecUyvy, 8, 8, 0, 0, omt::kFlagAlpha, PixelFormat::uyvy,
                    ColorMatrix::bt601, false, false}),
    [](const auto& testCase) { return testCase.param.name; });

TEST_F(OmtInputTest, KeepsItsCopyAfterTheLibraryReusesItsFrame)
{
    auto input = startedInput();
    TestPicture first = makePicture(static_cast<uint32_t>(omt::kCodecBgra), 16, 4, 0, 64);
    TestPicture second = makePicture(static_cast<uint32_t>(omt::kCodecUyvy), 16, 4, 0, 32);
    send(first);
    const auto held = frameNumber(*input, 1);
    ASSERT_NE(held, nullptr);
    send(second);
    // The library has freed the first frame's memory by the time it hands out the second.
    ASSERT_NE(frameNumber(*input, 2), nullptr);
    EXPECT_TRUE(holdsPicture(*held, first));

    input->stop();
    EXPECT_EQ(input->latestFrame(), nullptr);
    EXPECT_TRUE(holdsPicture(*held, first));
    EXPECT_EQ(omt.receivers(address.c_str()), 0);

    // Started again, it goes on counting: its next picture is news to the renderer.
    input->start();
    ASSERT_TRUE(pollUntil([&] { return omt.receivers(address.c_str()) == 1; }));
    send(first);
    EXPECT_NE(frameNumber(*input, 3), nullptr);
}

TEST_F(OmtInputTest, FeedsTheFirstTwoOfThreeChannelsAtTheirPitch)
{
    auto input = startedInput();
    AudioChannel& channel = *input->audioChannel();
    channel.setGain(1.0f);
    const TestSound sound = makeSound(32000, 8000, {400, 600, 3000});
    omt.sendAudio(address.c_str(), &sound.audio);
    ASSERT_TRUE(pollUntil([&] { return channel.backlog() >= 11500; }));

    const Pitches pitches = renderedPitches(channel);
    EXPECT_NEAR(pitches.left, 400, 2.0);
    EXPECT_NEAR(pitches.right, 600, 2.0);
}

TEST_F(OmtInputTest, ReplaysTheTallyWhenTheSourceCanBeOpenedPreviewFirst)
{
    setSources(omt, {});
    auto input = std::make_shared<OmtInput>(address);
    input->setTally(true, false);
    input->start();
    setSources(omt, {address});
    ASSERT_TRUE(pollUntil([&] { return omt.receivers(address.c_str()) == 1; }));
    bool program = false;
    bool preview = true;
    ASSERT_TRUE(pollUntil([&] { return omt.lastTally(address.c_str(), &program, &preview); }));
    EXPECT_TRUE(program);
    EXPECT_FALSE(preview);

    input->setTally(false, true);
    ASSERT_TRUE(omt.lastTally(address.c_str(), &program, &preview));
    EXPECT_FALSE(program);
    EXPECT_TRUE(preview);
}

TEST_F(OmtInputTest, OpensTheSourceWhenItAppearsAndReceivesAgainWhenItReturns)
{
    StderrCapture log;
    setSources(omt, {});
    omt.failReceiverCreation(1);
    auto input = std::make_shared<OmtInput>(address);
    input->start();
    setSources(omt, {address});
    ASSERT_TRUE(pollUntil([&] { return omt.receivers(address.c_str()) == 1; }, std::chrono::seconds(5)));
    TestPicture picture = makePicture(static_cast<uint32_t>(omt::kCodecBgra), 4, 4, 0, 16);
    send(picture);
    ASSERT_NE(frameNumber(*input, 1), nullptr);

    setSources(omt, {});
    send(picture);
    setSources(omt, {address});
    send(picture);
    ASSERT_NE(frameNumber(*input, 2), nullptr);
    EXPECT_EQ(log.count("Receiving 'STAGE-PC (Slides)'"), 1);
    // Failed attempts are silent.
    EXPECT_EQ(log.count("STAGE-PC (Slides)"), 1);
}

TEST_F(OmtInputTest, DropsMalformedAndUnexpectedFramesAndGoesOn)
{
    StderrCapture log;
    auto input = startedInput();
    TestPicture nv12 = makePicture(static_cast<uint32_t>(omt::kCodecNv12), 8, 8, 0, 8);
    for (int i = 0; i < 3; ++i)
        send(nv12);
    // Rows that end past the data the library holds.
    TestPicture shortData = makePicture(static_cast<uint32_t>(omt::kCodecUyvy), 16, 16, 0, 32);
    shortData.video.bytes -= 1;
    send(shortData);
    TestPicture shortStride = makePicture(static_cast<uint32_t>(omt::kCodecBgra), 16, 4, 32, 32);
    send(shortStride);
    // Three planes said, two in the data.
    TestSound sound = makeSound(48000, 64, {440, 440, 440});
    sound.audio.bytes = 2 * 64 * sizeof(float);
    omt.sendAudio(address.c_str(), &sound.audio);
    TestPicture good = makePicture(static_cast<uint32_t>(omt::kCodecUyvy), 16, 16, 0, 32);
    send(good);

    const auto frame = frameNumber(*input, 1);
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(holdsPicture(*frame, good));
    EXPECT_EQ(input->droppedFrames(), 6u);
    EXPECT_EQ(input->audioChannel()->backlog(), 0);
    EXPECT_EQ(log.count("'STAGE-PC (Slides)': unexpected codec 0x3231564E, dropped"), 1);
    EXPECT_EQ(log.count("'STAGE-PC (Slides)': malformed video frame, dropped"), 1);
    // A malformed sound block after a malformed picture is a fault of its own, noted once too.
    EXPECT_EQ(log.count("'STAGE-PC (Slides)': malformed audio frame, dropped"), 1);
    EXPECT_EQ(log.count("malformed"), 2);
}

TEST_F(OmtInputTest, ReceivesOnAThreadNamedForTheSource)
{
    auto input = startedInput();
    EXPECT_EQ(input->name, "Slides");
    const SourceDescriptor descriptor = input->descriptor();
    EXPECT_EQ(descriptor.kind, InputKind::omt);
    EXPECT_EQ(descriptor.omtAddress, address);
    const auto names = threadNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "omt:Slides"), names.end());
    EXPECT_EQ(schedulingPolicyOf("omt:Slides"), SCHED_OTHER);
}

} // namespace
} // namespace korvo::test
