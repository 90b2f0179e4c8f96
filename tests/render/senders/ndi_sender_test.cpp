// The NDI sender over the stand-in Advanced runtime: full-bandwidth pictures leave straight from
// the mapped slot and stay held until the next send, sound goes out in planar blocks, and the HX
// path encodes the newest picture on its own thread into packets that read back as H.264 Main
// with two-second GOPs, falling back to full bandwidth when the encoder cannot start.

#include "render/senders/ndi_sender.h"

#include "h264_stream_probe.h"
#include "render/output_probe.h"
#include "render/senders/ndi_hx_packet.h"
#include "sender_fixture.h"
#include "support/poll_until.h"
#include "support/temp_dir.h"

#include <numeric>

namespace korvo::test {
namespace {

std::vector<uint8_t> patternBytes(size_t count, int seed)
{
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>((i * 7 + static_cast<size_t>(seed) * 31) & 0xFF);
    return bytes;
}

class NdiSenderTest : public SenderTest {
protected:
    const StandinControl& net = ndiAdvancedStandin();
    OutputProbe probe;

    void SetUp() override
    {
        SenderTest::SetUp();
        ProbeReport opening;
        probe.roll(1, 0, opening);
    }
};

struct PictureCase {
    const char* name;
    ReadbackFormat format;
    uint32_t fourCc;
    int width, height, rowBytes;
};

class NdiFullBandwidthTest : public NdiSenderTest, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(NdiFullBandwidthTest, PictureLeavesAsItWasReadBack)
{
    const PictureCase& c = GetParam();
    NdiSender sender("Korvo Output 1", &probe);
    ASSERT_TRUE(sender.valid());
    const auto bytes = patternBytes(pictureBytes(c.format, c.width, c.height), 1);
    sender.sendVideo(slots->make(c.format, c.width, c.height, bytes), 30000, 1001);

    const auto sent = sentRecords(net, "Korvo Output 1");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, StandinSent::video);
    EXPECT_EQ(sent[0].fourCc, c.fourCc);
    EXPECT_EQ(sent[0].width, c.width);
    EXPECT_EQ(sent[0].height, c.height);
    EXPECT_EQ(sent[0].stride, c.rowBytes);
    EXPECT_EQ(sent[0].frameRateN, 30000);
    EXPECT_EQ(sent[0].frameRateD, 1001);
    EXPECT_FLOAT_EQ(sent[0].aspectRatio, static_cast<float>(c.width) / static_cast<float>(c.height));
    EXPECT_EQ(sent[0].timecode, ndi::kTimecodeSynthesize);
    EXPECT_EQ(sentPayload(net, 0), bytes);
    ProbeReport report;
    probe.roll(2'000'000'000'000, 0, report);
    EXPECT_EQ(report.samples, 1);
}

INSTANTIATE_TEST_SUITE_P(Formats, NdiFullBandwidthTest,
                         ::testing::Values(PictureCase{"Uyvy", ReadbackFormat::uyvy, ndi::kFourCcUyvy, 64, 36, 128},
                                           PictureCase{"Bgra", ReadbackFormat::bgra, ndi::kFourCcBgra, 64, 36, 256}),
                         [](const ::testing::TestParamInfo<PictureCase>& tested) { return tested.param.name; });

// The runtime reads the first picture until the second send returns; the last one until the
// sender goes, which sends an empty frame first. The stand-in sums each picture when it arrives
// and again at the next call, so a slot reused too early shows as a misuse.
TEST_F(NdiSenderTest, SlotStaysHeldUntilTheNextSendReturns)
{
    auto sender = std::make_unique<NdiSender>("Korvo Output 2", &probe);
    const size_t size = pictureBytes(ReadbackFormat::uyvy, 32, 18);
    sender->sendVideo(slots->make(ReadbackFormat::uyvy, 32, 18, patternBytes(size, 1)), 25, 1);
    EXPECT_TRUE(slots->anyBusy());
    for (int i = 2; i < 10; ++i)
        sender->sendVideo(slots->make(ReadbackFormat::uyvy, 32, 18, patternBytes(size, i)), 25, 1);
    EXPECT_TRUE(slots->anyBusy());
    sender.reset();
    EXPECT_FALSE(slots->anyBusy());
    EXPECT_EQ(sentRecords(net, "Korvo Output 2").size(), 9u);
    EXPECT_EQ(net.misuses(), 0);
}

TEST_F(NdiSenderTest, SoundGoesOutAsPlanarBlocks)
{
    NdiSender sender("Korvo Output 3", &probe);
    std::vector<float> block(1920 * 2);
    std::iota(block.begin(), block.end(), 0.0f);
    sender.sendAudio(block.data(), 1920, 2, 48000);
    sender.sendAudio(block.data(), 0, 2, 48000);

    const auto sent = sentRecords(net, "Korvo Output 3");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, StandinSent::audio);
    EXPECT_EQ(sent[0].sampleRate, 48000);
    EXPECT_EQ(sent[0].channels, 2);
    EXPECT_EQ(sent[0].samples, 1920);
    EXPECT_EQ(sent[0].channelStride, 1920 * 4);
    EXPECT_EQ(sent[0].timecode, ndi::kTimecodeSynthesize);
    const auto payload = sentPayload(net, 0);
    ASSERT_EQ(payload.size(), block.size() * 4);
    EXPECT_EQ(std::memcmp(payload.data(), block.data(), payload.size()), 0);
}

