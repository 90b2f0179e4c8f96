#include "core/ui_thread.h"
#include "inputs/io/received_frames.h"
#include "inputs/ndi/ndi_input.h"
#include "inputs/ndi/ndi_runtime.h"
#include "network_sources.h"
#include "support/poll_until.h"
#include "support/stderr_capture.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <ostream>
#include <thread>

namespace korvo::test {
namespace {

using namespace std::chrono_literals;

class NdiInputTest : public NetworkSourceTest {
protected:
    // The source is announced after the base set-up, so a test begins with it already on the
    // network.
    void SetUp() override
    {
        NetworkSourceTest::SetUp();
        setSources(ndi, {source});
    }

    // The qualifier is needed: inside the class the plain name finds this member, which takes no
    // arguments and hides the free function.
    std::shared_ptr<NdiInput> startedInput() { return test::startedInput<NdiInput>(ndi, source); }

    const StandinControl& ndi = ndiStandin();
    const std::string source = "STUDIO-PC (Camera 1)";
};

// A picture as sent, followed by what the published frame must say about it.
struct NdiPictureCase {
    std::string name;
    uint32_t fourCc;
    int width;
    int height;
    // Bytes from row to row as sent. With 0 the input works the pitch out from the width: 64 BGRA
    // pixels give 256.
    int stride;
    // Goes with a fixed numerator of 30000, so 1001 means about 29.97 frames a second.
    int frameRateD;
    PixelFormat format;
    bool hasAlpha;
    // Follows from the height: the 720-line case expects bt709 and the 719-line case bt601.
    ColorMatrix matrix;
    int publishedStride;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Failures then show the case name instead of raw bytes.
void PrintTo(const NdiPictureCase& c, std::ostream* out)
{
    *out << c.name;
}

class NdiPictures : public NdiInputTest, public testing::WithParamInterface<NdiPictureCase> {};

TEST_P(NdiPictures, ArePublishedWithoutACopyAtTheirPitch)
{
    const NdiPictureCase& c = GetParam();
    auto input = startedInput();
    // UYVY stores two pixels in four bytes, so an odd width is rounded up to a whole pair: 5
    // pixels take (5 + 1) / 2 * 4 = 12 bytes. BGRA and BGRX take four bytes a pixel.
    const int rowBytes = c.format == PixelFormat::uyvy ? (c.width + 1) / 2 * 4 : c.width * 4;
    TestPicture picture = makePicture(c.fourCc, c.width, c.height, c.stride, rowBytes);
    picture.video.frameRateN = 30000;
    picture.video.frameRateD = c.frameRateD;
    ndi.sendVideo(source.c_str(), &picture.video);

    const auto frame = frameNumber(*input, 1);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->format, c.format);
    EXPECT_EQ(frame->hasAlpha, c.hasAlpha);
    EXPECT_FALSE(frame->premultiplied);
    EXPECT_FALSE(frame->fullRange);
    EXPECT_EQ(frame->matrix, c.matrix);
    EXPECT_EQ(frame->planes[0].stride, c.publishedStride);
    EXPECT_EQ(frame->fpsNum, 30000);
    // A denominator of 0 must come out as 1, so that the published rate can be divided.
    EXPECT_EQ(frame->fpsDen, std::max(c.frameRateD, 1));
    EXPECT_TRUE(holdsPicture(*frame, picture));
    int width = 0;
    int height = 0;
    input->videoSize(width, height);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NdiPictures,
    testing::Values(
        NdiPictureCase{"uyvy_stride_0_full_hd", ndi::kFourCcUyvy, 1920, 1080, 0, 1001, PixelFormat::uyvy, false,
                    ColorMatrix::bt709, 3840},
        NdiPictureCase{"uyvy_720_lines_is_bt709", ndi::kFourCcUyvy, 1280, 720, 2560, 1001, PixelFormat::uyvy, false,
                    ColorMatrix::bt709, 2560},
        NdiPictureCase{"bgrx_719_lines_padded", ndi::kFourCcBgrx, 1280, 719, 5200, 1000, PixelFormat::bgra, false,
                    ColorMatrix::bt601, 5200},
        NdiPictureCase{"bgra_has_straight_alpha", ndi::kFourCcBgra, 64, 48, 0, 1000, PixelFormat::bgra, true,
                    ColorMatrix::bt601, 256},
        NdiPictureCase{"uyvy_odd_width_ends_in_a_whole_pair", ndi::kFourCcUyvy, 5, 4, 0, 1, PixelFormat::uyvy, false,
                    ColorMatrix::bt601, 12},
        NdiPictureCase{"frame_rate_denominator_0_becomes_1", ndi::kFourCcBgra, 8, 8, 0, 0, PixelFormat::bgra, true,
                    ColorMatrix::bt601, 32}),
    [](const auto& testCase) { return testCase.param.name; });

struct NdiSoundCase {
    std::string name;
    // The number of entries is the number of channels.
    std::vector<double> frequencies; // per channel sent
    // Distance between the starts of two channels, counted in floats. 11025 + 64 leaves a gap of
    // 64 floats after each plane of 11025 samples, which must not be heard.
    int channelStrideFloats;
    // Expected pitch in hertz on each output side; a mono source has to appear on both.
    double left;
    double right;
};

void PrintTo(const NdiSoundCase& c, std::ostream* out)
{
    *out << c.name;
}

class NdiSound : public NdiInputTest, public testing::WithParamInterface<NdiSoundCase> {};

TEST_P(NdiSound, FeedsItsFirstTwoChannelsAtTheirPitch)
{
    const NdiSoundCase& c = GetParam();
    auto input = startedInput();
    AudioChannel& channel = *input->audioChannel();
    channel.setGain(1.0f);
    // A quarter of a second at 44.1 kHz: the channel resamples it to 48 kHz.
    const TestSound sound = makeSound(44100, 11025, c.frequencies, c.channelStrideFloats);
    ndi.sendAudio(source.c_str(), &sound.audio);
    // The block arrives on the receive thread, so rendering has to wait for it. 11000 lies below
    // both the 11025 samples sent and the 12000 they make at 48 kHz.
    ASSERT_TRUE(pollUntil([&] { return channel.backlog() >= 11000; }));

    const Pitches pitches = renderedPitches(channel);
    // Two hertz is tight enough to catch a missing resampling step: 441 Hz played at 48 kHz
    // unconverted would measure 480. A wrong channel, at 3000 Hz, is further off still.
    EXPECT_NEAR(pitches.left, c.left, 2.0);
    EXPECT_NEAR(pitches.right, c.right, 2.0);
    EXPECT_EQ(input->droppedFrames(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NdiSound,
    testing::Values(NdiSoundCase{"six_channels_feed_the_first_two", {441, 661.5, 3000, 3000, 3000, 3000}, 0, 441, 661.5},
                    NdiSoundCase{"padded_planes", {441, 661.5, 3000}, 11025 + 64, 441, 661.5},
                    NdiSoundCase{"mono_feeds_both_sides", {551.25}, 0, 551.25, 551.25}),
    [](const auto& testCase) { return testCase.param.name; });

TEST_F(NdiInputTest, DestroysItsReceiverOnlyAfterTheLastHeldPictureIsReleased)
{
    auto input = startedInput();
    TestPicture picture = makePicture(ndi::kFourCcBgra, 16, 8, 0, 64);
    ndi.sendVideo(source.c_str(), &picture.video);
    auto held = frameNumber(*input, 1);
    ASSERT_NE(held, nullptr);

    // Stopping takes the picture away from the input, while the test's own pointer keeps the frame
    // alive.
    input->stop();
    EXPECT_EQ(input->latestFrame(), nullptr);
    // The renderer still shows the picture: its memory and its receiver stay.
    EXPECT_EQ(ndi.receivers(source.c_str()), 1);
    EXPECT_EQ(ndi.heldVideoFrames(), 1);
    EXPECT_TRUE(holdsPicture(*held, picture));

    // Released on the test's own thread, so the receiver ends within this call and no pumping is
    // needed.
    held.reset();
    EXPECT_EQ(ndi.receivers(source.c_str()), 0);
    EXPECT_EQ(ndi.heldVideoFrames(), 0);
    EXPECT_EQ(ndi.misuses(), 0);
}

// The renderer may drop the last picture of an input that has gone: its receiver still ends on
// the UI thread, never inside the renderer's GPU lock.
TEST_F(NdiInputTest, AReceiverWhoseLastPictureGoesOnAnotherThreadEndsOnTheUiThread)
{
    auto input = startedInput();
    TestPicture picture = makePicture(ndi::kFourCcBgra, 16, 8, 0, 64);
    ndi.sendVideo(source.c_str(), &picture.video);
    auto held = frameNumber(*input, 1);
    ASSERT_NE(held, nullptr);
    // From here the held picture is the last thing that keeps the receiver alive.
    input.reset();
    ASSERT_EQ(ndi.receivers(source.c_str()), 1);

    // The picture goes back to the library on this thread at once, but the end of the receiver is
    // queued. The count therefore stays at 1 after the join, until the UI thread is pumped.
    std::thread([&] { held.reset(); }).join();
    EXPECT_EQ(ndi.heldVideoFrames(), 0);
    EXPECT_EQ(ndi.receivers(source.c_str()), 1);
    EXPECT_TRUE(pumpUntil([&] { return ndi.receivers(source.c_str()) == 0; }));
    EXPECT_EQ(ndi.misuses(), 0);
}

// Two threads, neither the UI thread, drop the last two pictures at the same moment: whichever
// lets go of the receiver last, it still ends on the UI thread. Many rounds, for the moment when
// each sees the other's picture still held.
TEST_F(NdiInputTest, AReceiverWhoseLastTwoPicturesGoAtOnceOnTwoThreadsEndsOnTheUiThread)
{
    constexpr int kRounds = 25;
    TestPicture picture = makePicture(ndi::kFourCcBgra, 16, 8, 0, 64);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        auto input = startedInput();
        std::shared_ptr<const VideoFrame> held[2];
        for (int i = 0; i < 2; ++i) {
            ndi.sendVideo(source.c_str(), &picture.video);
            // Waiting for each picture before sending the next ensures that both are held;
            // otherwise the second could replace the first before the test has taken it.
            ASSERT_TRUE(pollUntil([&] { return (held[i] = frameNumber(*input, i + 1)) != nullptr; }));
        }
        // The input has to go first, so that the two held pictures are the receiver's last owners.
        input.reset();
        ASSERT_EQ(ndi.receivers(source.c_str()), 1);

        std::atomic<int> ready{0};
        auto drop = [&](int i) {
            ready++;
            // Each thread spins until the other has arrived, so that the two releases overlap as
            // closely as possible.
            while (ready < 2) {
            }
            held[i].reset();
        };
        std::thread first(drop, 0);
        std::thread second(drop, 1);
        first.join();
        second.join();
        ASSERT_EQ(ndi.heldVideoFrames(), 0);
        ASSERT_EQ(ndi.receivers(source.c_str()), 1) << "the receiver ended on a picture's thread";
        // Pumping in every round lets the next one start with no receiver left for this source.
        ASSERT_TRUE(pumpUntil([&] { return ndi.receivers(source.c_str()) == 0; }));
    }
    EXPECT_EQ(ndi.misuses(), 0);
}

TEST_F(NdiInputTest, ReplacingThePictureHandsThePreviousOneBack)
{
    auto input = startedInput();
    TestPicture picture = makePicture(ndi::kFourCcUyvy, 8, 2, 0, 16);
    for (int i = 0; i < 3; ++i)
        ndi.sendVideo(source.c_str(), &picture.video);
    // The returned pointer is not kept, so the input alone holds the third picture afterwards.
    ASSERT_NE(frameNumber(*input, 3), nullptr);
    // Polled because the previous picture may be handed back slightly after the new one is
    // published.
    EXPECT_TRUE(pollUntil([&] { return ndi.heldVideoFrames() == 1; }));
    input.reset();
    EXPECT_EQ(ndi.receivers(source.c_str()), 0);
    EXPECT_EQ(ndi.misuses(), 0);
}

TEST_F(NdiInputTest, ReplaysTheTallyGivenBeforeItsReceiverExisted)
{
    StderrCapture log;
    // The first attempt fails, so the tally must be remembered across a retry as well as from
    // before the start.
    ndi.failReceiverCreation(1);
    // Built by hand, because the tally has to be set before start().
    auto input = std::make_shared<NdiInput>(source);
    input->setTally(true, false);
    input->start();
    ASSERT_TRUE(pollUntil([&] { return ndi.receivers(source.c_str()) == 1; }));
    // Both flags begin opposite to the expected answer, so a call that leaves them untouched fails
    // the test.
    bool program = false;
    bool preview = true;
    ASSERT_TRUE(pollUntil([&] { return ndi.lastTally(source.c_str(), &program, &preview); }));
    EXPECT_TRUE(program);
    EXPECT_FALSE(preview);
    EXPECT_EQ(log.count("recv_create_v3 failed for 'STUDIO-PC (Camera 1)', retrying"), 1);

    input->setTally(false, true);
    // With a receiver in place the tally is passed on within setTally itself, hence no polling
    // here.
    ASSERT_TRUE(ndi.lastTally(source.c_str(), &program, &preview));
    EXPECT_FALSE(program);
    EXPECT_TRUE(preview);
}

TEST_F(NdiInputTest, NoticesALostConnectionAndRecoversWhenTheSourceReturns)
{
    StderrCapture log;
    auto input = startedInput();
    // Counts notifications through the whole test: 1 connected, 2 lost, 3 back, 4 picture size
    // known, 5 stopped.
    int changes = 0;
    input->changed.subscribe([&] { ++changes; });
    ASSERT_TRUE(pumpUntil([&] { return input->connected() && changes == 1; }));

    setSources(ndi, {});
    ASSERT_TRUE(pumpUntil([&] { return !input->connected() && changes == 2; }, 3s));
    EXPECT_EQ(log.count("'STUDIO-PC (Camera 1)' disconnected"), 1);

    setSources(ndi, {source});
    ASSERT_TRUE(pumpUntil([&] { return input->connected() && changes == 3; }, 3s));
    // The first connection and the return make two. The quote and space before the word keep the
    // "disconnected" line out of the count.
    EXPECT_EQ(log.count("'STUDIO-PC (Camera 1)' connected"), 2);
    // Pictures flow again; the first one's size is news for the UI.
    TestPicture picture = makePicture(ndi::kFourCcBgrx, 4, 4, 0, 16);
    ndi.sendVideo(source.c_str(), &picture.video);
    EXPECT_NE(frameNumber(*input, 1), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return changes == 4; }));

