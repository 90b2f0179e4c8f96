// The output manager with the real NDI and OMT senders over the stand-in runtimes: a 25 fps show
// sends Program's pictures at that rate and its sound in 1920-sample blocks in real time, and
// with NDI|HX on, the packets joined read back as H.264 Main with a 50-picture GOP and no
// B-frames.

#include "../outputs/output_rig.h"

#include "core/monotonic_clock.h"
#include "audio/audio_tap.h"
#include "h264_stream_probe.h"
#include "render/senders/ndi_hx_packet.h"
#include "render/senders/network_sender_factory.h"
#include "sender_fixture.h"
#include "support/poll_until.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <thread>

namespace korvo::test {
namespace {

using namespace std::chrono_literals;

// ThreadSanitizer slows the render thread's 1080p work some hundredfold: there the tests wait for
// fewer pictures. (Claims about real time are checked only where timingUnmeasurable allows.)
#if defined(__SANITIZE_THREAD__)
constexpr bool kSlowBuild = true;
#else
constexpr bool kSlowBuild = false;
#endif

// Writes the program mix into a tap as the audio engine does: 480 samples every 10 ms.
class ToneFeeder {
public:
    ToneFeeder()
        : thread_([this](std::stop_token stop) { run(stop); })
    {
    }

    std::shared_ptr<AudioTapReader> tap = std::make_shared<AudioTapReader>(4 * 48000);

private:
    void run(const std::stop_token& stop)
    {
        std::vector<float> left(480), right(480);
        int64_t position = 0;
        auto due = std::chrono::steady_clock::now();
        while (!stop.stop_requested()) {
            for (size_t i = 0; i < left.size(); ++i)
                left[i] = right[i] = static_cast<float>(std::sin(0.05 * static_cast<double>(position + static_cast<int64_t>(i))));
            tap->write(left.data(), right.data(), 480, position);
            position += 480;
            due += 10ms;
            std::this_thread::sleep_until(due);
        }
    }

    std::jthread thread_;
};

class SenderOutputsTest : public OutputRig {
protected:
    void SetUp() override
    {
        ndi.clearSent();
        omt.clearSent();
        OutputRig::SetUp();
        outputs->setSenderFactory(&network);
        outputs->setAudioTapHooks([this] { return feeder.tap; }, [](const std::shared_ptr<AudioTapReader>&) {});
    }

    void TearDown() override
    {
        OutputRig::TearDown();
        EXPECT_EQ(ndi.misuses(), 0);
        EXPECT_EQ(omt.misuses(), 0);
    }

    // A 25 fps show on the fixed clock whose Program is a fed input.
    void startShow(bool ndiOn, bool omtOn, bool hx)
    {
        show.outputNdiEnabled[1] = ndiOn;
        show.outputOmtEnabled[1] = omtOn;
        show.ndiUseHX = hx;
        showCamera(0x3060A0);
        startOutputs(false);
    }

    std::vector<StandinSent> waitFor(const StandinControl& control, int32_t kind, size_t count)
    {
        std::vector<StandinSent> found;
        EXPECT_TRUE(pollUntil(
            [&] {
                found.clear();
                for (const StandinSent& record : sentRecords(control, "Korvo Output 1"))
                    if (record.kind == kind)
                        found.push_back(record);
                return found.size() >= count;
            },
            90s))
            << "only " << found.size() << " of kind " << kind;
        return found;
    }

