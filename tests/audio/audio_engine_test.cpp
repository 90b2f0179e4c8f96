#include "audio/audio_engine.h"

#include "core/monotonic_clock.h"
#include "core/ui_thread.h"
#include "audio/audio_channel.h"
#include "audio/timer_pacer.h"
#include "audio_engine_peer.h"
#include "engine_test_channels.h"
#include "support/child_process.h"
#include "support/poll_until.h"
#include "support/stderr_capture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace korvo {
namespace {

using namespace std::chrono_literals;

// Until the render thread has mixed two more blocks: every plan published before this was called
// has been taken by then.
bool waitForTwoBlocks(const AudioEngine& engine)
{
    const int64_t from = engine.clock().samplePosition;
    return test::pollUntil([&] { return engine.clock().samplePosition >= from + 960; });
}

// Reads a tap from a thread of its own and keeps every frame with its position.
class TapConsumer {
public:
    explicit TapConsumer(std::shared_ptr<AudioTapReader> reader)
        : reader_(std::move(reader))
        , thread_([this] {
            std::vector<float> left(4800), right(4800);
            while (!stop_.load()) {
                int64_t start = -1;
                const int got = reader_->read(left.data(), right.data(), 4800, &start);
                if (got > 0) {
                    std::lock_guard lock(mutex_);
                    if (firstStart_ < 0)
                        firstStart_ = start;
                    if (nextStart_ >= 0 && start != nextStart_)
                        gaps_ += 1;
                    nextStart_ = start + got;
                    left_.insert(left_.end(), left.begin(), left.begin() + got);
                }
                std::this_thread::sleep_for(3ms);
            }
        })
    {
    }
    ~TapConsumer() { stopNow(); }

