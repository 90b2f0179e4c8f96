// The engine's outputs on a private PulseAudio daemon with null sinks: what the engine plays is
// read back from the sinks' monitors.

#include "audio/audio_engine.h"

#include "core/ui_thread.h"
#include "audio/audio_channel.h"
#include "audio_engine_peer.h"
#include "engine_test_channels.h"
#include "long_server_waits.h"
#include "server_events.h"
#include "support/poll_until.h"
#include "support/pulse_server.h"
#include "support/sounding_windows.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"
#include "support/tone_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace korvo {
namespace {

using namespace std::chrono_literals;

constexpr double kToneHz = 1000.0;
constexpr double kToneAmplitude = 0.5;
const double kToneRms = kToneAmplitude / std::sqrt(2.0);

// Generous: a sleeping null sink takes up to two seconds to start, and CI may be loaded.
constexpr auto kPatience = 15s;

// A daemon, an engine with devices and one 1 kHz source registered with it.
class EngineOnPulse : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.running()) << server.error(); }

    void TearDown() override
    {
        engine.stop();
        engine.removeSource(toneId);
    }

    void playTone(float gain = 1.0f)
    {
        // Without the channel's own drift correction, which would bend the pitch by up to 0.5 %
        // when the feeder runs late on a loaded machine: what is measured is the engine's path.
        channel.setImmediate(true);
        channel.setGain(gain);
        engine.addSource(toneId, &channel);
        engine.setProgramSources({toneId});
    }

    // Waits until the engine has played a while (a sleeping null sink may take two seconds to
    // start consuming), then records a sink's monitor and keeps its first channel from the tone on.
    std::vector<float> recordTone(const std::string& sink, int rate, int channels)
    {
        const int64_t from = engine.clock().samplePosition;
        EXPECT_TRUE(test::pollUntil([&] { return engine.clock().samplePosition > from + 24000; }, kPatience));
        const std::vector<float> recorded = server.record(sink + ".monitor", rate, channels, 1.5);
        return test::fromOnset(test::channelOf(recorded, channels, 0), rate, 0.01f, 0.05);
    }

    // What a sink plays once the engine has settled, without the gaps a starved machine leaves:
    // those are few, where an output that plays in bursts leaves many.
    std::vector<float> recordSteadyTone(const std::string& sink, int rate, int channels)
    {
        const std::vector<float> tone = recordTone(sink, rate, channels);
        EXPECT_LE(test::silentShare(tone, rate), test::kMostSilentShare) << sink << " played in bursts\n" << logs.text();
        return test::soundingWindows(tone, rate);
    }

    // What a sink plays from the tone's onset on, once half a second of it was heard (within 20 s).
    std::vector<float> toneHeardOn(const std::string& sink) const
    {
        const auto fromTone = [](const std::vector<float>& samples) {
            return test::fromOnset(test::channelOf(samples, 2, 0), 48000, 0.01f, 0.05);
        };
        return fromTone(server.recordUntil(
            sink + ".monitor", 48000, 2,
            [&](const std::vector<float>& samples) { return fromTone(samples).size() >= 24000; }, 20.0));
    }

    // Waits until no outage of the main output is told; answers the status last read.
    AudioEngine::MainOutputStatus statusOnceOutageEnds()
    {
        AudioEngine::MainOutputStatus status;
        EXPECT_TRUE(test::pollUntil(
            [&] {
                status = engine.mainOutputStatus();
                return status.failure.empty();
            },
            kPatience))
            << "still told: " << status.failure << "\n" << logs.text();
        return status;
    }

    bool waitForLog(const std::string& line, std::chrono::milliseconds limit = kPatience)
    {
        return test::pollUntil([&] { return logs.count(line) > 0; }, limit);
    }

    int sinkInputs() const
    {
        std::istringstream lines(server.pactl({"list", "short", "sink-inputs"}));
        int count = 0;
        for (std::string line; std::getline(lines, line);)
            count += line.empty() ? 0 : 1;
        return count;
    }

    test::StderrCapture logs;
    test::PulseServer server;
    AudioEngine engine{true};
    AudioChannel channel{"tone", false, false};
    AudioChannel spare{"spare", false, false}; // takes the tone's place where a test replaces its channel
    const Uuid toneId = Uuid::generate();
    test::ChannelFeeder feeder{channel, test::ChannelFeeder::sine(kToneHz, kToneAmplitude)};
};

