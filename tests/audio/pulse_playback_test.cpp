#include "audio/audio_endpoints.h"
#include "audio/pulse_loop.h"
#include "platform/thread_priority.h"
#include "patient_streams.h"
#include "support/poll_until.h"
#include "support/pulse_server.h"
#include "support/sounding_windows.h"
#include "support/tone_analysis.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <numbers>
#include <ostream>
#include <thread>
#include <vector>

namespace korvo {
namespace {

using namespace std::chrono_literals;

// Writes as much as the stream has room for, each sample from next(), the same on every channel,
// and adds the frames written to *written (when given). False once the stream has failed.
bool writeWhatFits(AudioPlaybackStream& stream, std::vector<float>& scratch, const std::function<float()>& next,
                   int64_t* written = nullptr)
{
    int32_t queued = 0;
    if (!stream.queuedFrames(queued))
        return false;
    const int32_t free = stream.bufferFrames() - queued;
    if (free < 1)
        return true;
    if (written)
        *written += free;
    scratch.resize(static_cast<size_t>(free));
    std::generate(scratch.begin(), scratch.end(), next);
    void* buffer = stream.beginWrite(free);
    if (!buffer)
        return false;
    interleaveSamples(scratch.data(), scratch.data(), free, stream.format(), buffer);
    return stream.endWrite(free);
}

// Plays a sine on the stream the way the render thread does: at its priority, wait for the
// stream's event, write what it has room for. Stops at the first failure and tells whether it saw
// one.
class TonePlayer {
public:
    TonePlayer(AudioPlaybackStream& stream, double frequency, float amplitude)
        : stream_(stream), frequency_(frequency), amplitude_(amplitude)
    {
        fill(); // pre-filled before the start, as the engine does
        started_ = stream_.start();
        thread_ = std::thread([this] { run(); });
    }
    ~TonePlayer()
    {
        stop_ = true;
        thread_.join();
    }

    bool started() const { return started_; }
    bool failed() const { return failed_; }
    // True once the sink has taken more than the pre-fill: the tone plays.
    bool playing() const { return written_.load() > 2 * static_cast<int64_t>(stream_.bufferFrames()); }

private:
    bool fill()
    {
        int64_t written = 0;
        const bool ok = writeWhatFits(
            stream_, left_,
            [this] {
                const auto sample = amplitude_ * static_cast<float>(std::sin(phase_));
                phase_ += 2 * std::numbers::pi * frequency_ / stream_.format().sampleRate;
                return sample;
            },
            &written);
        written_ += written;
        return ok;
    }

    void run()
    {
        raiseCurrentThreadPriority(ThreadRole::soundRender);
        while (!stop_) {
            pollfd entry{stream_.waitFd(), POLLIN, 0};
            poll(&entry, 1, 100);
            if (!fill()) {
                failed_ = true;
                return;
            }
        }
    }

