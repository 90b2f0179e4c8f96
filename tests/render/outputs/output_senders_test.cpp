// The numbered outputs' network senders: made and dropped as the show switches them, fed the
// same pictures in the format each output needs, and the program sound in blocks of one frame
// period.

#include "output_rig.h"

#include "audio/audio_tap.h"
#include "core/monotonic_clock.h"
#include "support/poll_until.h"
#include "support/stderr_capture.h"

#include <thread>

namespace korvo::test {
namespace {

class OutputSenderTest : public OutputRig {
protected:
    void SetUp() override
    {
        OutputRig::SetUp();
        if (HasFatalFailure())
            return;
        showCamera(0x00FF00);
    }

    void start()
    {
        publish(show);
        startOutputs(false);
    }

    std::shared_ptr<FakeSender> waitForSender(int output, SenderKind kind)
    {
        std::shared_ptr<FakeSender> sender;
        EXPECT_TRUE(pollUntil([&] { return (sender = senders.sender(output, kind)) != nullptr; }));
        return sender;
    }

    static bool waitForPictures(const FakeSender& sender, size_t count)
    {
        return pollUntil([&] { return sender.pictures().size() >= count; }, std::chrono::seconds(20));
    }

    // Senders are made at the start of the render thread's first pass, whose drawing (shaders
    // built on first use) can take seconds on a loaded machine. A switch published meanwhile is
    // only seen on the next pass, so a claim about how soon a switch takes effect starts from a
    // running output: one whose first picture has arrived.
    static bool waitForFirstPass(const FakeSender& sender) { return waitForPictures(sender, 1); }

};

TEST_F(OutputSenderTest, SendersFollowTheShowsSwitchesOutputByOutput)
{
    show.outputNdiEnabled[2] = true;
    show.outputOmtEnabled[2] = true;
    show.outputNdiEnabled[3] = false;
    start();
    auto ndi = waitForSender(2, SenderKind::ndi);
    auto omt = waitForSender(2, SenderKind::omt);
    ASSERT_TRUE(ndi && omt);
    EXPECT_EQ(senders.names(), (std::vector<std::string>{"Korvo Output 2", "Korvo Output 2"}));
    EXPECT_EQ(senders.sender(3, SenderKind::ndi), nullptr);
    ASSERT_TRUE(waitForFirstPass(*ndi));

    std::weak_ptr<FakeSender> goneNdi = ndi;
    ndi.reset();
    show.outputNdiEnabled[2] = false;
    publish(show);
    EXPECT_TRUE(pollUntil([&] { return goneNdi.expired(); })) << "the output lets its NDI sender go";
    const size_t omtBefore = omt->pictures().size();
    EXPECT_TRUE(waitForPictures(*omt, omtBefore + 3)) << "the OMT sender goes on";
}

TEST_F(OutputSenderTest, BothSendersOfAnOutputGetTheSamePictures)
{
    show.outputNdiEnabled[1] = true;
    show.outputOmtEnabled[1] = true;
    start();
    auto ndi = waitForSender(1, SenderKind::ndi);
    auto omt = waitForSender(1, SenderKind::omt);
    ASSERT_TRUE(waitForPictures(*ndi, 5));
    ASSERT_TRUE(waitForPictures(*omt, 5));
    const auto fromNdi = ndi->pictures();
    const auto fromOmt = omt->pictures();
    // The two senders may have come up a tick apart; from the second sender's first picture on
    // they see the very same frames.
    const auto first = std::find_if(fromNdi.begin(), fromNdi.end(),
                                    [&](const auto& p) { return p.frameTime == fromOmt.front().frameTime; });
    ASSERT_NE(first, fromNdi.end());
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(first[static_cast<std::ptrdiff_t>(i)].frameTime, fromOmt[i].frameTime);
        EXPECT_EQ(first[static_cast<std::ptrdiff_t>(i)].firstRow, fromOmt[i].firstRow);
    }
}

TEST_F(OutputSenderTest, PictureFormatFollowsWhatTheOutputCarries)
{
    struct Case {
        const char* name;
        OutputBus bus;
        bool nv12;
        ReadbackFormat expected;
    };
    const Case cases[] = {
        {"opaque program as UYVY", OutputBus::program, false, ReadbackFormat::uyvy},
        {"a downstream key's overlay as BGRA with its transparency", OutputBus::dsk1, false, ReadbackFormat::bgra},
        {"compressed NDI as NV12", OutputBus::program, true, ReadbackFormat::nv12},
    };
    // The key: white at half transparency, premultiplied as the compositor holds it.
    const auto key = addFed(show, "Key");
    key->publish(memoryFrame(solidImage(64, 36, 0xFFFFFF, 128)));
    show.dskInputKeys[0] = key->id;
    show.outputNdiEnabled[1] = true;
    start();
    auto ndi = waitForSender(1, SenderKind::ndi);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        show.outputBuses[1] = c.bus;
        ndi->nv12 = c.nv12;
        publish(show);
        ASSERT_TRUE(pollUntil([&] {
            const auto pictures = ndi->pictures();
            return !pictures.empty() && pictures.back().format == c.expected;
        }, std::chrono::seconds(20)));
        const auto picture = ndi->pictures().back();
        EXPECT_EQ(picture.width, 1920);
        EXPECT_EQ(picture.height, 1080);
        if (c.expected == ReadbackFormat::uyvy) {
            // Green, limited-range BT.709: U 42, Y 173, V 26.
            ASSERT_GE(picture.firstRow.size(), 4u);
            EXPECT_NEAR(picture.firstRow[0], 42, 2);
            EXPECT_NEAR(picture.firstRow[1], 173, 2);
            EXPECT_NEAR(picture.firstRow[2], 26, 2);
        } else if (c.expected == ReadbackFormat::bgra) {
            // Straight alpha, as receivers of BGRA with transparency take it: white at half.
            ASSERT_GE(picture.firstRow.size(), 4u);
            for (size_t channel = 0; channel < 3; ++channel)
                EXPECT_NEAR(picture.firstRow[channel], 255, 2);
            EXPECT_NEAR(picture.firstRow[3], 128, 1);
        }
    }
}