struct SinkCase {
    const char* name;
    const char* format;
    int rate;
    int channels;
};

void PrintTo(const SinkCase& c, std::ostream* out)
{
    *out << c.name;
}

class EngineSinkFormats : public EngineOnPulse, public testing::WithParamInterface<SinkCase> {};

TEST_P(EngineSinkFormats, ToneReachesTheSinkAtItsFrequencyAndLevel)
{
    const SinkCase c = GetParam();
    ASSERT_GE(server.loadNullSink("main", c.rate, c.channels, c.format), 0);
    engine.setMainDevice("main");
    playTone();
    engine.start();
    ASSERT_TRUE(waitForLog("[audio] main output: main-output (" + std::to_string(c.rate) + " Hz, "
                           + std::to_string(c.channels) + " ch"))
        << logs.text();

    const std::vector<float> left = recordSteadyTone("main", c.rate, c.channels);
    ASSERT_GT(left.size(), static_cast<size_t>(c.rate / 2));
    EXPECT_NEAR(test::toneFrequency(left, c.rate), kToneHz, 2.0);
    EXPECT_NEAR(test::toneLevel(left, c.rate), kToneRms, 0.01);
    if (c.channels >= 2) {
        const std::vector<float> right = test::soundingWindows(
            test::channelOf(server.record("main.monitor", c.rate, c.channels, 0.5), c.channels, 1), c.rate);
        EXPECT_NEAR(test::toneLevel(right, c.rate), kToneRms, 0.01);
    }
    if (c.channels > 2) {
        const std::vector<float> all = server.record("main.monitor", c.rate, c.channels, 0.5);
        for (int extra = 2; extra < c.channels; ++extra)
            EXPECT_LT(test::rmsLevel(test::channelOf(all, c.channels, extra)), 1e-4) << "channel " << extra;
    }
    EXPECT_GT(engine.outputLatency(), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Sinks, EngineSinkFormats,
                         testing::Values(SinkCase{"FloatStereo48k", "float32le", 48000, 2},
                                         SinkCase{"Int16Mono44k", "s16le", 44100, 1},
                                         SinkCase{"Int32SixChannels48k", "s32le", 48000, 6},
                                         SinkCase{"Int24In32Stereo96k", "s24-32le", 96000, 2}),
                         [](const testing::TestParamInfo<SinkCase>& param) { return std::string(param.param.name); });

TEST_F(EngineOnPulse, ListsSinksWithTheirDescriptionsAndTheDefault)
{
    UiThread::attach();
    int changes = 0;
    engine.changed.subscribe([&] { changes += 1; });
    ASSERT_GE(server.loadNullSink("alpha"), 0);
    ASSERT_GE(server.loadNullSink("beta"), 0);
    ASSERT_TRUE(server.setDefaultSink("beta"));
    engine.start();
    ASSERT_TRUE(test::pollUntil([&] {
        UiThread::runPending();
        return engine.outputDevices().size() == 2 && changes > 0;
    }, kPatience));
    for (const AudioDeviceInfo& device : engine.outputDevices()) {
        EXPECT_EQ(device.name, device.id + "-output");
        EXPECT_EQ(device.isDefault, device.id == "beta");
    }
    const int before = changes;
    ASSERT_GE(server.loadNullSink("gamma"), 0);
    ASSERT_TRUE(test::pollUntil([&] {
        UiThread::runPending();
        return engine.outputDevices().size() == 3 && changes > before;
    }, kPatience));
    engine.stop();
    UiThread::shutdown();
}

TEST_F(EngineOnPulse, RefreshWithoutTheDeviceThreadListsAtOnce)
{
    const test::LongServerWaits longWaits; // the list is read once, however slowly the server answers
    ASSERT_GE(server.loadNullSink("alpha"), 0);
    AudioEngine withoutDevices(false);
    withoutDevices.refreshDevices();
    EXPECT_TRUE(withoutDevices.outputDevices().empty());

    EXPECT_TRUE(engine.outputDevices().empty()) << "nothing before the first enumeration";
    engine.refreshDevices(); // not started: lists on this thread
    const std::vector<AudioDeviceInfo> devices = engine.outputDevices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].id, "alpha");
    EXPECT_EQ(devices[0].name, "alpha-output");
    EXPECT_TRUE(devices[0].isDefault);
}

