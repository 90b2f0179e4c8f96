#include "sync_test/sync_test_manager.h"

#include "core/monotonic_clock.h"
#include "core/ui_thread.h"
#include "audio/audio_capture.h"
#include "audio/audio_channel.h"
#include "audio/audio_engine.h"
#include "inputs/input.h"

#include "audio/case_name.h"
#include "mixer/fake_input.h"
#include "support/poll_until.h"
#include "support/pulse_server.h"
#include "support/run_ui_until.h"
#include "support/stderr_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvo {

// Reaches the cycle accounting directly, so the tables below need no 1.5 s per cycle.
class SyncTestManagerTestPeer {
public:
    explicit SyncTestManagerTestPeer(SyncTestManager& manager) : m_(manager) {}

    void startMeasuring()
    {
        std::lock_guard lock(m_.mutex_);
        m_.measurement_.measuring = true;
        m_.measurement_.status = "Measuring…";
    }
    // One cycle; an empty offset is a cycle without both detections.
    void cycle(std::optional<double> offsetMs)
    {
        std::lock_guard lock(m_.mutex_);
        if (offsetMs)
            m_.recordCycle(10.0 + *offsetMs / 1000.0, 10.0);
        else
            m_.recordCycle(std::nullopt, std::nullopt);
    }
    // The pattern counts as live without the worker, which would beep and watch on its own.
    void markPatternLive()
    {
        std::lock_guard lock(m_.mutex_);
        m_.patternLive_ = true;
    }
    void openCycle(double now)
    {
        std::lock_guard lock(m_.mutex_);
        m_.measurement_.cycleStart = now;
    }
    void openCycleWithFlashSeen(double now)
    {
        std::lock_guard lock(m_.mutex_);
        m_.measurement_.cycleStart = now;
        m_.measurement_.videoSeen = now;
    }
    void watch(double now, std::optional<double> video, std::optional<double> audio)
    {
        std::lock_guard lock(m_.mutex_);
        m_.watch(now, video, audio);
    }
    int cycles()
    {
        std::lock_guard lock(m_.mutex_);
        return m_.measurement_.cycles;
    }

private:
    SyncTestManager& m_;
};