// Making a sender sets up the runtime's and dropping one joins its threads: neither runs on the
// render thread, whose every output would stall meanwhile.
TEST_F(OutputSenderTest, SendersAreMadeAndDroppedOffTheRenderThread)
{
    show.outputNdiEnabled[1] = true;
    show.outputOmtEnabled[2] = true;
    start();
    ASSERT_TRUE(waitForFirstPass(*waitForSender(1, SenderKind::ndi)));
    ASSERT_TRUE(waitForSender(2, SenderKind::omt));
    show.outputNdiEnabled[1] = false;
    publish(show);
    ASSERT_TRUE(pollUntil([&] { return senders.destroyedOn().size() == 1; }));
    outputs->stop();
    EXPECT_EQ(senders.madeOn(), (std::vector<std::string>{"Korvo senders", "Korvo senders"}));
    EXPECT_EQ(senders.destroyedOn(), (std::vector<std::string>{"Korvo senders", "Korvo senders"}));
}

// A runtime that refuses the sender is asked again about once a second, not on every tick, and
// says so once; the sender comes up when the runtime takes it.
TEST_F(OutputSenderTest, ARefusedSenderIsAskedForAboutOnceASecondAndLoggedOnce)
{
    StderrCapture log;
    senders.refuse = true;
    show.outputNdiEnabled[1] = true;
    const auto since = std::chrono::steady_clock::now();
    start();
    ASSERT_TRUE(pollUntil([&] { return senders.requests >= 3; }, std::chrono::seconds(20)));
    const int requests = senders.requests;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    EXPECT_GE(seconds, 1.9) << "three requests a second apart";
    EXPECT_LE(requests, seconds + 2) << "requests in " << seconds << " s";
    const std::string refused = "[ndi] Could not create NDI sender 'Korvo Output 1'";
    EXPECT_EQ(log.count(refused), 1);

    senders.refuse = false;
    ASSERT_TRUE(waitForSender(1, SenderKind::ndi));
    EXPECT_TRUE(pollUntil([&] { return log.count("[ndi] NDI sender 'Korvo Output 1' created") == 1; }));
    EXPECT_EQ(log.count(refused), 1);
}

// The pictures reach the senders after the render thread has let go of the Gpu's lock: a
// full-bandwidth NDI send may wait for the runtime, and the decoders and recorders must not.
TEST_F(OutputSenderTest, PicturesReachTheSendersWithoutTheGpuLockHeld)
{
    show.outputNdiEnabled[1] = true;
    start();
    auto ndi = waitForSender(1, SenderKind::ndi);
    ASSERT_TRUE(ndi);
    ndi->lockProbe = &gpu;
    const size_t before = ndi->pictures().size();
    ASSERT_TRUE(waitForPictures(*ndi, before + 5));
    ndi->lockProbe = nullptr;
    EXPECT_EQ(ndi->sentUnderLock, 0);
}