TEST_F(EngineOnPulse, ChoosingTheCurrentMainEndpointAgainChangesNothing)
{
    UiThread::attach();
    ASSERT_GE(server.loadNullSink("main"), 0);
    ASSERT_GE(server.loadNullSink("phones"), 0);
    ASSERT_TRUE(server.setDefaultSink("main"));
    int changes = 0;
    engine.changed.subscribe([&] { changes += 1; });
    engine.start();
    ASSERT_TRUE(waitForLog("[audio] main output: main-output"));

    engine.setMainDevice("main");
    engine.setMainDevice("@default");
    EXPECT_EQ(engine.mainDevice(), "");
    // The device thread takes the choices in order (one wake-up may carry several): once it has
    // opened the cue chosen last, it has resolved both main choices too.
    engine.setCueDevice("phones");
    ASSERT_TRUE(waitForLog("[audio] cue output: phones-output"));
    EXPECT_EQ(logs.count("[audio] main output:"), 1);
    EXPECT_EQ(sinkInputs(), 2) << "the main stream and the cue's";
    // Every `changed` the device thread ever posted is queued once it has ended.
    engine.stop();
    UiThread::runPending();
    // The first list may come as two (outputs, then the capture sources the device thread lists too).
    EXPECT_GE(changes, 3);
    EXPECT_LE(changes, 4) << "the first list, the first main output and the cue output, none for the main choices";
    UiThread::shutdown();
}

TEST_F(EngineOnPulse, LostMainSinkMovesToTheDefaultAndComesBack)
{
    // The server is waited for however slowly a loaded machine lets it answer: an open that
    // fails here is a fault, not a server that took over the time-out to take the connection.
    const test::LongServerWaits longWaits;
    ASSERT_GE(server.loadNullSink("alpha"), 0);
    int beta = server.loadNullSink("beta");
    ASSERT_GE(beta, 0);
    ASSERT_TRUE(server.setDefaultSink("alpha"));
    engine.setMainDevice("beta");
    playTone();
    engine.start();
    ASSERT_TRUE(waitForLog("[audio] main output: beta-output"));
    EXPECT_NEAR(test::toneLevel(recordSteadyTone("beta", 48000, 2), 48000), kToneRms, 0.01);

    ASSERT_TRUE(server.unloadModule(beta));
    ASSERT_TRUE(waitForLog("[audio] main output: alpha-output")) << logs.text();
    EXPECT_NEAR(test::toneLevel(recordSteadyTone("alpha", 48000, 2), 48000), kToneRms, 0.01);
    EXPECT_EQ(engine.mainDevice(), "beta") << "the choice is kept while its sink is gone";

    const int betaOpens = logs.count("[audio] main output: beta-output");
    beta = server.loadNullSink("beta");
    ASSERT_GE(beta, 0);
    ASSERT_TRUE(test::pollUntil([&] { return logs.count("[audio] main output: beta-output") > betaOpens; }, kPatience))
        << logs.text();
    EXPECT_NEAR(test::toneLevel(recordSteadyTone("beta", 48000, 2), 48000), kToneRms, 0.01);
    // A sink that stops consuming for a moment on a loaded machine is given up and opened again;
    // that is logged, and apart from it the move happens once.
    EXPECT_EQ(logs.count("[audio] main output: alpha-output"), 1 + logs.count("[audio] main output lost: alpha-output"))
        << "the move is logged once\n" << logs.text();
    EXPECT_EQ(logs.count("open failed"), 0) << logs.text();
}

