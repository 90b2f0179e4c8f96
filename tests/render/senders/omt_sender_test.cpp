// The OMT sender over the stand-in library: each picture leaves from its mapped slot on the
// sender's own thread with the fields its format calls for, sound goes out as planar float, only
// the newest waiting picture is sent, and pictures that never reached the network count as drops.

#include "render/senders/omt_sender.h"

#include "render/output_probe.h"
#include "sender_fixture.h"
#include "support/poll_until.h"

#include <numeric>

namespace korvo::test {
namespace {

class OmtSenderTest : public SenderTest {
protected:
    const StandinControl& net = omtStandin();
    OutputProbe probe;

    void SetUp() override
    {
        SenderTest::SetUp();
        ProbeReport opening;
        // The report of this first roll is thrown away; the tests take their counts from a second
        // roll at a far larger time.
        probe.roll(1, 0, opening);
    }

    // Sized by pictureBytes, as SlotMaker::make checks. One value throughout lets the first byte
    // of a payload tell which picture was sent.
    std::vector<uint8_t> filled(ReadbackFormat format, int width, int height, uint8_t value)
    {
        return std::vector<uint8_t>(pictureBytes(format, width, height), value);
    }
};

// One read-back slot and the fields the library must receive for it. The numbers are spelled out
// rather than computed by the sender's own rules: UYVY at 1280 wide takes 2 bytes a pixel, so
// stride 2560; NV12 at 1920x1080 takes 1920 * 1080 * 3 / 2 = 3'110'400 bytes.
struct OmtCase {
    const char* name;
    ReadbackFormat format;
    int width, height;
    bool hasAlpha;
    int32_t codec, colorSpace, flags, stride, dataLength;
};

class OmtFrameTest : public OmtSenderTest, public ::testing::WithParamInterface<OmtCase> {};

TEST_P(OmtFrameTest, FieldsFollowTheSlot)
{
    const OmtCase& c = GetParam();
    OmtSender sender("Korvo Output 1", &probe);
    ASSERT_TRUE(sender.valid());
    const int64_t before = omtTimestampNow();
    sender.sendVideo(slots->make(c.format, c.width, c.height, filled(c.format, c.width, c.height, 0x5A), c.hasAlpha),
                     50, 1);
    // The send happens on another thread, so its record has to be waited for.
    ASSERT_TRUE(pollUntil([&] { return sentRecords(net, "Korvo Output 1").size() == 1; }));
    const StandinSent sent = sentRecords(net, "Korvo Output 1")[0];
    EXPECT_EQ(sent.kind, StandinSent::video);
    EXPECT_EQ(static_cast<int32_t>(sent.fourCc), c.codec);
    EXPECT_EQ(sent.width, c.width);
    EXPECT_EQ(sent.height, c.height);
    EXPECT_EQ(sent.stride, c.stride);
    EXPECT_EQ(sent.colorSpace, c.colorSpace);
    EXPECT_EQ(sent.flags, c.flags);
    EXPECT_EQ(sent.bytes, c.dataLength);
    EXPECT_EQ(sent.frameRateN, 50);
    EXPECT_EQ(sent.frameRateD, 1);
    EXPECT_FLOAT_EQ(sent.aspectRatio, static_cast<float>(c.width) / static_cast<float>(c.height));
    // Wall-clock time in 100 ns units, not a frame time.
    EXPECT_GE(sent.timecode, before);
    EXPECT_LE(sent.timecode, omtTimestampNow());
    // Polled as well, because the record can show up before the sender lets go of the slot.
    EXPECT_TRUE(pollUntil([&] { return !slots->anyBusy(); }));
}

// The two UYVY sizes expect different colour spaces, 709 at 720 lines and 601 at 576, and the BGRA
// pair differs only in the alpha flag.
INSTANTIATE_TEST_SUITE_P(
    Formats, OmtFrameTest,
    ::testing::Values(
        OmtCase{"UyvyHd", ReadbackFormat::uyvy, 1280, 720, false, omt::kCodecUyvy, 709, 0, 2560, 2560 * 720},
        OmtCase{"UyvySd", ReadbackFormat::uyvy, 1024, 576, false, omt::kCodecUyvy, 601, 0, 2048, 2048 * 576},
        OmtCase{"BgraWithAlpha", ReadbackFormat::bgra, 640, 360, true, omt::kCodecBgra, 0, omt::kFlagAlpha, 2560,
                2560 * 360},
        OmtCase{"BgraOpaque", ReadbackFormat::bgra, 640, 360, false, omt::kCodecBgra, 0, 0, 2560, 2560 * 360},
        OmtCase{"Nv12FullHd", ReadbackFormat::nv12, 1920, 1080, false, omt::kCodecNv12, 709, 0, 1920, 3'110'400}),
    [](const ::testing::TestParamInfo<OmtCase>& tested) { return tested.param.name; });

TEST_F(OmtSenderTest, SoundGoesOutAsPlanarFloat)
{
    OmtSender sender("Korvo Output 2", &probe);
    std::vector<float> block(1920 * 2);
    // The values run 0.5, 1.5 and so on without repeating, so interleaved or swapped channels
    // would fail the byte comparison.
    std::iota(block.begin(), block.end(), 0.5f);
    sender.sendAudio(block.data(), 1920, 2, 48000);
    // A block of no samples must leave no record. The records are read next without polling, so
    // sendAudio has to hand its block over before it returns.
    sender.sendAudio(block.data(), 0, 2, 48000);
    const auto sent = sentRecords(net, "Korvo Output 2");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, StandinSent::audio);
    EXPECT_EQ(sent[0].fourCc, static_cast<uint32_t>(omt::kCodecFloatPlanar));
    EXPECT_EQ(sent[0].sampleRate, 48000);
    EXPECT_EQ(sent[0].channels, 2);
    EXPECT_EQ(sent[0].samples, 1920);
    EXPECT_EQ(sent[0].bytes, 1920 * 2 * 4);
    const auto payload = sentPayload(net, 0);
    ASSERT_EQ(payload.size(), block.size() * 4);
    EXPECT_EQ(std::memcmp(payload.data(), block.data(), payload.size()), 0);
}

// Three pictures posted while the send thread waits in the library with a fourth: two are
// released unsent and counted as drops, the third is sent next.
TEST_F(OmtSenderTest, OnlyTheNewestWaitingPictureIsSent)
{
    OmtSender sender("Korvo Output 3", &probe);
    net.pauseSends(true);
    sender.sendVideo(slots->make(ReadbackFormat::bgra, 16, 16, filled(ReadbackFormat::bgra, 16, 16, 1)), 25, 1);
    // Picture 1 must be inside the library before the others are posted; were it still waiting,
    // picture 2 would replace it and the drops would be 3.
    ASSERT_TRUE(pollUntil([&] { return net.waitingSends() == 1; }));
    for (uint8_t value = 2; value <= 4; ++value)
        sender.sendVideo(slots->make(ReadbackFormat::bgra, 16, 16, filled(ReadbackFormat::bgra, 16, 16, value)), 25, 1);
    // Read while sends are still paused: a replaced picture counts as a drop at once, not when the
    // next one leaves.
    EXPECT_EQ(probeDrops(probe), 2);
    net.pauseSends(false);
    ASSERT_TRUE(pollUntil([&] { return sentRecords(net, "Korvo Output 3").size() == 2; }));
    // sentPayload takes a position among all records, so this list is not filtered by sender.
    const auto records = sentRecords(net);
    const auto last = sentPayload(net, static_cast<int>(records.size()) - 1);
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last[0], 4);
    EXPECT_TRUE(pollUntil([&] { return !slots->anyBusy(); }));
}