    AudioPlaybackStream& stream_;
    double frequency_;
    float amplitude_;
    double phase_ = 0;
    std::vector<float> left_;
    bool started_ = false;
    std::atomic<bool> failed_{false};
    std::atomic<int64_t> written_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct SinkCase {
    const char* format;
    int rate;
    int channels;
};

void PrintTo(const SinkCase& sink, std::ostream* out)
{
    *out << sink.format << ' ' << sink.rate << " Hz " << sink.channels << " ch";
}

class PulsePlaybackFormats : public testing::TestWithParam<SinkCase> {};

TEST_P(PulsePlaybackFormats, PlaysAToneInTheSinksOwnFormat)
{
    // What is checked is the format; giving up a stalled sink has tests of its own below.
    const test::PatientStreams patient;
    const SinkCase sink = GetParam();
    test::PulseServer server;
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_GE(server.loadNullSink("studio", sink.rate, sink.channels, sink.format), 0);

    std::string error;
    std::unique_ptr<AudioPlaybackStream> stream = AudioPlaybackStream::open("studio", error);
    ASSERT_TRUE(stream) << error;
    EXPECT_EQ(stream->id(), "studio");
    EXPECT_EQ(stream->name(), "studio-output");
    EXPECT_EQ(stream->format().sampleRate, sink.rate);
    EXPECT_EQ(stream->format().channels, sink.channels);
    // About 20 ms of buffer; the latency adds the sink's own to it.
    EXPECT_GE(stream->bufferFrames(), sink.rate / 100);
    EXPECT_LE(stream->bufferFrames(), sink.rate / 20);
    EXPECT_GE(stream->latencySeconds(), static_cast<double>(stream->bufferFrames()) / sink.rate);
    EXPECT_LT(stream->latencySeconds(), 0.5);

    std::vector<float> recorded;
    {
        TonePlayer player(*stream, 1000.0, 0.5f);
        ASSERT_TRUE(player.started());
        recorded = server.record("studio.monitor", sink.rate, sink.channels, 1.5);
        EXPECT_FALSE(player.failed());
    }
    ASSERT_FALSE(recorded.empty());
    const std::vector<float> tone = test::fromOnset(test::channelOf(recorded, sink.channels, 0), sink.rate, 0.25f, 0.1);
    // Measured where it sounds: a machine that held the player up left a few gaps, where a stream
    // that plays in bursts leaves many.
    EXPECT_LE(test::silentShare(tone, sink.rate), test::kMostSilentShare) << "the tone played in bursts";
    const std::vector<float> first = test::soundingWindows(tone, sink.rate);
    ASSERT_GT(first.size(), static_cast<size_t>(sink.rate / 2)) << "the tone reached the monitor";
    EXPECT_NEAR(test::toneFrequency(first, sink.rate), 1000.0, 1.0);
    EXPECT_NEAR(test::toneLevel(first, sink.rate), 0.5 / std::sqrt(2.0), 0.01);
    if (sink.channels > 2) {
        EXPECT_LT(test::rmsLevel(test::channelOf(recorded, sink.channels, 2)), 1e-3) << "only left and right carry sound";
    }
}

INSTANTIATE_TEST_SUITE_P(Sinks, PulsePlaybackFormats,
                         testing::Values(SinkCase{"float32le", 48000, 2}, SinkCase{"s16le", 44100, 1},
                                         SinkCase{"s32le", 48000, 6}, SinkCase{"s24-32le", 96000, 2},
                                         SinkCase{"s24le", 48000, 2}),
                         [](const testing::TestParamInfo<SinkCase>& param) {
                             std::string name = std::string(param.param.format) + "_" + std::to_string(param.param.rate)
                                                + "_" + std::to_string(param.param.channels) + "ch";
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(PulsePlayback, OpenFailuresNameTheirReason)
{
    test::PulseServer server;
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_GE(server.loadNullSink("eight", 48000, 2, "u8"), 0);
    ASSERT_GE(server.loadNullSink("sleeping"), 0);
    ASSERT_TRUE(server.suspendSink("sleeping", true));

    struct Case {
        const char* id;
        const char* error;
    };
    for (const Case& open : {Case{"absent", "device not found"}, Case{"", "device not found"},
                             Case{"eight", "unsupported mix format"}, Case{"sleeping", "device suspended"}}) {
        SCOPED_TRACE(open.id);
        std::string error;
        EXPECT_FALSE(AudioPlaybackStream::open(open.id, error));
        EXPECT_EQ(error, open.error);
    }
}

TEST(PulsePlayback, ASinkAsleepForBeingIdleWakesUpAndPlays)
{
    test::PulseServer server;
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_GE(server.loadNullSink("studio"), 0);
    ASSERT_GE(server.loadModule("module-suspend-on-idle", {"timeout=1"}), 0);
    ASSERT_TRUE(test::pollUntil(
        [&] { return server.pactl({"list", "short", "sinks"}).find("SUSPENDED") != std::string::npos; }, 10s, 50ms));

    std::string error;
    std::unique_ptr<AudioPlaybackStream> stream = AudioPlaybackStream::open("studio", error);
    ASSERT_TRUE(stream) << error;
    TonePlayer player(*stream, 1000.0, 0.5f);
    const std::vector<float> recorded = server.record("studio.monitor", 48000, 2, 1.0);
    EXPECT_FALSE(player.failed());
    const std::vector<float> left = test::fromOnset(test::channelOf(recorded, 2, 0), 48000, 0.25f, 0.05);
    EXPECT_NEAR(test::toneFrequency(left, 48000), 1000.0, 1.0);
}

// The stream fails, and says why, also once a sink put to sleep has woken again (it said "OK").
TEST(PulsePlayback, ASinkThatGoesAwayOrSleepsFailsTheStream)
{
    for (const bool unload : {true, false}) {
        SCOPED_TRACE(unload ? "unloaded" : "suspended");
        test::PulseServer server;
        ASSERT_TRUE(server.running()) << server.error();
        const int module = server.loadNullSink("studio");
        ASSERT_GE(server.loadNullSink("other"), 0);
        std::string error;
        std::unique_ptr<AudioPlaybackStream> stream = AudioPlaybackStream::open("studio", error);
        ASSERT_TRUE(stream) << error;
        {
            TonePlayer player(*stream, 1000.0, 0.5f);
            ASSERT_TRUE(test::pollUntil([&] { return player.playing() || player.failed(); }));
            ASSERT_FALSE(player.failed());
            ASSERT_TRUE(unload ? server.unloadModule(module) : server.suspendSink("studio", true));
            EXPECT_TRUE(test::pollUntil([&] { return player.failed(); })) << "the stream is not moved to another sink";
        }
        if (unload) {
            EXPECT_EQ(stream->failureText(), "Entity killed");
            continue;
        }
        // Awake and playing a new stream: the server has told every stream of the sink that it
        // woke, on the one thread that serves them all.
        ASSERT_TRUE(server.suspendSink("studio", false));
        std::unique_ptr<AudioPlaybackStream> next = AudioPlaybackStream::open("studio", error);
        ASSERT_TRUE(next) << error;
        TonePlayer again(*next, 1000.0, 0.5f);
        ASSERT_TRUE(test::pollUntil([&] { return again.playing() || again.failed(); }));
        EXPECT_EQ(stream->failureText(), "device suspended");
    }
}

// A render thread held up (a loaded machine) sees no new request for data when it runs again,
// because the loop's thread has not read the server's requests yet either: that is no stalled
// sink. Holding the loop's lock keeps those requests unread for as long as the test needs.
TEST(PulsePlayback, ACallerHeldUpLongerThanTheStallLimitDoesNotFailTheStream)
{
    test::PulseServer server;
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_GE(server.loadNullSink("studio"), 0);
    std::string error;
    std::unique_ptr<AudioPlaybackStream> stream = AudioPlaybackStream::open("studio", error);
    ASSERT_TRUE(stream) << error;
    std::vector<float> scratch;
    const auto silence = [] { return 0.0f; };
    const auto consumedSome = [&] {
        int32_t queued = 0;
        return stream->queuedFrames(queued) && queued < stream->bufferFrames();
    };
    ASSERT_TRUE(writeWhatFits(*stream, scratch, silence));
    ASSERT_TRUE(stream->start());
    ASSERT_TRUE(test::pollUntil(consumedSome)) << "the sink consumes the pre-fill";

    int32_t queued = 0;
    {
        const PulseLoop loop;
        const PulseLoop::Lock held(loop);
        ASSERT_TRUE(writeWhatFits(*stream, scratch, silence));
        ASSERT_TRUE(stream->queuedFrames(queued));
        ASSERT_EQ(queued, stream->bufferFrames()) << "full until the loop reads the next request";
        std::this_thread::sleep_for(2 * std::chrono::milliseconds(AudioPlaybackStream::kStallMilliseconds));
        EXPECT_TRUE(stream->queuedFrames(queued)) << "the first look after the hold fails the stream";
    }
    EXPECT_TRUE(test::pollUntil(consumedSome)) << "the stream plays on once the loop runs";
}

TEST(PulsePlayback, AServerThatStopsAnsweringFailsTheStreamAndTheNextOpen)
{
    test::PulseServer server;
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_GE(server.loadNullSink("studio"), 0);
    std::string error;
    std::unique_ptr<AudioPlaybackStream> stream = AudioPlaybackStream::open("studio", error);
    ASSERT_TRUE(stream) << error;
    {
        TonePlayer player(*stream, 1000.0, 0.5f);
        ASSERT_TRUE(test::pollUntil([&] { return player.playing() || player.failed(); }));
        ASSERT_FALSE(player.failed());
        server.freeze();
        EXPECT_TRUE(test::pollUntil([&] { return player.failed(); })) << "no consumption counts as a failure";
    }
    std::string frozenError;
    EXPECT_FALSE(AudioPlaybackStream::open("studio", frozenError));
    EXPECT_EQ(frozenError, "Connect timed out");
    server.thaw();
    stream.reset();
}

} // namespace
} // namespace korvo