TEST_F(EngineOnPulse, UnsupportedSinkFormatIsReportedOnceAcrossRetries)
{
    const test::LongServerWaits longWaits; // a slow server's answer, not a time-out, is what is reported
    ASSERT_GE(server.loadNullSink("odd", 48000, 2, "u8"), 0);
    ASSERT_TRUE(server.setDefaultSink("odd"));
    test::TempDir folder;
    const test::ServerEvents events(server, folder / "events.txt");
    ASSERT_TRUE(events.running());
    auto tap = engine.addTap({AudioTapSource::programMix, {}}, 1.0);
    engine.start();
    ASSERT_TRUE(waitForLog("[audio] main output open failed: unsupported mix format"));
    // Each attempt connects to the server: three more have failed once a fourth has begun.
    const int attempts = events.clientsConnected();
    EXPECT_TRUE(test::pollUntil([&] { return events.clientsConnected() >= attempts + 4; }, kPatience));
    EXPECT_EQ(logs.count("main output open failed"), 1) << logs.text();
    EXPECT_TRUE(test::pollUntil([&] { return tap->writePosition.load() > 3 * 48000; }, kPatience))
        << "mixing runs on its timer meanwhile";
}

// Each outage of the main output is told, also when its reason is the same as the last one's:
// the status gives the reason, and its count of outages has moved on by one. The log names a
// failure only when its text differs from the one it named last, across opens too.
TEST_F(EngineOnPulse, EveryLossOfTheSoundServerIsTold)
{
    ASSERT_GE(server.loadNullSink("main"), 0);
    engine.start();
    const std::string opened = "[audio] main output: main-output";
    ASSERT_TRUE(waitForLog(opened)) << logs.text();
    std::vector<uint64_t> outages;
    for (int outage = 1; outage <= 2; ++outage) {
        SCOPED_TRACE(outage);
        server.stop();
        EXPECT_TRUE(test::pollUntil([&] { return engine.mainOutputStatus().failure.starts_with("Connection "); },
                                    kPatience))
            << engine.mainOutputStatus().failure;
        outages.push_back(engine.mainOutputStatus().outages);

        const int opensBefore = logs.count(opened);
        server.start();
        ASSERT_TRUE(server.running()) << server.error();
        ASSERT_GE(server.loadNullSink("main"), 0);
        ASSERT_TRUE(test::pollUntil([&] { return logs.count(opened) > opensBefore; }, kPatience)) << logs.text();
        EXPECT_TRUE(test::pollUntil([&] { return engine.mainOutputStatus().failure.empty(); }, kPatience))
            << engine.mainOutputStatus().failure;
    }
    EXPECT_GT(outages[1], outages[0]) << "the second outage began after sound was heard";

    const std::string failed = "[audio] main output open failed: ";
    std::istringstream lines(logs.text());
    std::string last;
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find(failed);
        if (at == std::string::npos)
            continue;
        const std::string reason = line.substr(at + failed.size());
        EXPECT_NE(reason, last) << "logged again\n" << logs.text();
        EXPECT_FALSE(reason.starts_with("Connect Connection")) << reason;
        last = reason;
    }
    EXPECT_FALSE(last.empty()) << logs.text();
}

// A sound server without a playback device leaves the main output quiet: that is told once per
// outage, however often the devices are listed meanwhile, and logged once.
TEST_F(EngineOnPulse, AServerWithoutAnOutputDeviceIsToldOncePerOutage)
{
    UiThread::attach();
    int changes = 0;
    engine.changed.subscribe([&] { changes += 1; });
    const auto pumpUntil = [&](auto condition) {
        return test::pollUntil(
            [&] {
                UiThread::runPending();
                return condition();
            },
            kPatience);
    };
    const std::string told = "[audio] main output open failed: no output device";
    engine.start();
    ASSERT_TRUE(waitForLog(told)) << logs.text();
    EXPECT_TRUE(pumpUntil([&] { return engine.mainOutputStatus().failure == "no output device"; }))
        << engine.mainOutputStatus().failure;
    // The first list and the failure are announced; a new list after them is announced too.
    ASSERT_TRUE(pumpUntil([&] { return changes >= 2; }));
    const int before = changes;
    engine.refreshDevices();
    ASSERT_TRUE(pumpUntil([&] { return changes > before; }));
    EXPECT_EQ(logs.count(told), 1) << logs.text();

    const int module = server.loadNullSink("main");
    ASSERT_GE(module, 0);
    ASSERT_TRUE(waitForLog("[audio] main output: main-output")) << logs.text();
    EXPECT_TRUE(pumpUntil([&] { return engine.mainOutputStatus().failure.empty(); }))
        << engine.mainOutputStatus().failure;

    ASSERT_TRUE(server.unloadModule(module));
    EXPECT_TRUE(pumpUntil([&] {
        const AudioEngine::MainOutputStatus status = engine.mainOutputStatus();
        return status.failure == "no output device" && status.outages >= 2;
    })) << "the next outage, after sound was heard: " << engine.mainOutputStatus().failure;
    EXPECT_EQ(logs.count(told), 1) << "the same text is not logged again\n" << logs.text();
    engine.stop();
    UiThread::shutdown();
}