    void stopNow()
    {
        stop_.store(true);
        if (thread_.joinable())
            thread_.join();
    }
    int64_t firstStart() const
    {
        std::lock_guard lock(mutex_);
        return firstStart_;
    }
    size_t frames() const
    {
        std::lock_guard lock(mutex_);
        return left_.size();
    }
    // After stopNow.
    const std::vector<float>& left() const { return left_; }
    int gaps() const { return gaps_; }

private:
    std::shared_ptr<AudioTapReader> reader_;
    mutable std::mutex mutex_;
    int64_t firstStart_ = -1;
    int64_t nextStart_ = -1;
    int gaps_ = 0;
    std::vector<float> left_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The tap's frames sit on the clock's time line: its first frame is the start of a block the
// clock reported no earlier than the tap was added, and no later than the frame was read. (A
// watcher polling the clock can miss a position when the engine catches up on a late block, so
// the test brackets the position instead of waiting to see it.)
TEST(AudioEngine, TapFramesCarryTheClockPositionOfTheirBlock)
{
    // Declared before the engine, so that the engine stops before it goes on any early return.
    // Queued whole, as much as the channel holds: no feeder that a loaded machine runs late.
    constexpr double queuedSeconds = 5.0;
    const std::unique_ptr<AudioChannel> channel = test::makeConstantChannel(0.25f, 0.25f, queuedSeconds);
    AudioEngine engine(false);
    const Uuid id = Uuid::generate();
    engine.addSource(id, channel.get());
    engine.setProgramSources({id});
    engine.start();
    ASSERT_TRUE(test::pollUntil([&] { return engine.clock().samplePosition > 4800; }));

    const int64_t clockBefore = engine.clock().samplePosition;
    // A minute long, so that only a hang of the consumer could leave it behind the writer.
    TapConsumer consumer(engine.addTap({AudioTapSource::programMix, {}}, 60.0));
    ASSERT_TRUE(test::pollUntil([&] { return consumer.firstStart() >= 0; }));
    const int64_t clockAfter = engine.clock().samplePosition;
    ASSERT_TRUE(test::pollUntil([&] { return consumer.frames() >= 48000; }));
    consumer.stopNow();
    EXPECT_EQ(consumer.firstStart() % 480, 0);
    EXPECT_GT(consumer.firstStart(), clockBefore);
    EXPECT_LE(consumer.firstStart(), clockAfter);
    EXPECT_EQ(consumer.gaps(), 0);

    // The tap carries the mix in every frame of a block mixed while the channel still had sound
    // (kept 100 ms clear of its end): a machine held long enough takes the tap past it.
    const std::vector<float>& left = consumer.left();
    const int64_t soundEnd = static_cast<int64_t>(queuedSeconds * 48000) - 4800;
    const auto withSound =
        static_cast<size_t>(std::clamp<int64_t>(soundEnd - consumer.firstStart(), 0, static_cast<int64_t>(left.size())));
    const auto notTheMix = std::count_if(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(withSound),
                                         [](float sample) { return std::abs(sample - 0.25f) > 1e-6f; });
    EXPECT_EQ(notTheMix, 0) << "of " << withSound << " frames";

    engine.stop();
    engine.removeSource(id);
    if (withSound == 0)
        GTEST_SKIP() << "the tap began after the channel's sound ended: what it carries was not checked";
}

TEST(AudioEngine, TapLengthsAreKeptBetweenHalfASecondAndAMinute)
{
    AudioEngine engine(false);
    const std::pair<double, int64_t> cases[] = {
        {0.1, 24000},
        {-1.0, 24000},
        {std::numeric_limits<double>::quiet_NaN(), 24000},
        {4.0, 192000},
        {60.0, 2880000},
        {3600.0, 2880000},
        {1e300, 2880000},
        {std::numeric_limits<double>::infinity(), 2880000},
    };
    for (auto [seconds, frames] : cases) {
        auto reader = engine.addTap({AudioTapSource::programMix, {}}, seconds);
        EXPECT_EQ(reader->capacity(), frames) << seconds;
        engine.removeTap(reader);
    }
}

TEST(AudioEngine, TapAddedWhileStoppedStartsAtTheNextBlock)
{
    AudioEngine engine(false);
    engine.start();
    ASSERT_TRUE(test::pollUntil([&] { return engine.clock().samplePosition >= 960; }));
    engine.stop();
    const int64_t last = engine.clock().samplePosition;

    // Read from its oldest frame on, which a minute's length keeps however late the test reads.
    auto reader = engine.addTap({AudioTapSource::mainMix, {}}, 60.0);
    EXPECT_EQ(reader->capacity(), 2880000);
    reader->seek(0);
    engine.start();
    std::vector<float> left(480), right(480);
    int64_t start = -1;
    ASSERT_TRUE(test::pollUntil([&] { return reader->read(left.data(), right.data(), 480, &start) > 0; }));
    EXPECT_EQ(start, last + 480) << "the sample position survives a stop and a start";
}

TEST(AudioEngine, RemovedChannelIsNeverTouchedAgain)
{
    std::unique_ptr<AudioChannel> channel; // outlives the engine if an assertion returns early
    AudioEngine engine(false);
    engine.start();
    const Uuid id = Uuid::generate();
    for (int round = 0; round < 20; ++round) {
        channel = test::makeConstantChannel(0.5f, 0.5f);
        engine.addSource(id, channel.get());
        ASSERT_TRUE(test::pollUntil([&] { return channel->level.load() > 0.0f; }));
        engine.removeSource(id);
        // The render thread writes the level every block; after removal it must not.
        channel->level.store(-1.0f);
        ASSERT_TRUE(waitForTwoBlocks(engine));
        ASSERT_EQ(channel->level.load(), -1.0f) << round;
        channel.reset(); // a sanitizer build catches any later use
    }
}

// Many sources leave in one plan, and none of their channels is touched once the call returns;
// the others play on. Ids that are not registered change nothing.
TEST(AudioEngine, SourcesRemovedTogetherLeaveInOnePlan)
{
    std::vector<std::unique_ptr<AudioChannel>> channels; // outlive the engine if an assertion returns early
    AudioEngine engine(false);
    const AudioEngineTestPeer peer(engine);
    engine.start();
    std::vector<Uuid> ids;
    for (int i = 0; i < 6; ++i) {
        channels.push_back(test::makeConstantChannel(0.5f, 0.5f));
        ids.push_back(Uuid::generate());
        engine.addSource(ids.back(), channels.back().get());
    }
    for (const auto& channel : channels)
        ASSERT_TRUE(test::pollUntil([&] { return channel->level.load() > 0.0f; }));

    const uint64_t plans = peer.plansPublished();
    engine.removeSources({ids[0], Uuid::generate(), ids[2], ids[3], ids[5]});
    EXPECT_EQ(peer.plansPublished(), plans + 1);
    // The render thread writes a level every block for each channel it reads.
    for (const auto& channel : channels)
        channel->level.store(-1.0f);
    ASSERT_TRUE(waitForTwoBlocks(engine));
    for (size_t i = 0; i < channels.size(); ++i) {
        const bool removed = i != 1 && i != 4;
        EXPECT_EQ(channels[i]->level.load() == -1.0f, removed) << i;
        if (removed)
            channels[i].reset(); // a sanitizer build catches any later use
    }

    engine.removeSources({ids[0], Uuid::generate()});
    engine.removeSources({});
    EXPECT_EQ(peer.plansPublished(), plans + 1);
    engine.removeSources({ids[1], ids[4]});
}

TEST(AudioEngine, ReplacedChannelIsReleasedBeforeAddSourceReturns)
{
    // Both outlive the engine if an assertion returns early.
    std::unique_ptr<AudioChannel> current = test::makeConstantChannel(0.5f, 0.5f);
    std::unique_ptr<AudioChannel> next;
    AudioEngine engine(false);
    engine.start();
    const Uuid id = Uuid::generate();
    engine.addSource(id, current.get());
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(test::pollUntil([&] { return current->level.load() > 0.0f; }));
        next = test::makeConstantChannel(0.25f, 0.25f);
        engine.addSource(id, next.get());
        current->level.store(-1.0f);
        ASSERT_TRUE(waitForTwoBlocks(engine));
        ASSERT_EQ(current->level.load(), -1.0f) << round;
        current = std::move(next);
    }
    engine.removeSource(id);
}

TEST(AudioEngine, RemovingOnAStoppedEngineDoesNotWait)
{
    AudioEngine engine(false);
    auto channel = test::makeConstantChannel(0.5f, 0.5f);
    auto replacement = test::makeConstantChannel(0.1f, 0.1f);
    const Uuid id = Uuid::generate();
    // A wait for a render thread that is not there would never end: the calls run on a thread of
    // their own, so that such a wait fails the test instead of hanging it.
    std::atomic<bool> done{false};
    std::thread caller([&] {
        for (const bool afterARun : {false, true}) {
            if (afterARun) {
                engine.start();
                engine.stop();
            }
            engine.addSource(id, channel.get());
            engine.addSource(id, replacement.get()); // replaced: waits only while running
            engine.removeSource(id);
            engine.removeSource(Uuid::generate());
            engine.addSource(id, nullptr);
        }
        done.store(true);
    });
    // On failure the blocked thread cannot be joined, and its end of scope ends the process.
    ASSERT_TRUE(test::pollUntil([&] { return done.load(); })) << "a remove on a stopped engine waited";
    caller.join();

    // A stopped engine frees replaced plans at once: the tap's reader is then held by its consumer
    // alone.
    for (const bool afterARun : {false, true}) {
        AudioEngine fresh(false);
        if (afterARun) {
            fresh.start();
            fresh.stop();
        }
        auto reader = fresh.addTap({AudioTapSource::programMix, {}}, 1.0);
        EXPECT_GT(reader.use_count(), 1) << "the tap record and the plan hold it";
        fresh.removeTap(reader);
        EXPECT_EQ(reader.use_count(), 1) << afterARun;
        fresh.removeTap(std::make_shared<AudioTapReader>(1000));
    }
}

TEST(AudioEngine, SourcesNamedBeforeTheyAreRegisteredCountOnceRegistered)
{
    auto channel = test::makeConstantChannel(0.3f, 0.3f);
    AudioEngine engine(false);
    const Uuid id = Uuid::generate();
    engine.setProgramSources({id, id});
    engine.start();
    auto program = engine.addTap({AudioTapSource::programMix, {}}, 1.0);
    auto own = engine.addTap({AudioTapSource::input, id}, 1.0);
    std::vector<float> left(48000), right(48000);
    ASSERT_TRUE(test::pollUntil([&] { return program->available() >= 960 && own->available() >= 960; }));
    for (auto* reader : {program.get(), own.get()}) {
        const int got = reader->read(left.data(), right.data(), 48000, nullptr);
        ASSERT_GT(got, 0);
        for (int i = 0; i < got; ++i)
            ASSERT_EQ(left[i], 0.0f);
    }

    channel->setGain(0.5f);
    engine.addSource(id, channel.get());
    // Program carries the gain once, even though the id was listed twice; the input's own tap
    // carries the sound before its gain.
    for (auto [reader, expected] : {std::pair{program.get(), 0.15f}, std::pair{own.get(), 0.3f}}) {
        ASSERT_TRUE(test::pollUntil([&] {
            const int got = reader->read(left.data(), right.data(), 48000, nullptr);
            return got > 0 && std::fabs(left[got - 1] - expected) < 1e-6f;
        })) << expected;
    }
    engine.stop();
    engine.removeSource(id);
}

// How many blocks fall due by a time is the pacer's (timer_pacer_test.cpp, on the test's times);
// here its blocks move the clock, stamped with when they were mixed: never ahead of the time they
// were due at, and never behind it by more than a catch-up under way, however late a loaded
// machine wakes the render thread (only a stall of a fifth of a second drops blocks, and the
// thread runs at real-time priority).
TEST(AudioEngine, ClockRunsAtTheSampleRateWithoutDevices)
{
    AudioEngine engine(false);
    engine.start();
    ASSERT_TRUE(test::pollUntil([&] { return engine.clock().samplePosition > 0; }));
    const auto begin = engine.clock();
    // Two seconds by the blocks' own stamps, however many blocks they brought.
    ASSERT_TRUE(test::pollUntil([&] { return engine.clock().ticks - begin.ticks >= MonotonicClock::secondsToTicks(2.0); }));
    const auto end = engine.clock();
    const double wallSeconds = MonotonicClock::ticksToSeconds(end.ticks - begin.ticks);
    const double frames = static_cast<double>(end.samplePosition - begin.samplePosition);
    // Each block is mixed once due. Either reading may have been taken in a catch-up of at most
    // twenty, the first putting the blocks after it that many ahead of its stamp, the last that
    // many behind.
    const double catchUp = (TimerPacer::kMaxCatchUpBlocks + 1) * 480.0;
    EXPECT_LE(frames, wallSeconds * 48000.0 + catchUp);
    EXPECT_GE(frames, wallSeconds * 48000.0 - catchUp) << "blocks due went unmixed over " << wallSeconds << " s";
}

TEST(AudioEngine, StartAndStopAreIdempotent)
{
    test::StderrCapture logs;
    {
        AudioEngine engine(false);
        engine.stop();
        engine.start();
        engine.start();
        ASSERT_TRUE(test::pollUntil([&] { return engine.clock().samplePosition > 0; }));
        engine.stop();
        engine.stop();
    } // the destructor stops nothing more
    EXPECT_EQ(logs.count("[audio] engine started (48000 Hz, 480-frame blocks, devices off)"), 1) << logs.text();
    EXPECT_EQ(logs.count("[audio] engine stopped"), 1);
}

TEST(AudioEngine, CueVolumeIsClampedToTheUnitRange)
{
    AudioEngine engine(false);
    EXPECT_EQ(engine.cueVolume(), 0.5f);
    const std::pair<float, float> cases[] = {
        {1.7f, 1.0f}, {-0.2f, 0.0f}, {0.3f, 0.3f}, {std::numeric_limits<float>::quiet_NaN(), 0.0f}};
    for (auto [given, stored] : cases) {
        engine.setCueVolume(given);
        EXPECT_EQ(engine.cueVolume(), stored) << given;
    }
}

TEST(AudioEngine, FadeCompletionReachesTheUiThreadOnce)
{
    UiThread::attach();
    auto channel = test::makeConstantChannel(0.5f, 0.5f);
    AudioEngine engine(false);
    engine.start();
    const Uuid id = Uuid::generate();
    engine.addSource(id, channel.get());
    std::atomic<int> calls{0};
    channel->fadeTo(0.0f, 0.05, [&] { calls += 1; });
    ASSERT_TRUE(test::pollUntil([&] {
        UiThread::runPending();
        return calls.load() > 0;
    }));
    // Mixing goes on past the fade's end; once the engine has stopped, every completion it handed
    // off has been posted.
    ASSERT_TRUE(waitForTwoBlocks(engine));
    engine.removeSource(id);
    engine.stop();
    UiThread::runPending();
    EXPECT_EQ(calls.load(), 1);
    UiThread::shutdown();
}

// The whole process must be stopped to stall the render thread, so the engine runs in a helper
// process that reports back through a pipe.
TEST(AudioEngine, StalledEngineDropsTheMissedBlocks)
{
    int toChild[2];
    int fromChild[2];
    ASSERT_EQ(pipe2(toChild, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(fromChild, O_CLOEXEC), 0);
    test::ChildProcess helper({KORVO_ENGINE_STALL_HELPER}, {.outputFd = fromChild[1], .inputFd = toChild[0]});
    ASSERT_TRUE(helper.started());
    close(toChild[0]);
    close(fromChild[1]);
    FILE* replies = fdopen(fromChild[0], "r");
    ASSERT_NE(replies, nullptr);

    char line[128] = {};
    ASSERT_NE(std::fgets(line, sizeof line, replies), nullptr);
    ASSERT_STREQ(line, "ready\n");
    std::this_thread::sleep_for(300ms);
    helper.signal(SIGSTOP);
    std::this_thread::sleep_for(500ms);
    helper.signal(SIGCONT);
    std::this_thread::sleep_for(300ms);
    close(toChild[1]);

    long long largestStep = -1;
    long long lag = -1;
    ASSERT_NE(std::fgets(line, sizeof line, replies), nullptr);
    ASSERT_EQ(std::sscanf(line, "%lld %lld", &largestStep, &lag), 2) << line;
    std::fclose(replies);
    EXPECT_EQ(helper.waitForExit(10s), 0);

    // One block after the stall (more if the watcher woke late on a loaded machine), never the
    // 50 missed nor the 20 of the catch-up limit.
    EXPECT_GE(largestStep, 480);
    EXPECT_LT(largestStep, 9600);
    // The clock stays behind the wall clock by about the stall: the 24000 frames were dropped.
    EXPECT_GE(lag, 12000);
}

} // namespace
} // namespace korvo