namespace {

// A camera without sound, or a source whose channel carries sound of its own.
std::shared_ptr<test::FakeInput> probe(InputKind kind, bool withAudio)
{
    return std::make_shared<test::FakeInput>("probe", kind, withAudio ? test::Sound::live : test::Sound::none, false);
}

struct UiThreadForTest {
    UiThreadForTest() { UiThread::attach(); }
    ~UiThreadForTest() { UiThread::shutdown(); }
};

struct MeasureCase {
    const char* name;
    bool pattern;
    bool camera;
    bool microphone;
    const char* status;
    bool measuring;
};

void PrintTo(const MeasureCase& c, std::ostream* out)
{
    *out << c.name;
}

class SyncTestMeasureChecks : public testing::TestWithParam<MeasureCase> {};

TEST_P(SyncTestMeasureChecks, SayWhatIsMissingInOrder)
{
    const MeasureCase c = GetParam();
    UiThreadForTest ui;
    SyncTestManager manager(nullptr);
    if (c.camera)
        manager.setCamera(probe(InputKind::captureDevice, false));
    if (c.microphone)
        manager.setMicrophone(probe(InputKind::audioDevice, true));
    manager.setPatternLive(c.pattern);
    manager.measure();
    EXPECT_EQ(manager.statusText(), c.status);
    EXPECT_EQ(manager.isMeasuring(), c.measuring);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SyncTestMeasureChecks,
    testing::Values(
        MeasureCase{"NothingAtAll", false, false, false, "Turn on the sync test pattern first", false},
        MeasureCase{"NoPatternWithBothPicked", false, true, true, "Turn on the sync test pattern first", false},
        MeasureCase{"NoCameraNoMicrophone", true, false, false, "Pick which camera is filming the screen first", false},
        MeasureCase{"NoCamera", true, false, true, "Pick which camera is filming the screen first", false},
        MeasureCase{"NoMicrophone", true, true, false,
                    "Pick which microphone/soundcard channel is miking this shot first", false},
        MeasureCase{"Everything", true, true, true, "Measuring…", true}),
    test::NameByPrintTo());

struct CycleCase {
    const char* name;
    std::vector<std::optional<double>> cycles; // offset in ms, or a miss
    std::optional<double> result;
    std::string status;
    int cyclesUsed; // how many of the cycles given were taken before measuring ended
};

void PrintTo(const CycleCase& c, std::ostream* out)
{
    *out << c.name;
}

class SyncTestCycles : public testing::TestWithParam<CycleCase> {};

TEST_P(SyncTestCycles, EndWithTheMedianOrTheReason)
{
    const CycleCase c = GetParam();
    UiThreadForTest ui;
    SyncTestManager manager(nullptr);
    SyncTestManagerTestPeer peer(manager);
    peer.startMeasuring();
    int used = 0;
    for (const std::optional<double>& offset : c.cycles) {
        if (!manager.isMeasuring())
            break;
        peer.cycle(offset);
        ++used;
    }
    EXPECT_FALSE(manager.isMeasuring());
    EXPECT_EQ(used, c.cyclesUsed);
    EXPECT_EQ(manager.statusText(), c.status);
    ASSERT_EQ(manager.measuredDelay().has_value(), c.result.has_value());
    if (c.result) {
        EXPECT_NEAR(*manager.measuredDelay(), *c.result, 1e-6);
    }
}

std::vector<std::optional<double>> hitThenThreeMisses()
{
    std::vector<std::optional<double>> cycles;
    for (const double hit : {50.0, 10.0, 30.0, 20.0, 40.0})
        cycles.insert(cycles.end(), {hit, std::nullopt, std::nullopt, std::nullopt});
    return cycles;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SyncTestCycles,
    testing::Values(
        CycleCase{"SixGoodCyclesGiveTheUpperMedian",
                  {40.0, 42.0, 38.0, 45.0, 41.0, 39.0, 99.0},
                  41.0,
                  "Video arrives 41ms after audio, from 6 cycle(s) — Apply to delay audio into sync",
                  6},
        CycleCase{"FourMissesInARowAfterGoodCycles",
                  {40.0, 41.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 40.0},
                  std::nullopt,
                  "Couldn't detect 4 flashes/beeps in a row — check the camera is framed on the screen and its "
                  "mic can hear the room",
                  6},
        CycleCase{"TwentyCyclesWithFiveHitsFinishWithThem", hitThenThreeMisses(), 30.0,
                  "Video arrives 30ms after audio, from 5 cycle(s) — Apply to delay audio into sync", 20},
        CycleCase{"AudioLateIsReportedWithoutAResult",
                  {-30.0, -31.0, -29.0, -30.0, -28.0, -32.0},
                  std::nullopt,
                  "Audio already arrives 30ms after video, from 6 cycle(s) — can't fix this with additional "
                  "audio delay",
                  6}),
    test::NameByPrintTo());

struct ApplyCase {
    const char* name;
    float delayWhileMeasuring;
    double offsetMs;
    std::string finished; // the status once measured
    float applied;
    const char* status;
};

void PrintTo(const ApplyCase& c, std::ostream* out)
{
    *out << c.name;
}

class SyncTestApply : public testing::TestWithParam<ApplyCase> {};

std::string arrives(int ms)
{
    return "Video arrives " + std::to_string(ms) + "ms after audio, from 6 cycle(s) — Apply to delay audio into sync";
}

// The microphone's level meter follows its delayed sound, so what is measured is the offset that
// remains on top of the delay already in force.
TEST_P(SyncTestApply, AddsTheOffsetToTheDelayInForceWhileMeasuring)
{
    const ApplyCase c = GetParam();
    UiThreadForTest ui;
    SyncTestManager manager(nullptr);
    SyncTestManagerTestPeer peer(manager);
    auto microphone = probe(InputKind::audioDevice, true);
    microphone->audioChannel()->delayMs = c.delayWhileMeasuring;
    manager.setCamera(probe(InputKind::ndi, false));
    manager.setMicrophone(microphone);
    manager.setPatternLive(true);
    manager.measure();
    ASSERT_TRUE(manager.isMeasuring());
    for (int i = 0; i < SyncTestManager::kGoodCyclesWanted; ++i)
        peer.cycle(c.offsetMs);
    EXPECT_EQ(manager.statusText(), c.finished);
    microphone->audioChannel()->delayMs = 0.0f; // changed after measuring: not what was heard
    manager.apply();
    EXPECT_FLOAT_EQ(microphone->audioChannel()->delayMs.load(), c.applied);
    EXPECT_EQ(manager.statusText(), c.status);
    manager.apply(); // pressing again gives the same delay, not twice the offset
    EXPECT_FLOAT_EQ(microphone->audioChannel()->delayMs.load(), c.applied);
}

INSTANTIATE_TEST_SUITE_P(Cases, SyncTestApply,
                         testing::Values(ApplyCase{"NoDelayBefore", 0.0f, 41.0, arrives(41), 41.0f,
                                                   "Applied — delay set to 41ms"},
                                         ApplyCase{"DelayAlreadySet", 100.0f, 40.0, arrives(140), 140.0f,
                                                   "Applied — delay set to 140ms"},
                                         // A true lag of 40 ms measured under a 100 ms delay.
                                         ApplyCase{"DelayAlreadyTooLong", 100.0f, -60.0, arrives(40), 40.0f,
                                                   "Applied — delay set to 40ms"},
                                         ApplyCase{"ClampedAt500", 0.0f, 612.0, arrives(612), 500.0f,
                                                   "Applied — delay set to 500ms"},
                                         ApplyCase{"SumClampedAt500", 480.0f, 40.0, arrives(520), 500.0f,
                                                   "Applied — delay set to 500ms"}),
                         test::NameByPrintTo());

TEST(SyncTest, ApplyAndNudgeWithoutAMicrophoneChannelDoNothing)
{
    UiThreadForTest ui;
    SyncTestManager manager(nullptr);
    SyncTestManagerTestPeer peer(manager);
    auto silent = probe(InputKind::ndi, false);
    manager.setMicrophone(silent);
    peer.startMeasuring();
    for (int i = 0; i < SyncTestManager::kGoodCyclesWanted; ++i)
        peer.cycle(40.0);
    const std::string status = manager.statusText();
    manager.apply();
    manager.nudgeDelay(10);
    EXPECT_EQ(manager.statusText(), status);

    auto microphone = probe(InputKind::audioDevice, true);
    manager.setMicrophone(microphone);
    manager.nudgeDelay(-10);
    EXPECT_FLOAT_EQ(microphone->audioChannel()->delayMs.load(), 0.0f);
    manager.nudgeDelay(5);
    manager.nudgeDelay(1);
    EXPECT_FLOAT_EQ(microphone->audioChannel()->delayMs.load(), 6.0f);
    manager.nudgeDelay(1000);
    EXPECT_FLOAT_EQ(microphone->audioChannel()->delayMs.load(), 500.0f);
}

TEST(SyncTest, CancelledMeasurementLeavesNoCycleForTheNextOne)
{
    UiThreadForTest ui;
    SyncTestManager manager(nullptr);
    SyncTestManagerTestPeer peer(manager);
    manager.setCamera(probe(InputKind::ndi, false));
    manager.setMicrophone(probe(InputKind::audioDevice, true));
    peer.markPatternLive(); // no worker: its own beep could open a fair cycle meanwhile
    manager.measure();
    const double now = MonotonicClock::now();
    peer.openCycleWithFlashSeen(now);
    manager.cancel();
    EXPECT_EQ(manager.statusText(), "Cancelled");
    manager.measure();
    // A sound heard before the next beep opens a cycle belongs to no cycle at all.
    peer.watch(now + 0.05, 1.0, 1.0);
    EXPECT_EQ(peer.cycles(), 0);
    EXPECT_TRUE(manager.isMeasuring());
}

// Audio that is early even with no delay at all cannot be mended by delaying it more.
TEST(SyncTest, AudioLateEvenWithoutTheDelayInForceIsNoResult)
{
    UiThreadForTest ui;
    SyncTestManager manager(nullptr);
    SyncTestManagerTestPeer peer(manager);
    auto microphone = probe(InputKind::audioDevice, true);
    microphone->audioChannel()->delayMs = 20.0f;
    manager.setCamera(probe(InputKind::ndi, false));
    manager.setMicrophone(microphone);
    peer.markPatternLive();
    manager.measure();
    for (int i = 0; i < SyncTestManager::kGoodCyclesWanted; ++i)
        peer.cycle(-50.0);
    EXPECT_EQ(manager.statusText(), "Audio already arrives 30ms after video, from 6 cycle(s) — can't fix this with "
                                    "additional audio delay");
    EXPECT_FALSE(manager.measuredDelay());
}

// Measure keeps what the pattern has learnt of the room: a steady picture and steady room noise,
// both well above nothing, are no flash and no beep.
TEST(SyncTest, MeasureKeepsTheRoomsBaselines)
{
    UiThreadForTest ui;
    SyncTestManager manager(nullptr);
    SyncTestManagerTestPeer peer(manager);
    manager.setCamera(probe(InputKind::ndi, false));
    manager.setMicrophone(probe(InputKind::audioDevice, true));
    peer.markPatternLive();
    double now = 100.0;
    for (int pass = 0; pass < 300; ++pass, now += 0.01)
        peer.watch(now, 0.5, 0.05);
    manager.measure();
    ASSERT_TRUE(manager.isMeasuring());
    peer.openCycle(now);
    for (int pass = 0; pass < 20; ++pass)
        peer.watch(now + 0.01 * pass, 0.5, 0.05);
    EXPECT_EQ(peer.cycles(), 0) << "nothing rose above the room, so the cycle is still open";
    peer.watch(now + 0.61, 0.5, 0.05);
    EXPECT_EQ(peer.cycles(), 1);
    EXPECT_TRUE(manager.isMeasuring()) << manager.statusText();
    EXPECT_FALSE(manager.measuredDelay());
}

// The picked camera and microphone go with their inputs; a measurement that needed them ends.
TEST(SyncTest, InputsThatLeaveTheShowAreLetGo)
{
    UiThreadForTest ui;
    SyncTestManager manager(nullptr);
    std::shared_ptr<Input> camera = probe(InputKind::captureDevice, false);
    std::shared_ptr<Input> microphone = probe(InputKind::audioDevice, true);
    const std::weak_ptr<Input> cameraLeft = camera;
    manager.setCamera(camera);
    manager.setMicrophone(microphone);
    manager.setPatternLive(true);
    manager.measure();
    ASSERT_TRUE(manager.isMeasuring());

    manager.forgetInput(Uuid::generate());
    EXPECT_EQ(manager.camera(), camera) << "another input's going changes nothing";
    EXPECT_TRUE(manager.isMeasuring());

    manager.forgetInput(camera->id);
    EXPECT_EQ(manager.camera(), nullptr);
    EXPECT_EQ(manager.microphone(), microphone);
    EXPECT_FALSE(manager.isMeasuring());
    EXPECT_EQ(manager.statusText(), "Cancelled");
    camera.reset();
    // The worker may have held a copy while looking; that one goes on the UI thread.
    EXPECT_TRUE(test::runUiUntil([&] { return cameraLeft.expired(); }));
    manager.forgetInput(microphone->id);
    EXPECT_EQ(manager.microphone(), nullptr);
    manager.setPatternLive(false);
}

TEST(SyncTest, CandidatesByKindAndSound)
{
    const std::vector<std::shared_ptr<Input>> inputs = {
        probe(InputKind::ndi, true),          probe(InputKind::mediaFile, true),
        probe(InputKind::captureDevice, false), probe(InputKind::audioDevice, true),
        probe(InputKind::omt, false),         probe(InputKind::stillImage, false),
    };
    EXPECT_EQ(SyncTestManager::cameraCandidates(inputs),
              (std::vector<std::shared_ptr<Input>>{inputs[0], inputs[2], inputs[4]}));
    EXPECT_EQ(SyncTestManager::microphoneCandidates(inputs),
              (std::vector<std::shared_ptr<Input>>{inputs[0], inputs[3]}));
}

TEST(SyncTest, FlashesOnlyWhileThePatternIsLive)
{
    test::StderrCapture logs;
    UiThreadForTest ui;
    SyncTestManager manager(nullptr);
    EXPECT_EQ(manager.flashLevel(MonotonicClock::ticks()), 0.0f);
    manager.setPatternLive(true);
    EXPECT_EQ(manager.statusText(),
              "Sync test pattern is live — frame the camera on the external screen, then Measure");
    // The first beep comes at once; its flash starts 5 ms later (no output latency here).
    ASSERT_TRUE(test::pollUntil([&] { return manager.flashLevel(MonotonicClock::ticks()) == 1.0f; }));
    manager.setPatternLive(false);
    EXPECT_EQ(manager.flashLevel(MonotonicClock::ticks()), 0.0f);
    EXPECT_EQ(logs.count("[audio] sync test on"), 1);
    EXPECT_EQ(logs.count("[audio] sync test off"), 1);

    int notes = 0;
    manager.changed.subscribe([&] { ++notes; });
    UiThread::runPending();
    EXPECT_EQ(notes, 2); // on, off
}

// An input that notes the thread its last owner let it go on.
class ThreadNotingInput final : public Input {
public:
    explicit ThreadNotingInput(std::promise<std::thread::id>& endedOn)
        : Input("camera")
        , endedOn_(endedOn)
    {
    }
    ~ThreadNotingInput() override { endedOn_.set_value(std::this_thread::get_id()); }
    InputKind kind() const override { return InputKind::captureDevice; }
    SourceDescriptor descriptor() const override { return {}; }

private:
    std::promise<std::thread::id>& endedOn_;
};

// The worker holds the picked camera while it looks at it. One unpicked meanwhile, with no other
// owner, must still go on the UI thread, which owns the inputs (a capture input joins its threads
// as it goes).
TEST(SyncTest, ACameraUnpickedWhileWatchedGoesOnTheUiThread)
{
    UiThreadForTest ui;
    SyncTestManager manager(nullptr);
    std::promise<std::thread::id> endedOn;
    std::future<std::thread::id> ended = endedOn.get_future();
    std::promise<void> looking;
    std::promise<void> resume;
    std::shared_future<void> resumed = resume.get_future().share();
    std::atomic<bool> first{true};
    manager.setFlashDetector([&](Input&) -> std::optional<double> {
        if (first.exchange(false)) {
            looking.set_value();
            resumed.wait();
        }
        return 0.0;
    });
    manager.setCamera(std::make_shared<ThreadNotingInput>(endedOn));
    manager.setPatternLive(true);
    ASSERT_EQ(looking.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    manager.setCamera(nullptr);
    resume.set_value();
    ASSERT_TRUE(test::pollUntil([&] {
        UiThread::runPending();
        return ended.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    EXPECT_EQ(ended.get(), std::this_thread::get_id());
    manager.setPatternLive(false);
}

// A camera that shows the card 40 ms late and a microphone that hears the beep as it leaves the
// speakers, both scripted from the card's own flash at the moment the worker looks (it looks at
// the camera, then at once at the microphone's level): no thread of the test's own runs between,
// so a loaded machine cannot put the two out of step.
TEST(SyncTest, MeasuresAScriptedFortyMillisecondLag)
{
    UiThreadForTest ui;
    SyncTestManager manager(nullptr);
    auto camera = probe(InputKind::captureDevice, false);
    auto microphone = probe(InputKind::audioDevice, true);
    const int64_t lag = MonotonicClock::secondsToTicks(0.040);
    manager.setFlashDetector([&](Input&) -> std::optional<double> {
        const int64_t now = MonotonicClock::ticks();
        microphone->audioChannel()->level = manager.flashLevel(now) > 0 ? 0.6f : 0.005f;
        return 0.1 + 0.8 * manager.flashLevel(now - lag);
    });
    manager.setCamera(camera);
    manager.setMicrophone(microphone);

    manager.setPatternLive(true);
    manager.measure();
    const bool ended = test::pollUntil([&] { return !manager.isMeasuring(); }, std::chrono::seconds(40));
    ASSERT_TRUE(ended) << manager.statusText();
    ASSERT_TRUE(manager.measuredDelay()) << manager.statusText();
    EXPECT_NEAR(*manager.measuredDelay(), 40.0, 10.0) << manager.statusText();
}

// The real path of the sound: the beep is mixed by the engine, played to a null sink, and heard
// back from the sink's monitor by a capture into the microphone's channel.
TEST(SyncTest, RealBeepFromANullSinkCompletesAMeasurement)
{
    test::PulseServer server;
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_GE(server.loadNullSink("speakers"), 0);
    UiThreadForTest ui;
    AudioEngine engine(true);
    engine.setMainDevice("speakers");
    engine.start();
    ASSERT_TRUE(test::pollUntil([&] { return engine.outputLatency() > 0; }));

    SyncTestManager manager(&engine);
    auto camera = probe(InputKind::captureDevice, false);
    auto microphone = probe(InputKind::audioDevice, true);
    const Uuid microphoneId = Uuid::generate();
    engine.addSource(microphoneId, microphone->audioChannel()); // its level meter runs on the engine
    AudioCapture capture;
    ASSERT_TRUE(capture.start(
        "speakers.monitor",
        [&](const float* const* planes, int channels, int frames, int rate, int64_t time) {
            microphone->audioChannel()->push(planes, channels, frames, rate, time);
        },
        [](const bool&, const std::string&) {}));
    manager.setFlashDetector([&](Input&) -> std::optional<double> {
        return manager.flashLevel(MonotonicClock::ticks());
    });
    manager.setCamera(camera);
    manager.setMicrophone(microphone);
    manager.setPatternLive(true);
    manager.measure();
    const bool ended = test::pollUntil([&] { return !manager.isMeasuring(); }, std::chrono::seconds(45));
    manager.setPatternLive(false);
    capture.stop();
    engine.removeSource(microphoneId);
    engine.stop();
    ASSERT_TRUE(ended) << manager.statusText();
    const std::string status = manager.statusText();
    EXPECT_TRUE(status.starts_with("Video arrives") || status.starts_with("Audio already arrives")) << status;
}

} // namespace
} // namespace korvo
