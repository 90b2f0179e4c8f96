#include "audio/audio_capture.h"
#include "audio/audio_channel.h"
#include "core/monotonic_clock.h"
#include "long_server_waits.h"
#include "server_events.h"
#include "support/poll_until.h"
#include "support/pulse_server.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"
#include "support/tone_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace korvo {
namespace {

using namespace std::chrono_literals;

// What the capture thread reported, collected for the test's thread.
class Recorder {
public:
    AudioCapture::AudioCallback audio()
    {
        return [this](const float* const* planes, int channels, int frames, int sampleRate, int64_t) {
            const int64_t now = MonotonicClock::ticks();
            std::lock_guard lock(mutex_);
            if (firstArrival_ == 0)
                firstArrival_ = now;
            lastArrival_ = now;
            const double behind = MonotonicClock::ticksToSeconds(now - firstArrival_)
                                  - static_cast<double>(samples_.size()) / sampleRate;
            mostBehind_ = std::max(mostBehind_, behind);
            channels_ = channels;
            sampleRate_ = sampleRate;
            samples_.insert(samples_.end(), planes[0], planes[0] + frames);
        };
    }
    AudioCapture::StateCallback state()
    {
        return [this](const bool& running, const std::string& message) {
            std::lock_guard lock(mutex_);
            states_.emplace_back(running, message);
        };
    }

    std::vector<float> samples() const { std::lock_guard lock(mutex_); return samples_; }
    int sampleRate() const { std::lock_guard lock(mutex_); return sampleRate_; }
    int channels() const { std::lock_guard lock(mutex_); return channels_; }
    std::vector<std::pair<bool, std::string>> states() const { std::lock_guard lock(mutex_); return states_; }
    // Seconds from the first packet's arrival to the last one's.
    double arrivalSpan() const
    {
        std::lock_guard lock(mutex_);
        return MonotonicClock::ticksToSeconds(lastArrival_ - firstArrival_);
    }
    // The most by which the sound received before a packet fell short of the time from the first
    // packet's arrival to that one's, in seconds (0 when it never did).
    double mostBehind() const { std::lock_guard lock(mutex_); return mostBehind_; }
    void clearSamples() { std::lock_guard lock(mutex_); samples_.clear(); }

    bool waitForSamples(size_t count) const
    {
        return test::pollUntil([&] { return samples().size() >= count; });
    }