// A send the library refuses is a drop, not a delivered frame.
TEST_F(OmtSenderTest, RefusedSendCountsAsDropped)
{
    OmtSender sender("Korvo Output 4", &probe);
    net.failSends(1);
    sender.sendVideo(slots->make(ReadbackFormat::bgra, 16, 16, filled(ReadbackFormat::bgra, 16, 16, 9)), 25, 1);
    // A free slot marks the end of the refused send, so the drop has to be counted by the time the
    // slot is let go.
    ASSERT_TRUE(pollUntil([&] { return !slots->anyBusy(); }));
    ProbeReport report;
    probe.roll(1'000'000'000'000, 0, report);
    EXPECT_EQ(report.drops, 1);
    EXPECT_EQ(report.samples, 0);
}

TEST_F(OmtSenderTest, DestroyingWithAPictureWaitingReleasesIt)
{
    auto sender = std::make_unique<OmtSender>("Korvo Output 5", &probe);
    net.pauseSends(true);
    sender->sendVideo(slots->make(ReadbackFormat::bgra, 16, 16, filled(ReadbackFormat::bgra, 16, 16, 1)), 25, 1);
    ASSERT_TRUE(pollUntil([&] { return net.waitingSends() == 1; }));
    sender->sendVideo(slots->make(ReadbackFormat::bgra, 16, 16, filled(ReadbackFormat::bgra, 16, 16, 2)), 25, 1);
    EXPECT_TRUE(slots->anyBusy());
    net.pauseSends(false);
    // The pause is lifted first because picture 1 is still inside the library's send. The check
    // that follows does not poll: both pictures must be released when the destructor returns.
    sender.reset();
    EXPECT_FALSE(slots->anyBusy());
}

} // namespace
} // namespace korvo::test