    // Stopping a connected input tells the UI once, at once.
    input->stop();
    EXPECT_FALSE(input->connected());
    EXPECT_EQ(changes, 5);
    // Shows that stop() left no second notification in the queue.
    UiThread::runPending();
    EXPECT_EQ(changes, 5);
}

// A source whose every picture is unusable still has its connection followed: dropping a picture
// must not skip the check.
TEST_F(NdiInputTest, FollowsTheConnectionWhileEveryPictureIsDropped)
{
    StderrCapture log;
    auto input = startedInput();
    ASSERT_TRUE(pumpUntil([&] { return input->connected(); }));
    setSources(ndi, {});
    // The connection is lost first, so that the return has to be noticed while unusable pictures
    // keep coming.
    ASSERT_TRUE(pumpUntil([&] { return !input->connected(); }, 3s));

    // Pictures in a format Korvo does not take, one whenever the input asks: its capture never
    // waits.
    const std::vector<uint8_t> data(64, 0x10);
    StandinVideo unusable;
    unusable.fourCc = fourCharCode('N', 'V', '1', '2');
    unusable.width = 4;
    unusable.height = 4;
    unusable.data = data.data();
    unusable.bytes = data.size();
    ndi.streamVideo(source.c_str(), &unusable);
    setSources(ndi, {source});
    // The result is stored rather than asserted, because a failed ASSERT would leave the test with
    // the stream still reading the local data.
    const bool connected = pumpUntil([&] { return input->connected(); }, 5s);
    ndi.streamVideo(source.c_str(), nullptr);
    EXPECT_TRUE(connected);
    // Proves that pictures really were arriving and being dropped during the check.
    EXPECT_GT(input->droppedFrames(), 10u);
}

TEST_F(NdiInputTest, DropsMalformedAndUnexpectedFramesAndGoesOn)
{
    StderrCapture log;
    auto input = startedInput();
    // Exactly one 4x4 BGRA picture (4 * 4 * 4 = 64 bytes). The sends below hand over these same
    // bytes whatever size they claim.
    const std::vector<uint8_t> small(64, 0x10);
    auto send = [&](uint32_t fourCc, int width, int height, int stride) {
        StandinVideo video;
        video.fourCc = fourCc;
        video.width = width;
        video.height = height;
        video.stride = stride;
        video.data = small.data();
        video.bytes = small.size();
        ndi.sendVideo(source.c_str(), &video);
    };
    // Sent twice to show that the second is counted but not logged again. The first character sits
    // in the lowest byte, so N, V, 1, 2 read as 0x3231564E in the log.
    send(fourCharCode('N', 'V', '1', '2'), 4, 4, 0);
    send(fourCharCode('N', 'V', '1', '2'), 4, 4, 0);
    send(ndi::kFourCcBgra, 1920, 1080, 100);                      // stride shorter than a row
    send(ndi::kFourCcUyvy, io::kMaxReceivedSide * 2, 1, 0);       // wider than any picture
    // Four rows at this pitch exceed a 32-bit int, so a size computed in that type would overflow
    // instead of being refused.
    send(ndi::kFourCcBgra, 4, 4, std::numeric_limits<int>::max()); // rows far past the data
    send(ndi::kFourCcBgra, 0, 4, 0);
    // Two planes of 16 samples only 8 samples apart.
    const std::vector<float> samples(24, 0.25f);
    StandinAudio overlapping;
    overlapping.sampleRate = 48000;
    overlapping.channels = 2;
    overlapping.samples = 16;
    // 32 bytes between planes that are 64 bytes long. The 96 bytes supplied do reach the end of
    // the second plane, so the overlap is the only fault.
    overlapping.channelStride = 8 * 4;
    overlapping.data = samples.data();
    overlapping.bytes = samples.size() * sizeof(float);
    ndi.sendAudio(source.c_str(), &overlapping);
    ndi.sendError(source.c_str());
    TestPicture good = makePicture(ndi::kFourCcBgra, 4, 4, 0, 16);
    ndi.sendVideo(source.c_str(), &good.video);

    const auto frame = frameNumber(*input, 1);
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(holdsPicture(*frame, good));
    // Six pictures and one sound block. The error sent after them is not counted as a dropped
    // frame.
    EXPECT_EQ(input->droppedFrames(), 7u);
    EXPECT_EQ(input->audioChannel()->backlog(), 0);
    // Each kind of fault is logged once per receiver.
    EXPECT_EQ(log.count("'STUDIO-PC (Camera 1)': unexpected video FourCC 0x3231564E, dropped"), 1);
    EXPECT_EQ(log.count("unexpected video FourCC"), 1);
    EXPECT_EQ(log.count("'STUDIO-PC (Camera 1)': malformed video frame, dropped"), 1);
    // A malformed sound block after a malformed picture is a fault of its own, noted once too.
    EXPECT_EQ(log.count("'STUDIO-PC (Camera 1)': malformed audio frame, dropped"), 1);
    // One line for the four malformed pictures and one for the sound.
    EXPECT_EQ(log.count("malformed"), 2);
    // Only the good picture is still held, so the dropped ones were given back to the library.
    EXPECT_EQ(ndi.heldVideoFrames(), 1);
}

TEST_F(NdiInputTest, ReceivesOnAThreadNamedForTheSource)
{
    auto input = startedInput();
    // The name shown is the part in parentheses, while the descriptor also keeps the full network
    // name needed to find the source again.
    EXPECT_EQ(input->name, "Camera 1");
    const SourceDescriptor descriptor = input->descriptor();
    EXPECT_EQ(descriptor.kind, InputKind::ndi);
    EXPECT_EQ(descriptor.name, "Camera 1");
    EXPECT_EQ(descriptor.ndiSourceName, source);
    const auto names = threadNames();
    // The whole name must match; at 12 characters it fits the 15 bytes that Linux keeps of a
    // thread name.
    EXPECT_NE(std::find(names.begin(), names.end(), "ndi:Camera 1"), names.end());
    // Receiving and copying pictures never takes the sound's real-time priority.
    EXPECT_EQ(schedulingPolicyOf("ndi:Camera 1"), SCHED_OTHER);
}

} // namespace
} // namespace korvo::test