    const StandinControl& ndi = ndiAdvancedStandin();
    const StandinControl& omt = omtStandin();
    NetworkSenderFactory network;
    ToneFeeder feeder;
};

// The median spacing in milliseconds.
double medianSpacingMs(const std::vector<StandinSent>& records)
{
    std::vector<double> gaps;
    for (size_t i = 1; i < records.size(); ++i)
        gaps.push_back(static_cast<double>(records[i].receivedNs - records[i - 1].receivedNs) / 1e6);
    std::nth_element(gaps.begin(), gaps.begin() + static_cast<ptrdiff_t>(gaps.size() / 2), gaps.end());
    return gaps[gaps.size() / 2];
}

// The sound the blocks hold against the time they took to arrive: 1 when sound goes out in
// real time. A late output-audio thread sends what piled up at once, so this, unlike the
// spacing, holds under load.
double soundToWallClock(const std::vector<StandinSent>& blocks)
{
    const double wall = static_cast<double>(blocks.back().receivedNs - blocks.front().receivedNs) / 1e9;
    double sound = 0;
    for (size_t i = 1; i < blocks.size(); ++i)
        sound += static_cast<double>(blocks[i].samples) / blocks[i].sampleRate;
    return sound / wall;
}

TEST_F(SenderOutputsTest, PicturesAndSoundBlocksArriveAt25Fps)
{
    startShow(true, true, false);
    struct Sent {
        std::vector<StandinSent> pictures;
        std::vector<StandinSent> blocks;
    };
    std::vector<Sent> sent; // by NDI, then by OMT
    for (const StandinControl* control : {&ndi, &omt}) {
        const auto pictures = waitFor(*control, StandinSent::video, kSlowBuild ? 5 : 25);
        const auto blocks = waitFor(*control, StandinSent::audio, kSlowBuild ? 10 : 50);
        sent.push_back({pictures, blocks});
        for (const StandinSent& picture : pictures) {
            EXPECT_EQ(picture.fourCc, fourCharCode('U', 'Y', 'V', 'Y'));
            EXPECT_EQ(picture.width, 1920);
            EXPECT_EQ(picture.height, 1080);
            EXPECT_EQ(picture.frameRateN, 25);
            EXPECT_EQ(picture.frameRateD, 1);
        }
        for (const StandinSent& block : blocks) {
            EXPECT_EQ(block.samples, 1920);
            EXPECT_EQ(block.channels, 2);
            EXPECT_EQ(block.sampleRate, 48000);
        }
    }
    // The pictures kept are Program's colour: 0x3060A0 as BT.709 limited-range Y'CbCr.
    outputs->stop();
    const auto records = sentRecords(ndi);
    int kept = 0;
    for (size_t index = 0; index < records.size(); ++index) {
        const auto payload = sentPayload(ndi, static_cast<int>(index));
        if (records[index].kind != StandinSent::video || payload.size() < 4)
            continue;
        ++kept;
        EXPECT_NEAR(payload[1], 94, 3) << "picture " << index;  // Y
        EXPECT_NEAR(payload[0], 161, 3) << "picture " << index; // Cb
        EXPECT_NEAR(payload[2], 104, 3) << "picture " << index; // Cr
    }
    EXPECT_EQ(kept, 4);

    // Sound keeps the show's rate whatever the load. Pictures never come faster than it; how much
    // slower depends on how busy the machine keeps Mesa's software renderer with 1080p pictures,
    // so their exact cadence is left to the render thread's own pacing tests.
    if (const auto why = timingUnmeasurable())
        GTEST_SKIP() << *why;
    for (const Sent& each : sent) {
        EXPECT_NEAR(soundToWallClock(each.blocks), 1.0, 0.15);
        EXPECT_GT(medianSpacingMs(each.pictures), 35.0);
    }
}

TEST_F(SenderOutputsTest, HxPacketsReadBackAsMainWithA50PictureGop)
{
    startShow(true, false, true);
    // The start of two GOPs; under ThreadSanitizer only the first.
    constexpr size_t count = kSlowBuild ? 8 : 60;
    const auto packets = waitFor(ndi, StandinSent::compressed, count);
    outputs->stop();
    for (const StandinSent& packet : packets) {
        EXPECT_EQ(packet.width, 1920);
        EXPECT_EQ(packet.height, 1080);
    }
    TempDir scratch;
    const auto file = scratch / "program.h264";
    const std::vector<int> keyframes = joinHxPackets(ndi, "Korvo Output 1", file, count);
    const std::vector<int> gopStarts = kSlowBuild ? std::vector<int>{0} : std::vector<int>{0, 50};
    EXPECT_EQ(keyframes, gopStarts);
    const H264StreamFacts facts = probeH264Stream(file);
    ASSERT_TRUE(facts.readable);
    EXPECT_EQ(facts.profile, "Main");
    EXPECT_EQ(facts.width, 1920);
    EXPECT_EQ(facts.height, 1080);
    EXPECT_FALSE(facts.hasBFrames);
    EXPECT_EQ(facts.pictureTypes.size(), count);
    EXPECT_EQ(std::count(facts.pictureTypes.begin(), facts.pictureTypes.end(), 'B'), 0);
    EXPECT_EQ(facts.keyframes, keyframes);
}

} // namespace
} // namespace korvo::test