// A camera whose every picture takes the compositor 30 ms to fetch, so that composing takes longer
// than a 60 fps period; at each fetch it notes the newest picture the sender had by then.
class SlowCamera final : public FedInput {
public:
    SlowCamera() : FedInput("Slow camera") {}
    std::shared_ptr<const VideoFrame> latestFrame() override
    {
        std::shared_ptr<FakeSender> watched;
        {
            std::lock_guard lock(mutex);
            watched = sender;
        }
        if (watched) {
            const std::vector<FakeSender::Picture> pictures = watched->pictures();
            std::lock_guard lock(mutex);
            fetches.push_back({MonotonicClock::ticks(), pictures.empty() ? 0 : pictures.back().frameTime});
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        return FedInput::latestFrame();
    }

    struct Fetch {
        int64_t at = 0;
        int64_t newestSent = 0; // the frame time of the sender's newest picture then
    };
    std::mutex mutex;
    std::shared_ptr<FakeSender> sender; // watched while set
    std::vector<Fetch> fetches;
};

// While composing takes longer than a frame, each read-back picture still goes out before the
// next composition, not after it: a frame of delay gained whenever the renderer gets busy (an
// output switched on) is a hitch on every other output.
TEST_F(OutputSenderTest, APictureReadBackGoesOutBeforeTheNextIsComposed)
{
    auto slow = std::make_shared<SlowCamera>();
    show.inputs.push_back({slow, slow->id, InputKind::captureDevice});
    show.program = slow->id;
    show.frameRate = FrameRate::p60;
    feed(*slow, 0x0000FF);
    show.outputNdiEnabled[1] = true;
    start();
    auto ndi = waitForSender(1, SenderKind::ndi);
    ASSERT_TRUE(ndi && waitForFirstPass(*ndi));
    const auto watch = [&](std::shared_ptr<FakeSender> sender) {
        std::lock_guard lock(slow->mutex);
        slow->sender = std::move(sender);
    };
    watch(ndi);
    ASSERT_TRUE(waitForPictures(*ndi, ndi->pictures().size() + 12));
    watch(nullptr);

    // Each composition reads the camera once: by the third fetch from now, the picture made at
    // the second (after the first fetch) has gone out, or it waited for a whole composition.
    std::lock_guard lock(slow->mutex);
    const auto& fetches = slow->fetches;
    ASSERT_GE(fetches.size(), 8u);
    int onTime = 0;
    for (size_t n = 2; n < fetches.size(); ++n)
        onTime += fetches[n].newestSent > fetches[n - 2].at;
    EXPECT_GE(onTime, static_cast<int>(fetches.size() - 2) / 2) << "of " << fetches.size() - 2 << " compositions";
}

TEST_F(OutputSenderTest, SoundGoesToEverySenderInBlocksOfOneFramePeriod)
{
    auto tap = std::make_shared<AudioTapReader>(4 * 48000);
    std::atomic<int> opened{0};
    std::atomic<int> closed{0};
    outputs->setAudioTapHooks(
        [&] {
            opened++;
            return tap;
        },
        [&](const std::shared_ptr<AudioTapReader>& reader) {
            EXPECT_EQ(reader, tap);
            closed++;
        });
    // The engine's part: 10 ms blocks of the program mix.
    std::atomic<bool> mixing{true};
    std::thread engine([&] {
        std::vector<float> left(480, 0.25f), right(480, -0.25f);
        int64_t position = 0;
        while (mixing) {
            tap->write(left.data(), right.data(), 480, position);
            position += 480;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    show.outputNdiEnabled[1] = true;
    show.outputOmtEnabled[1] = true;
    start();
    auto ndi = waitForSender(1, SenderKind::ndi);
    auto omt = waitForSender(1, SenderKind::omt);
    EXPECT_TRUE(waitForFirstPass(*ndi)); // no ASSERT while the engine thread runs
    EXPECT_TRUE(pollUntil([&] { return ndi->audioBlocks().size() >= 3 && omt->audioBlocks().size() >= 3; }));
    for (int block : ndi->audioBlocks())
        EXPECT_EQ(block, 1920) << "one 25 fps period at 48 kHz";

    show.frameRate = FrameRate::p50;
    publish(show);
    EXPECT_TRUE(pollUntil([&] { return ndi->audioBlocks().back() == 960; })) << "from the next pass on";

    show.outputNdiEnabled[1] = false;
    show.outputOmtEnabled[1] = false;
    publish(show);
    EXPECT_TRUE(pollUntil([&] { return closed == 1; })) << "the tap closes with the output's last sender";
    EXPECT_EQ(opened, 1) << "one tap per output, shared by its senders";

    // Stopping with a sender running closes its tap too.
    show.outputOmtEnabled[2] = true;
    publish(show);
    EXPECT_TRUE(pollUntil([&] { return opened == 2; })) << "the sender of output 2 opens a tap";
    outputs->stop();
    EXPECT_EQ(closed, 2) << "every tap opened is closed when the outputs stop";
    mixing = false;
    engine.join();
}

} // namespace
} // namespace korvo::test