TEST_F(NdiSenderTest, HxIsOfferedWithTheAdvancedRuntime)
{
    EXPECT_TRUE(NdiSender::hxAvailable());
}

// Posts the pictures one at a time, each once the previous one reached the runtime, and returns
// the compressed records of that sender.
std::vector<StandinSent> postPaced(NdiSender& sender, SlotMaker& slots, const StandinControl& net,
                                   const std::vector<uint8_t>& pattern, int width, int height, int count, int first = 0)
{
    const size_t size = pictureBytes(ReadbackFormat::nv12, width, height);
    const size_t already = sentRecords(net, sender.name()).size();
    for (int i = 0; i < count; ++i) {
        const auto begin = pattern.begin() + static_cast<ptrdiff_t>((static_cast<size_t>(first + i) * size) % pattern.size());
        sender.postHxFrame(slots.make(ReadbackFormat::nv12, width, height, {begin, begin + static_cast<ptrdiff_t>(size)}),
                           25, 1);
        EXPECT_TRUE(pollUntil([&] { return sentRecords(net, sender.name()).size() == already + i + 1; }))
            << "picture " << i;
    }
    return sentRecords(net, sender.name());
}

// 110 pictures at 25 fps: every packet has a well-formed header, keyframes every 50 pictures carry
// their parameter sets, and the packets joined as a receiver joins them read back as H.264 Main
// without B-frames.
TEST_F(NdiSenderTest, HxPacketsFormAMainProfileStreamWithTwoSecondGops)
{
    constexpr int width = 320, height = 180, count = 110;
    TempDir scratch;
    const auto pattern = testPatternNv12(width, height, 25, scratch.path());
    ASSERT_FALSE(pattern.empty());
    NdiSender sender("Korvo Output 4", &probe);
    const auto sent = postPaced(sender, *slots, net, pattern, width, height, count);
    ASSERT_EQ(sent.size(), static_cast<size_t>(count));

    const auto file = scratch / "joined.h264";
    const std::vector<int> keyframes = joinHxPackets(net, "Korvo Output 4", file, count);
    for (size_t k = 0; k < sent.size(); ++k) {
        EXPECT_EQ(sent[k].width, width);
        EXPECT_EQ(sent[k].height, height);
        EXPECT_EQ(sent[k].frameRateN, 25);
        EXPECT_EQ(sent[k].presentationTime, static_cast<int64_t>(k) * 400'000);
    }
    EXPECT_EQ(keyframes, (std::vector<int>{0, 50, 100}));

    const H264StreamFacts facts = probeH264Stream(file);
    ASSERT_TRUE(facts.readable);
    EXPECT_EQ(facts.profile, "Main");
    EXPECT_FALSE(facts.hasBFrames);
    EXPECT_EQ(facts.pictureTypes.size(), static_cast<size_t>(count));
    EXPECT_EQ(std::count(facts.pictureTypes.begin(), facts.pictureTypes.end(), 'B'), 0);
    EXPECT_EQ(facts.keyframes, keyframes);
    EXPECT_EQ(probeDrops(probe), 0);
    EXPECT_TRUE(sender.statusText().empty());
}

// A receiver that asks for a keyframe gets the next picture as one; a new picture size reopens
// the encoder, whose first packet is a keyframe at time 0.
TEST_F(NdiSenderTest, KeyframesWhenAskedAndWhenTheSizeChanges)
{
    TempDir scratch;
    const auto small = testPatternNv12(160, 90, 10, scratch.path());
    const auto large = testPatternNv12(192, 108, 10, scratch.path());
    NdiSender sender("Korvo Output 5", &probe);
    postPaced(sender, *slots, net, small, 160, 90, 5);
    net.requireKeyframe();
    postPaced(sender, *slots, net, small, 160, 90, 2, 5);
    auto sent = postPaced(sender, *slots, net, large, 192, 108, 2);
    ASSERT_EQ(sent.size(), 9u);
    std::vector<int> keyframes;
    for (size_t i = 0; i < sent.size(); ++i)
        if (sent[i].flags == 1)
            keyframes.push_back(static_cast<int>(i));
    EXPECT_EQ(keyframes, (std::vector<int>{0, 5, 7}));
    EXPECT_EQ(sent[7].width, 192);
    EXPECT_EQ(sent[7].presentationTime, 0);
    EXPECT_EQ(sent[8].presentationTime, 400'000);
}

// Pictures that pile up while the HX thread is busy sending: only the newest is encoded next,
// the ones it replaced are released unencoded and counted as drops.
TEST_F(NdiSenderTest, HxMailboxKeepsOnlyTheNewestPicture)
{
    TempDir scratch;
    const auto pattern = testPatternNv12(160, 90, 5, scratch.path());
    const size_t size = pictureBytes(ReadbackFormat::nv12, 160, 90);
    const auto picture = [&](int i) {
        const auto begin = pattern.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(i) * size);
        return std::vector<uint8_t>(begin, begin + static_cast<ptrdiff_t>(size));
    };
    NdiSender sender("Korvo Output 1", &probe);
    net.pauseSends(true);
    sender.postHxFrame(slots->make(ReadbackFormat::nv12, 160, 90, picture(0)), 25, 1);
    ASSERT_TRUE(pollUntil([&] { return net.waitingSends() == 1; }));
    for (int i = 1; i <= 3; ++i)
        sender.postHxFrame(slots->make(ReadbackFormat::nv12, 160, 90, picture(i)), 25, 1);
    EXPECT_EQ(probeDrops(probe), 2);
    net.pauseSends(false);
    ASSERT_TRUE(pollUntil([&] { return sentRecords(net, "Korvo Output 1").size() == 2; }));
    const auto sent = sentRecords(net, "Korvo Output 1");
    // The second packet is the picture after the first in encoder time, whatever was dropped.
    EXPECT_EQ(sent[1].presentationTime, 400'000);
    EXPECT_FALSE(slots->anyBusy());
}

// A full-bandwidth picture still held when HX starts is let go by the HX thread, after the
// runtime was told (by an empty frame) to stop reading it.
TEST_F(NdiSenderTest, HeldFullBandwidthPictureIsFlushedWhenHxStarts)
{
    TempDir scratch;
    const auto pattern = testPatternNv12(160, 90, 2, scratch.path());
    NdiSender sender("Korvo Output 2", &probe);
    const size_t size = pictureBytes(ReadbackFormat::uyvy, 160, 90);
    sender.sendVideo(slots->make(ReadbackFormat::uyvy, 160, 90, patternBytes(size, 3)), 25, 1);
    postPaced(sender, *slots, net, pattern, 160, 90, 1);
    EXPECT_TRUE(pollUntil([&] { return !slots->anyBusy(); }));
    EXPECT_EQ(net.misuses(), 0);
}

// A picture too small to encode: the sender gives HX up with its message, asks for full-bandwidth
// pictures and drops NV12 ones from then on (each counted as dropped), and forgets the fallback once HX is switched off,
// trying the encoder again when it is switched on.
TEST_F(NdiSenderTest, EncoderThatCannotOpenFallsBackUntilHxIsSwitchedOff)
{
    NdiSender sender("Korvo Output 3", &probe);
    EXPECT_FALSE(sender.wantsNv12());
    sender.wantCompressed(true);
    EXPECT_TRUE(sender.wantsNv12());
    const std::vector<uint8_t> tiny(pictureBytes(ReadbackFormat::nv12, 1, 1), 16);
    sender.postHxFrame(slots->make(ReadbackFormat::nv12, 1, 1, tiny), 25, 1);
    ASSERT_TRUE(pollUntil([&] { return sender.hxFallback(); }));
    EXPECT_EQ(sender.statusText(), "Could not start the HX (H.264) encoder \u2014 sending full-bandwidth NDI");
    EXPECT_FALSE(sender.wantsNv12());
    sender.wantCompressed(true);
    EXPECT_TRUE(sender.hxFallback()) << "only switching HX off forgets the fallback";
    sender.postHxFrame(slots->make(ReadbackFormat::nv12, 1, 1, tiny), 25, 1);
    EXPECT_TRUE(pollUntil([&] { return !slots->anyBusy(); }));
    EXPECT_TRUE(sentRecords(net, "Korvo Output 3").empty());
    EXPECT_EQ(probeDrops(probe), 2) << "neither NV12 picture reached the network";

    sender.wantCompressed(false);
    EXPECT_FALSE(sender.hxFallback());
    EXPECT_TRUE(sender.statusText().empty());
    sender.wantCompressed(true);
    EXPECT_TRUE(sender.wantsNv12());
    TempDir scratch;
    const auto pattern = testPatternNv12(160, 90, 1, scratch.path());
    postPaced(sender, *slots, net, pattern, 160, 90, 1);
    EXPECT_FALSE(sender.hxFallback());
}

} // namespace
} // namespace korvo::test