// Program sound that stops reaching its device is told while that lasts, with the reason that
// holds now: a sound server that stays connected but stops answering (frozen) reads "sound server
// not answering" from the outage on, whether the device thread still waits for the server's device
// list (asked for after the output was lost, or before), or has given up on it and asks again
// each second. It is one outage until the tone reaches the sink again. (A list awaited said the
// first reason, "device stopped playing", and one asked for before the loss kept the outage
// untold.)
TEST_F(EngineOnPulse, AFrozenServerIsToldWhileTheFreezeLasts)
{
    ASSERT_GE(server.loadNullSink("main"), 0);
    playTone();
    engine.start();
    ASSERT_GE(toneHeardOn("main").size(), 24000u) << "playing before the freeze\n" << logs.text();

    struct Freeze {
        const char* what;
        int serverWaitMs;   // how long each wait for the frozen server lasts
        bool listFirst;     // the engine is asked to list the devices as the server freezes
    };
    for (const Freeze& freeze : {Freeze{"its device list awaited", 600'000, false},
                                 Freeze{"its device list asked for again", 1000, false},
                                 Freeze{"its device list asked for before the loss", 600'000, true}}) {
        SCOPED_TRACE(freeze.what);
        // No outage lasts (a loaded machine's own stalls may be outages too).
        ASSERT_TRUE(test::pollUntil([&] { return engine.mainOutputStatus().failure.empty(); }, kPatience))
            << engine.mainOutputStatus().failure;
        const uint64_t outagesBefore = engine.mainOutputStatus().outages;
        AudioEngine::MainOutputStatus during;
        {
            const test::ServerWaitLimit waits(freeze.serverWaitMs);
            server.freeze();
            if (freeze.listFirst)
                engine.refreshDevices();
            const bool told = test::pollUntil(
                [&] {
                    during = engine.mainOutputStatus();
                    return during.failure == "sound server not answering";
                },
                kPatience);
            server.thaw();
            EXPECT_TRUE(told) << "told during the freeze: \"" << during.failure << "\"\n" << logs.text();
        }
        EXPECT_EQ(during.outages, outagesBefore + 1);
        EXPECT_EQ(during.device, "main-output");
        const AudioEngine::MainOutputStatus after = statusOnceOutageEnds();
        EXPECT_EQ(after.outages, outagesBefore + 1) << "one outage, however often the server was asked";
        EXPECT_GE(toneHeardOn("main").size(), 24000u) << "heard again\n" << logs.text();
    }
}

// A sound server that stops for 300 ms leaves the main output silent for a moment: given up for
// its stall and opened again, it is heard again within the hiccup bound. That is a hiccup,
// counted and logged with how long it lasted, and no outage. (Each was an outage at once.)
TEST_F(EngineOnPulse, ShortStopsOfTheServerAreHiccupsNotOutages)
{
    ASSERT_GE(server.loadNullSink("main"), 0);
    playTone();
    engine.start();
    ASSERT_GE(toneHeardOn("main").size(), 24000u) << "playing before the stops\n" << logs.text();
    const AudioEngineTestPeer peer(engine);
    const auto heard = [&] { return !peer.mainSound().silent; };
    ASSERT_TRUE(test::pollUntil(heard, kPatience));
    const AudioEngine::MainOutputStatus before = engine.mainOutputStatus();
    const std::string lost = "[audio] main output lost: ";
    const int lostBefore = logs.count(lost);

    for (int stop = 1; stop <= 3; ++stop) {
        SCOPED_TRACE(stop);
        server.freeze();
        std::this_thread::sleep_for(300ms); // the server's stop itself
        server.thaw();
        // A render thread held up through the stop gives the sink its time again instead of
        // giving it up: then nothing was lost.
        EXPECT_TRUE(test::pollUntil(heard, kPatience)) << logs.text();
    }
    // Every loss logged by now began a silence that has ended by the time sound is heard.
    const int losses = logs.count(lost) - lostBefore;
    ASSERT_TRUE(test::pollUntil(heard, kPatience));
    const AudioEngine::MainOutputStatus after = engine.mainOutputStatus();
    EXPECT_EQ(after.outages, before.outages) << logs.text();
    EXPECT_EQ(after.failure, "");
    if (losses > 0) {
        EXPECT_GT(after.hiccups, before.hiccups) << "the losses were hiccups\n" << logs.text();
    }
    // Each hiccup of the engine's life has its line, with the device and how long it lasted.
    EXPECT_TRUE(test::pollUntil([&] {
        return logs.count("[audio] main output hiccup: heard again on main-output ") ==
               static_cast<int>(engine.mainOutputStatus().hiccups);
    })) << logs.text();
}

// A sink that takes the stream but never plays it is given up after its start-up grace and opened
// again, over and over: one outage, told from the first loss through every opening until sound
// reaches a device (here the operator moves main to another sink). (Nothing was told.)
TEST_F(EngineOnPulse, ASinkThatNeverPlaysIsOneOutageUntilSoundIsHeard)
{
    const test::LongServerWaits longWaits; // every opening succeeds, however slowly the server answers
    test::TempDir folder;
    ASSERT_GE(server.loadStuckSink("stuck", folder / "stuck.fifo"), 0);
    ASSERT_GE(server.loadNullSink("main"), 0);
    engine.setMainDevice("stuck");
    playTone();
    engine.start();
    const std::string never = "device never started playing";
    ASSERT_TRUE(test::pollUntil([&] { return engine.mainOutputStatus().failure == never; }, kPatience))
        << engine.mainOutputStatus().failure << "\n" << logs.text();
    const uint64_t outage = engine.mainOutputStatus().outages;

    // Opened again and given up again: the status tells the same outage all along (or, while an
    // opening waits long for a busy server, that the server does not answer).
    const std::string lost = "[audio] main output lost: stuck-output";
    std::string toldMeanwhile;
    ASSERT_TRUE(test::pollUntil(
        [&] {
            const AudioEngine::MainOutputStatus status = engine.mainOutputStatus();
            const bool same = status.failure == never || status.failure == "sound server not answering";
            if (!same || status.outages != outage)
                toldMeanwhile = status.failure + " (outage " + std::to_string(status.outages) + ")";
            return logs.count(lost) >= 2;
        },
        kPatience))
        << logs.text();
    EXPECT_EQ(toldMeanwhile, "") << logs.text();

    engine.setMainDevice("main");
    const AudioEngine::MainOutputStatus after = statusOnceOutageEnds();
    EXPECT_EQ(after.outages, outage);
    EXPECT_GE(toneHeardOn("main").size(), 24000u) << logs.text();
}

TEST_F(EngineOnPulse, CueOnTheMainSinkSharesIt)
{
    ASSERT_GE(server.loadNullSink("main"), 0);
    ASSERT_GE(server.loadNullSink("phones"), 0);
    ASSERT_TRUE(server.setDefaultSink("main"));
    engine.setCueDevice("main");
    playTone();
    engine.setCueSource(toneId);
    engine.start();
    // The latency is stored once the outputs are handed over, when the cue choice is resolved.
    ASSERT_TRUE(test::pollUntil([&] { return engine.outputLatency() > 0.0; }, kPatience));
    EXPECT_TRUE(engine.cueSharesMainDevice());
    EXPECT_EQ(sinkInputs(), 1) << "no second stream for the cue";

    engine.setCueDevice("phones");
    ASSERT_TRUE(waitForLog("[audio] cue output: phones-output"));
    EXPECT_TRUE(test::pollUntil([&] { return !engine.cueSharesMainDevice(); }, kPatience));
    EXPECT_EQ(sinkInputs(), 2);

    engine.setCueDevice("@default");
    ASSERT_TRUE(test::pollUntil([&] { return engine.cueSharesMainDevice(); }, kPatience));
    EXPECT_TRUE(test::pollUntil([&] { return sinkInputs() == 1; }, kPatience)) << "the cue stream is closed";
    EXPECT_EQ(logs.count("[audio] cue output:"), 1) << "the default, being main, got no cue stream";
    EXPECT_EQ(logs.count("[audio] main output:"), 1) << "choosing a cue device leaves main alone";
}

TEST_F(EngineOnPulse, CueSinkCarriesTheCueSourceBeforeGainAtCueVolume)
{
    ASSERT_GE(server.loadNullSink("main"), 0);
    ASSERT_GE(server.loadNullSink("phones", 44100, 2), 0);
    ASSERT_TRUE(server.setDefaultSink("main"));
    engine.setCueDevice("phones");
    engine.setCueVolume(0.5f);
    playTone(0.2f);
    engine.setCueSource(toneId);
    engine.start();
    ASSERT_TRUE(waitForLog("[audio] cue output: phones-output (44100 Hz)"));

    const std::vector<float> cue = recordSteadyTone("phones", 44100, 2);
    // A sleeping null sink starts late, so the cue FIFO begins full and is read 0.2 % fast.
    EXPECT_NEAR(test::toneFrequency(cue, 44100), kToneHz, 3.0);
    EXPECT_NEAR(test::toneLevel(cue, 44100), 0.5 * kToneRms, 0.01);
    const std::vector<float> main = recordSteadyTone("main", 48000, 2);
    EXPECT_NEAR(test::toneLevel(main, 48000), 0.2 * kToneRms, 0.005);
}

TEST_F(EngineOnPulse, SuspendedMainSinkDoesNotStopTheTaps)
{
    ASSERT_GE(server.loadNullSink("main"), 0);
    ASSERT_TRUE(server.setDefaultSink("main"));
    playTone();
    auto tap = engine.addTap({AudioTapSource::programMix, {}}, 4.0);
    engine.start();
    ASSERT_TRUE(waitForLog("[audio] main output: main-output"));
    ASSERT_TRUE(test::pollUntil([&] { return tap->writePosition.load() > 24000; }, kPatience));

    ASSERT_TRUE(server.suspendSink("main", true));
    // A second of sound keeps reaching the tap (how fast is the timer's business, and a loaded
    // machine may hold up any one second of it); the sink takes none of it, so only the timer
    // can have mixed it.
    const int64_t before = tap->writePosition.load();
    EXPECT_TRUE(test::pollUntil([&] { return tap->writePosition.load() - before > 48000; }, kPatience)) << logs.text();

    const int opens = logs.count("[audio] main output: main-output");
    ASSERT_TRUE(server.suspendSink("main", false));
    ASSERT_TRUE(test::pollUntil([&] { return logs.count("[audio] main output: main-output") > opens; }, kPatience))
        << logs.text();
    EXPECT_NEAR(test::toneLevel(recordSteadyTone("main", 48000, 2), 48000), kToneRms, 0.01);
}

TEST_F(EngineOnPulse, HangingServerDoesNotStopTheTaps)
{
    ASSERT_GE(server.loadNullSink("main"), 0);
    ASSERT_TRUE(server.setDefaultSink("main"));
    playTone();
    auto tap = engine.addTap({AudioTapSource::programMix, {}}, 4.0);
    engine.start();
    ASSERT_TRUE(waitForLog("[audio] main output: main-output"));
    ASSERT_TRUE(test::pollUntil([&] { return tap->writePosition.load() > 48000; }, kPatience));

    server.freeze();
    // The frozen server takes nothing: a second more reaches the tap only on the timer.
    const int64_t before = tap->writePosition.load();
    const bool advanced = test::pollUntil([&] { return tap->writePosition.load() - before > 48000; }, kPatience);
    server.thaw();
    EXPECT_TRUE(advanced);
}

// A sound server that pauses has said nothing about its devices: the main output stays on its
// sink, or opens there again once the server goes on, and nothing claims there is no output
// device, whether main plays on the system default or on a sink of its own. (A list that ran out
// of time was taken for a server without sinks, and the output was never opened again.)
TEST_F(EngineOnPulse, AServerThatPausesKeepsTheMainOutput)
{
    ASSERT_GE(server.loadNullSink("main"), 0);
    ASSERT_GE(server.loadNullSink("spare"), 0);
    ASSERT_TRUE(server.setDefaultSink("main"));
    playTone();
    engine.start();
    const std::string unanswered = "[audio] the sound server did not answer for its devices";
    const std::string noDevice = "no output device";
    struct Choice {
        const char* main;
        const char* sink;
    };
    for (const Choice& choice : {Choice{"@default", "main"}, Choice{"spare", "spare"}}) {
        SCOPED_TRACE(choice.main);
        const std::string opened = "[audio] main output: " + std::string(choice.sink) + "-output";
        engine.setMainDevice(choice.main);
        ASSERT_TRUE(waitForLog(opened)) << logs.text();
        ASSERT_GE(toneHeardOn(choice.sink).size(), 24000u) << "playing before the pause\n" << logs.text();

        const int unansweredBefore = logs.count(unanswered);
        {
            const test::ServerWaitLimit soon(1000); // what is asked of the frozen server runs out soon
            // The sink stalls, so the render thread gives the output up, and the engine asks the
            // frozen server for its devices.
            server.freeze();
            const bool ranOut = test::pollUntil(
                [&] { return logs.count(unanswered) > unansweredBefore || logs.count(noDevice) > 0; }, kPatience);
            server.thaw();
            EXPECT_TRUE(ranOut) << logs.text();
        }
        const std::vector<float> heard = toneHeardOn(choice.sink);
        EXPECT_GE(heard.size(), 24000u) << "played on its sink again\n" << logs.text();
        EXPECT_NEAR(test::toneLevel(test::soundingWindows(heard, 48000), 48000), kToneRms, 0.01);
        EXPECT_EQ(logs.count(noDevice), 0) << logs.text();
        EXPECT_EQ(logs.count(opened), 1 + logs.count("[audio] main output lost: " + std::string(choice.sink)))
            << "opened again only where it was lost, and on its own sink\n" << logs.text();
    }
}

// A sound server that stops answering holds up neither stop nor the calls made meanwhile: a stop
// ends the device thread's waits for the server at once, and joins no thread under the engine
// mutex. (Each call used to block for the server's time-out, which here lies beyond the test's
// patience.)
TEST_F(EngineOnPulse, FrozenServerHoldsUpNeitherStopNorTheCallsBehindIt)
{
    const test::LongServerWaits longWaits;
    ASSERT_GE(server.loadNullSink("main"), 0);
    ASSERT_TRUE(server.setDefaultSink("main"));
    playTone();

    struct Moment {
        const char* what;
        bool playingFirst;
        AudioChannel* replacement; // addSource waits for the render thread to let go of the old one
    };
    for (const Moment& moment : {Moment{"connecting at start", false, &spare},
                                 Moment{"listing again after losing its output", true, &channel}}) {
        SCOPED_TRACE(moment.what);
        if (moment.playingFirst) {
            const int opens = logs.count("[audio] main output: main-output");
            engine.start();
            ASSERT_TRUE(test::pollUntil([&] { return logs.count("[audio] main output: main-output") > opens; }, kPatience));
            server.freeze();
            // The render thread gives the stalled output up after 200 ms; the device thread then
            // asks the server for its sinks and waits for an answer that does not come.
            std::this_thread::sleep_for(600ms);
        } else {
            server.freeze();
            engine.start();
            // The device thread's connection waits for a server that does not answer.
            std::this_thread::sleep_for(200ms);
        }

        std::atomic<bool> stopped{false};
        std::atomic<bool> added{false};
        std::thread stopper([&] {
            engine.stop();
            stopped = true;
        });
        std::thread adder([&] {
            engine.addSource(toneId, moment.replacement);
            added = true;
        });
        // Calls held up by the frozen server are released by thawing it, so that the test goes on.
        const bool returned = test::pollUntil([&] { return stopped.load() && added.load(); }, 20s);
        server.thaw();
        stopper.join();
        adder.join();
        EXPECT_TRUE(returned) << "stop " << stopped.load() << ", addSource " << added.load();
    }
}

} // namespace
} // namespace korvo