    bool waitForStates(size_t count) const
    {
        return test::pollUntil([&] { return states().size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    std::vector<float> samples_;
    int64_t firstArrival_ = 0; // MonotonicClock ticks
    int64_t lastArrival_ = 0;
    double mostBehind_ = 0;
    int sampleRate_ = 0;
    int channels_ = 0;
    std::vector<std::pair<bool, std::string>> states_;
};

using State = std::pair<bool, std::string>;

TEST(AudioCapture, DeliversASineSourceAtItsOwnRate)
{
    test::PulseServer server;
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_GE(server.loadSineSource("mic", 44100, 440), 0);

    Recorder recorder;
    AudioCapture capture;
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(capture.start("mic", recorder.audio(), recorder.state()));
    ASSERT_TRUE(recorder.waitForStates(1));
    ASSERT_TRUE(test::pollUntil([&] { return recorder.arrivalSpan() >= 2.0; })) << "two seconds of sound";
    capture.stop();
    const double ran = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

    EXPECT_EQ(recorder.states(), (std::vector<State>{{true, ""}}));
    EXPECT_EQ(recorder.sampleRate(), 44100);
    EXPECT_EQ(recorder.channels(), 1);
    const std::vector<float> samples = recorder.samples();
    // At the source's rate, no more than the time it ran brings, plus the two seconds a sine
    // source renders at a time.
    EXPECT_LE(static_cast<double>(samples.size()), 44100 * (ran + 2.0) + 1) << ran << " s";
    // And as each packet arrives, never short of the time since the first one came by more than
    // the threads between the source and the capture may still hold: a capture that drops or
    // holds back packets falls behind. (The source renders two seconds at a time, so this bites
    // where its second batch begins.)
    EXPECT_LE(recorder.mostBehind(), 0.1) << "the capture lost or held back sound";
    EXPECT_NEAR(test::toneFrequency(samples, 44100), 440.0, 1.0);
    EXPECT_GT(test::rmsLevel(samples), 0.01);
}

TEST(AudioCapture, FeedsAnAudioChannelThatPlaysTheToneAt48kHz)
{
    test::PulseServer server;
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_GE(server.loadSineSource("mic", 44100, 440), 0);

    AudioChannel channel("mic", false, true);
    channel.setGain(1.0f);
    AudioCapture capture;
    ASSERT_TRUE(capture.start(
        "mic",
        [&](const float* const* planes, int channels, int frames, int sampleRate, int64_t time) {
            channel.push(planes, channels, frames, sampleRate, time);
        },
        nullptr));

    // Read in 10 ms blocks as the engine does, each once the channel holds it and a block more,
    // as an output clocked by this source would: a machine that holds the test up delays the
    // sound instead of leaving gaps in it.
    std::vector<float> left;
    std::vector<float> blockLeft(480);
    std::vector<float> blockRight(480);
    while (left.size() < 2 * 48000) {
        ASSERT_TRUE(test::pollUntil([&] { return channel.backlog() >= 960; })) << "the capture stalled";
        channel.render(blockLeft.data(), blockRight.data(), 480, nullptr);
        left.insert(left.end(), blockLeft.begin(), blockLeft.end());
    }
    capture.stop();

    const std::vector<float> tone = test::fromOnset(left, 48000, 0.05f, 0.1);
    ASSERT_GT(tone.size(), 24000u) << "the channel played the captured sound";
    // The channel may read up to 0.5 % fast while it works off a backlog; a wrong capture rate
    // (48 kHz taken for 44.1 kHz) would be 9 % off.
    EXPECT_NEAR(test::toneFrequency(tone, 48000), 440.0, 4.4);
}

TEST(AudioCapture, AnEmptyIdRecordsTheDefaultSource)
{
    test::PulseServer server;
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_GE(server.loadSineSource("first", 48000, 300), 0);
    ASSERT_GE(server.loadSineSource("second", 48000, 700), 0);
    ASSERT_TRUE(server.setDefaultSource("second"));

    Recorder recorder;
    AudioCapture capture;
    ASSERT_TRUE(capture.start("", recorder.audio(), recorder.state()));
    ASSERT_TRUE(recorder.waitForStates(1));
    ASSERT_TRUE(recorder.waitForSamples(48000 / 2));
    capture.stop();
    EXPECT_NEAR(test::toneFrequency(recorder.samples(), 48000), 700.0, 2.0);
}

TEST(AudioCapture, ALostSourceIsReportedOnceAndRecordedAgainWhenItReturns)
{
    struct Trouble {
        const char* what;
        bool unload; // else suspended and resumed
    };
    for (const Trouble& trouble : {Trouble{"unloaded and loaded again", true}, Trouble{"suspended and resumed", false}}) {
        SCOPED_TRACE(trouble.what);
        test::PulseServer server;
        ASSERT_TRUE(server.running()) << server.error();
        const int module = server.loadSineSource("mic", 48000, 440);
        ASSERT_GE(module, 0);

        test::TempDir folder;
        const test::ServerEvents events(server, folder / "events.txt");
        ASSERT_TRUE(events.running());
        test::StderrCapture logged;
        Recorder recorder;
        AudioCapture capture;
        ASSERT_TRUE(capture.start("mic", recorder.audio(), recorder.state()));
        ASSERT_TRUE(recorder.waitForStates(1));

        ASSERT_TRUE(trouble.unload ? server.unloadModule(module) : server.suspendSource("mic", true));
        ASSERT_TRUE(recorder.waitForStates(2));
        // Several retries fail meanwhile, quietly: each connects to the server, and two have
        // failed once a third has begun.
        const int attempts = events.clientsConnected();
        ASSERT_TRUE(test::pollUntil([&] { return events.clientsConnected() >= attempts + 3; }));
        ASSERT_TRUE(trouble.unload ? server.loadSineSource("mic", 48000, 440) >= 0 : server.suspendSource("mic", false));
        ASSERT_TRUE(recorder.waitForStates(3));
        recorder.clearSamples();
        ASSERT_TRUE(recorder.waitForSamples(48000 / 2));
        capture.stop();

        EXPECT_EQ(recorder.states(), (std::vector<State>{{true, ""}, {false, "device lost"}, {true, ""}}));
        EXPECT_EQ(logged.count("[audio] capture device lost ("), 1) << logged.text();
        EXPECT_EQ(logged.count("[audio] capture started: 48000 Hz, 1 ch, 4-byte float"), 2) << logged.text();
        EXPECT_EQ(logged.count("capture open failed"), 0) << logged.text();
        EXPECT_NEAR(test::toneFrequency(recorder.samples(), 48000), 440.0, 2.0);
    }
}

TEST(AudioCapture, AMissingDeviceIsReportedOnceAndStopEndsTheRetryAtOnce)
{
    test::PulseServer server;
    ASSERT_TRUE(server.running()) << server.error();

    struct Case {
        const char* id;
        const char* line;
    };
    for (const Case& missing : {Case{"absent", "[audio] capture open failed (absent): device not found"},
                                Case{"", "[audio] capture open failed (default): device not found"}}) {
        SCOPED_TRACE(missing.id);
        test::TempDir folder;
        const test::ServerEvents events(server, folder / "events.txt");
        ASSERT_TRUE(events.running());
        test::StderrCapture logged;
        Recorder recorder;
        AudioCapture capture;
        const int before = events.clientsConnected();
        ASSERT_TRUE(capture.start(missing.id, recorder.audio(), recorder.state()));
        ASSERT_TRUE(recorder.waitForStates(1));
        // Into the second retry: each attempt connects to the server. (Its wait is a StopEvent's,
        // which a stop ends at once; the platform tests show that with a wait of ten minutes.)
        ASSERT_TRUE(test::pollUntil([&] { return events.clientsConnected() >= before + 2; }));
        capture.stop();
        EXPECT_EQ(recorder.states(), (std::vector<State>{{false, "device not found"}}));
        EXPECT_EQ(logged.count(missing.line), 1) << logged.text();
    }
}

TEST(AudioCapture, ASourceAsleepForBeingIdleIsRecordedAndOneSuspendedOnPurposeIsNot)
{
    test::PulseServer server;
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_GE(server.loadSineSource("idle", 48000, 440), 0);
    ASSERT_GE(server.loadSineSource("held", 48000, 440), 0);
    ASSERT_TRUE(server.suspendSource("held", true));
    ASSERT_GE(server.loadModule("module-suspend-on-idle", {"timeout=1"}), 0);
    auto idleAsleep = [&] {
        const std::string sources = server.pactl({"list", "short", "sources"});
        const size_t line = sources.find("\tidle\t");
        return line != std::string::npos && sources.find("SUSPENDED", line) < sources.find('\n', line);
    };
    ASSERT_TRUE(test::pollUntil(idleAsleep, 10s, 50ms)) << server.pactl({"list", "short", "sources"});

    Recorder idle;
    AudioCapture idleCapture;
    ASSERT_TRUE(idleCapture.start("idle", idle.audio(), idle.state()));
    ASSERT_TRUE(idle.waitForSamples(48000 / 2));
    idleCapture.stop();
    EXPECT_EQ(idle.states(), (std::vector<State>{{true, ""}}));

    Recorder held;
    AudioCapture heldCapture;
    ASSERT_TRUE(heldCapture.start("held", held.audio(), held.state()));
    ASSERT_TRUE(held.waitForStates(1));
    heldCapture.stop();
    EXPECT_EQ(held.states(), (std::vector<State>{{false, "device suspended"}}));
}

// A source in a sample format the record stream does not read (here 8-bit) is recorded as float,
// which the sound server converts to, rather than refused.
TEST(AudioCapture, AFormatItDoesNotReadIsRecordedAsFloat)
{
    test::PulseServer server;
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_GE(server.loadModule("module-null-source", {"source_name=eight", "format=u8"}), 0);
    Recorder recorder;
    AudioCapture capture;
    ASSERT_TRUE(capture.start("eight", recorder.audio(), recorder.state()));
    ASSERT_TRUE(recorder.waitForStates(1));
    capture.stop();
    EXPECT_EQ(recorder.states(), (std::vector<State>{{true, ""}}));
}

TEST(AudioCapture, StartsOnlyOnceAtATimeAndAgainAfterStop)
{
    test::PulseServer server;
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_GE(server.loadSineSource("mic", 48000, 440), 0);

    Recorder recorder;
    AudioCapture capture;
    ASSERT_TRUE(capture.start("mic", recorder.audio(), recorder.state()));
    std::atomic<int> secondCalls{0};
    EXPECT_FALSE(capture.start("mic", [&](const float* const*, int, int, int, int64_t) { ++secondCalls; },
                               [&](const bool&, const std::string&) { ++secondCalls; }));
    ASSERT_TRUE(recorder.waitForStates(1));
    capture.stop();
    EXPECT_EQ(secondCalls.load(), 0);

    ASSERT_TRUE(capture.start("mic", recorder.audio(), recorder.state()));
    ASSERT_TRUE(recorder.waitForStates(2));
    capture.stop();
    EXPECT_EQ(recorder.states(), (std::vector<State>{{true, ""}, {true, ""}}));
}

TEST(AudioCapture, StopEndsTheWaitForAServerThatDoesNotAnswer)
{
    test::PulseServer server;
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_GE(server.loadSineSource("mic", 48000, 440), 0);
    server.freeze();

    // The wait used to run out its time-out, which here lies beyond the test's patience.
    const test::LongServerWaits longWaits;
    Recorder recorder;
    AudioCapture capture;
    ASSERT_TRUE(capture.start("mic", recorder.audio(), recorder.state()));
    // A head start, so that the stop comes while the connection waits for the server.
    std::this_thread::sleep_for(200ms);
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        capture.stop();
        stopped = true;
    });
    // A stop the wait did not take is released by the server, so that the test goes on.
    const bool returned = test::pollUntil([&] { return stopped.load(); }, 20s);
    server.thaw();
    stopper.join();
    EXPECT_TRUE(returned);
    EXPECT_TRUE(recorder.states().empty()) << "a stop is no failure of the device";
}

// A callback that throws ends the capture, reported as a failure; the process goes on, and so
// does the next capture.
TEST(AudioCapture, ACallbackThatThrowsEndsTheCaptureAsAFailure)
{
    test::PulseServer server;
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_GE(server.loadSineSource("mic", 48000, 440), 0);

    struct Case {
        const char* what;
        bool audioThrows; // else the first state report throws
    };
    for (const Case& c : {Case{"audio callback", true}, Case{"state callback", false}}) {
        SCOPED_TRACE(c.what);
        test::StderrCapture logged;
        Recorder recorder;
        std::atomic<bool> thrown{false};
        AudioCapture capture;
        ASSERT_TRUE(capture.start(
            "mic",
            [&](const float* const*, int, int, int, int64_t) {
                if (c.audioThrows && !thrown.exchange(true))
                    throw std::runtime_error("consumer gave up");
            },
            [&, state = recorder.state()](const bool& running, const std::string& message) {
                state(running, message);
                if (!c.audioThrows && !thrown.exchange(true))
                    throw std::runtime_error("consumer gave up");
            }));
        const std::vector<State> expected{{true, ""}, {false, "capture failed"}};
        ASSERT_TRUE(recorder.waitForStates(expected.size())) << logged.text();
        capture.stop();
        EXPECT_EQ(recorder.states(), expected);
        EXPECT_EQ(logged.count("[audio] capture failed: consumer gave up"), 1) << logged.text();

        ASSERT_TRUE(capture.start("mic", recorder.audio(), recorder.state()));
        ASSERT_TRUE(recorder.waitForSamples(4800)) << "the next start captures again";
        capture.stop();
    }
}

} // namespace
} // namespace korvo
