#include "app/app_core.h"

#include "core/gpu.h"
#include "core/monotonic_clock.h"
#include "core/paths.h"
#include "core/ui_thread.h"
#include "audio/audio_channel.h"
#include "audio/audio_engine.h"
#include "sync_test/sync_test_manager.h"
#include "inputs/input.h"
#include "mixer/mixer_state.h"
#include "project/project_manager.h"
#include "streaming/rtmp_stream_manager.h"
#include "inputs/input_factory.h"
#include "render/outputs/output_manager.h"
#include "render/outputs/pane_renderer.h"
#include "ui/logic/clear_show.h"

#include "audio/audio_engine_peer.h"
#include "audio/long_server_waits.h"
#include "mixer/fake_input.h"
#include "render/render_fixture.h"
#include "support/poll_until.h"
#include "support/pulse_server.h"
#include "support/run_ui_until.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace korvo {

// What the sync test has learnt of its camera's picture: it moves only when the brightness probe
// answers.
class SyncTestManagerTestPeer {
public:
    explicit SyncTestManagerTestPeer(SyncTestManager& manager) : m_(manager) {}
    double videoBaseline()
    {
        std::lock_guard lock(m_.mutex_);
        return m_.measurement_.videoBaseline;
    }

private:
    SyncTestManager& m_;
};

namespace {

// One headless GPU for every core of this process: the compositor needs a context.
Gpu& sharedGpu()
{
    static Gpu gpu;
    static const bool ready = gpu.initialize();
    EXPECT_TRUE(ready) << gpu.error();
    return gpu;
}

AppCore::Options quiet()
{
    return {.inMemoryPreferences = true, .audioDevices = false};
}

struct UiThreadForTest {
    UiThreadForTest() { UiThread::attach(); }
    ~UiThreadForTest() { UiThread::shutdown(); } // the engines' notes to the UI thread
};

struct EngineCase {
    const char* what;
    std::string preferences; // the saved file; empty: none
    std::string mainDevice;
    std::string cueDevice;
    float cueVolume;
};

TEST(AppCore, StartsTheAudioEngineWithTheSavedDevices)
{
    UiThreadForTest ui;
    const EngineCase cases[] = {
        {"nothing saved", "", "", "", 0.5f},
        {"saved devices",
         R"({"korvo.audio.mainDevice": "stage-sink", "korvo.audio.cueDevice": "@default", "korvo.audio.cueVolume": 0.25})",
         "stage-sink", "@default", 0.25f},
    };
    for (const EngineCase& c : cases) {
        test::TempDir dir;
        if (!c.preferences.empty())
            test::writeFile(dir / "Preferences.json", c.preferences);
        AppCore core(&sharedGpu(), {.preferencesPath = dir / "Preferences.json", .audioDevices = false});
        ASSERT_TRUE(core.start(nullptr, nullptr)) << c.what;
        AudioEngine* engine = core.audioEngine();
        ASSERT_NE(engine, nullptr) << c.what;
        EXPECT_EQ(engine->mainDevice(), c.mainDevice) << c.what;
        EXPECT_EQ(engine->cueDevice(), c.cueDevice) << c.what;
        EXPECT_FLOAT_EQ(engine->cueVolume(), c.cueVolume) << c.what;
    }
}

TEST(AppCore, RunsFromStartUntilShutdownWhichRunsOnce)
{
    UiThreadForTest ui;
    test::StderrCapture log;
    {
        AppCore core(&sharedGpu(), quiet());
        ASSERT_TRUE(core.start(nullptr, nullptr));
        AudioEngine* engine = core.audioEngine();
        EXPECT_EQ(log.count("[audio] engine started"), 1);
        EXPECT_EQ(log.count("[app] Subsystems started (NDI unavailable, OMT unavailable)"), 1) << log.text();
        // Running: blocks are being mixed.
        EXPECT_TRUE(test::pollUntil([&] { return engine->clock().samplePosition > 0; }));
        ASSERT_TRUE(core.start(nullptr, nullptr)); // a second start creates nothing
        EXPECT_EQ(core.audioEngine(), engine);
        EXPECT_EQ(log.count("[audio] engine started"), 1);

        core.shutdown();
        EXPECT_EQ(core.audioEngine(), nullptr);
        EXPECT_EQ(core.mixer(), nullptr);
        EXPECT_EQ(core.syncTest(), nullptr);
        core.shutdown();
    } // and the destructor's shutdown does nothing more
    const std::string text = log.text();
    const size_t shuttingDown = text.find("[app] Shutting down");
    const size_t stopped = text.find("[audio] engine stopped");
    const size_t complete = text.find("[app] Shutdown complete");
    ASSERT_NE(shuttingDown, std::string::npos) << text;
    ASSERT_NE(stopped, std::string::npos) << text;
    ASSERT_NE(complete, std::string::npos) << text;
    EXPECT_LT(shuttingDown, stopped);
    EXPECT_LT(stopped, complete);
    EXPECT_EQ(log.count("[app] Shutting down"), 1);
    EXPECT_EQ(log.count("[audio] engine stopped"), 1);
}

TEST(AppCore, StreamManagerReachesTheWindowAndKeepsItsSettings)
{
    UiThreadForTest ui;
    test::TempDir dir;
    {
        AppCore core(&sharedGpu(), {.preferencesPath = dir / "Preferences.json", .audioDevices = false});
        ASSERT_TRUE(core.start(nullptr, nullptr));
        RtmpStreamManager* stream = core.streamManager();
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(core.uiDeps().stream, stream);
        EXPECT_EQ(stream->state(), StreamStatusKind::idle);
        stream->setUrl("rtmp://ingest.example.com/live2");
        stream->setSettingsId("720-3000");
        core.shutdown();
        EXPECT_EQ(core.streamManager(), nullptr);
    }
    const auto saved = nlohmann::json::parse(readFileText(dir / "Preferences.json").value_or("{}"));
    EXPECT_EQ(saved.value("korvo.rtmp.url", ""), "rtmp://ingest.example.com/live2");
    EXPECT_EQ(saved.value("korvo.rtmp.settingsID", ""), "720-3000");
}

TEST(AppCore, CoreNeverStartedShutsDownSilently)
{
    Gpu& gpu = sharedGpu();
    test::StderrCapture log;
    {
        AppCore core(&gpu, quiet());
    }
    EXPECT_EQ(log.text(), "");
}

// Without a GPU context the compositor cannot build its pipeline: the start fails with the
// reason, and what was made so far is stopped when the core goes.
TEST(AppCore, CompositorFailureFailsTheStartAndCleansUp)
{
    UiThreadForTest ui;
    test::StderrCapture log;
    {
        Gpu uninitialised;
        AppCore core(&uninitialised, quiet());
        std::string error;
        EXPECT_FALSE(core.start(nullptr, &error));
        EXPECT_EQ(error, "could not create compositor pipeline state");
        EXPECT_EQ(log.count("[app] Compositor failed to start: could not create compositor pipeline state"), 1)
            << log.text();
        EXPECT_NE(core.audioEngine(), nullptr); // kept until the shutdown
        EXPECT_FALSE(core.start(nullptr, nullptr)) << "a failed core stays failed";
    }
    EXPECT_EQ(log.count("[audio] engine stopped"), 1) << log.text();
    EXPECT_EQ(log.count("[app] Shutdown complete"), 1);
    EXPECT_EQ(log.count("Subsystems started"), 0);
}

// Which of the inputs the engine reads: a tone is pushed into every input's channel, each from
// the same moment on, and shows in the input's own tap only when the engine takes its channel.
// The wait ends once every input expected to be heard was heard, so those not heard had the same
// chance.
std::vector<bool> heardByTheEngine(AudioEngine& engine, const std::vector<std::shared_ptr<Input>>& inputs,
                                   const std::vector<bool>& expected)
{
    std::vector<std::shared_ptr<AudioTapReader>> taps;
    for (const auto& input : inputs)
        taps.push_back(engine.addTap(AudioTapSource{AudioTapSource::input, input->id}, 1.0));
    std::vector<bool> heard(inputs.size(), false);
    std::vector<float> tone(480);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * static_cast<float>(std::sin(static_cast<double>(i) * 2 * M_PI / 48.0));
    std::vector<float> left(4800), right(4800);
    test::pollUntil(
        [&] {
            const float* planes[] = {tone.data(), tone.data()};
            for (const auto& input : inputs)
                input->audioChannel()->push(planes, 2, 480, AudioChannel::kSampleRate, MonotonicClock::ticks());
            for (size_t i = 0; i < taps.size(); ++i) {
                const int frames = taps[i]->read(left.data(), right.data(), 4800, nullptr);
                for (int k = 0; k < frames; ++k)
                    heard[i] = heard[i] || std::abs(left[static_cast<size_t>(k)]) > 0.1f;
            }
            for (size_t i = 0; i < inputs.size(); ++i)
                if (expected[i] && !heard[i])
                    return false;
            return true;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(10));
    for (const auto& tap : taps)
        engine.removeTap(tap);
    return heard;
}

TEST(AppCore, KeepsTheEngineSourcesInStepWithTheMixer)
{
    UiThreadForTest ui;
    AppCore core(&sharedGpu(), quiet());
    ASSERT_TRUE(core.start(nullptr, nullptr));
    MixerState& mixer = *core.mixer();
    AudioEngine& engine = *core.audioEngine();
    auto camera = test::makeCamera("camera");
    auto microphone = test::makeMicrophone("microphone");
    auto still = std::make_shared<test::FakeInput>("still", InputKind::stillImage, test::Sound::none, false);
    mixer.addInput(camera);
    mixer.addInput(microphone);
    mixer.addInput(still);
    EXPECT_EQ(core.registeredAudioSources(), (std::vector<Uuid>{std::min(camera->id, microphone->id),
                                                                std::max(camera->id, microphone->id)}));
    EXPECT_EQ(heardByTheEngine(engine, {camera, microphone}, {true, true}), (std::vector<bool>{true, true}));

    auto replacement = test::makeCamera("replacement");
    mixer.replaceInput(camera->id, replacement);
    mixer.removeInput(microphone->id);
    EXPECT_EQ(core.registeredAudioSources(), std::vector<Uuid>{replacement->id});
    EXPECT_EQ(heardByTheEngine(engine, {replacement, camera, microphone}, {true, false, false}),
              (std::vector<bool>{true, false, false}));
    // The engine no longer reads the channels that left: dropping them here is safe.
    camera.reset();
    microphone.reset();
    core.shutdown();
    EXPECT_TRUE(core.registeredAudioSources().empty());
}

// A new show, or another show loaded over the running one, lets the engine go of every channel
// that left in one plan change, however many there were: each change waits for the render thread.
// The tiles leave the strip together, so that no listener hears of one while the others stand;
// the inputs then end, and the engine, mixing on, reads none of their channels.
TEST(AppCore, AShowChangeLetsTheEngineGoOfEveryChannelAtOnce)
{
    UiThreadForTest ui;
    AppCore core(&sharedGpu(), quiet());
    ASSERT_TRUE(core.start(nullptr, nullptr));
    MixerState& mixer = *core.mixer();
    const AudioEngineTestPeer engine(*core.audioEngine());
    test::TempDir dir;
    test::writeFile(dir / "Empty.json", R"({"version": 1, "inputs": []})");
    struct Change {
        const char* what;
        std::function<void()> apply;
    };
    const Change changes[] = {
        {"new show", [&] { ui::logic::clearShow(mixer); }},
        {"show loaded over it", [&] { EXPECT_TRUE(core.projects()->load(dir / "Empty.json").ok); }},
    };
    std::vector<size_t> stripsHeard; // the strip's length at each removal heard
    const uint64_t listener = mixer.inputRemoved.subscribe([&](Uuid) { stripsHeard.push_back(mixer.inputs().size()); });
    for (const Change& change : changes) {
        std::map<int, uint64_t> plans; // by the number of inputs with sound
        for (const int count : {2, 40}) {
            SCOPED_TRACE(std::string(change.what) + ", " + std::to_string(count) + " inputs");
            std::vector<std::weak_ptr<Input>> inputs;
            {
                MixerState::BatchScope batch(&mixer);
                for (int i = 0; i < count; ++i) {
                    auto microphone = test::makeMicrophone("microphone " + std::to_string(i));
                    inputs.push_back(microphone);
                    mixer.addInput(microphone);
                }
            }
            ASSERT_EQ(core.registeredAudioSources().size(), static_cast<size_t>(count));
            const uint64_t before = engine.plansPublished();
            stripsHeard.clear();

            change.apply();
            plans[count] = engine.plansPublished() - before;
            EXPECT_EQ(stripsHeard, std::vector<size_t>(static_cast<size_t>(count), 0));
            EXPECT_TRUE(core.registeredAudioSources().empty());
            // The snapshots that last named them go on the UI thread.
            EXPECT_TRUE(test::pollUntil([&] {
                UiThread::runPending();
                return std::all_of(inputs.begin(), inputs.end(), [](const auto& input) { return input.expired(); });
            }));
            const int64_t from = core.audioEngine()->clock().samplePosition;
            EXPECT_TRUE(test::pollUntil([&] { return core.audioEngine()->clock().samplePosition >= from + 960; }));
        }
        EXPECT_EQ(plans[40], plans[2]) << change.what;
    }
    mixer.inputRemoved.unsubscribe(listener);
    core.shutdown();
}

// After a shutdown the core stays down, whether or not it ever ran.
TEST(AppCore, StartAfterShutdownIsRefused)
{
    UiThreadForTest ui;
    for (const bool startedBefore : {false, true}) {
        SCOPED_TRACE(startedBefore ? "started before" : "never started");
        test::StderrCapture log;
        AppCore core(&sharedGpu(), quiet());
        if (startedBefore) {
            ASSERT_TRUE(core.start(nullptr, nullptr));
        }
        core.shutdown();
        std::string error;
        EXPECT_FALSE(core.start(nullptr, &error));
        EXPECT_EQ(error, "the engine has been shut down");
        EXPECT_EQ(core.audioEngine(), nullptr);
        EXPECT_EQ(core.mixer(), nullptr);
        EXPECT_EQ(log.count("[audio] engine started"), startedBefore ? 1 : 0) << log.text();
    }
}

// Both bridges: the card that output 1 shows on the Sync Test bus flashes white with the beeps,
// and the sync test sees its camera's picture through the compositor's brightness probe.
TEST(AppCore, SyncTestFlashReachesTheCompositorsCard)
{
    UiThreadForTest ui;
    Gpu& gpu = sharedGpu();
    AppCore core(&gpu, quiet());
    ASSERT_TRUE(core.start(nullptr, nullptr));
    core.mixer()->setOutputBus(1, OutputBus::syncTest);
    // Output 1's pane, asked for as the window asks every frame; its top left corner, on the card's
    // background, is black or the flash's white.
    const PaneRequest request{PaneKind::output, 320, 180, std::nullopt, 1};
    const auto cornerSeen = [&](auto accept) {
        return test::pollUntil(
            [&] {
                const PaneImage image = core.outputs()->requestPane(request);
                if (!image)
                    return false;
                std::lock_guard lock(gpu.contextLock);
                const std::vector<uint8_t> bgra = test::readTexture(image.texture, image.width, image.height);
                core.outputs()->notePanesPresented();
                return accept(bgra[0], bgra[1], bgra[2]);
            },
            std::chrono::seconds(20));
    };
    const auto black = [](int b, int g, int r) { return b < 16 && g < 16 && r < 16; };
    const auto white = [](int b, int g, int r) { return b > 240 && g > 240 && r > 240; };
    ASSERT_TRUE(cornerSeen(black)) << "the card is drawn";

    SyncTestManager& sync = *core.syncTest();
    std::shared_ptr<Input> card = core.inputFactory()->createColorCard(0xFFFFFF, "white");
    ASSERT_TRUE(card);
    core.mixer()->addInput(card);
    sync.setCamera(card);
    sync.setPatternLive(true);
    EXPECT_TRUE(cornerSeen(white)) << "the card flashes";
    EXPECT_TRUE(cornerSeen(black)) << "and goes dark again";
    SyncTestManagerTestPeer peer(sync);
    EXPECT_TRUE(test::pollUntil([&] { return peer.videoBaseline() > 0.5; }, std::chrono::seconds(20)))
        << "the white card's brightness reaches the sync test: " << peer.videoBaseline();

    // The card leaves the show: the sync test lets go of it too.
    core.mixer()->removeInput(card->id);
    EXPECT_EQ(sync.camera(), nullptr);
    core.shutdown(); // switches the pattern off and lets go of both bridges
}

std::string preferencesText(const std::filesystem::path& file)
{
    return readFileText(file).value_or("");
}

// The operator's audio choices survive a crash: they reach the file within a second.
TEST(AppCore, AudioSettingsReachThePreferencesFileWithinASecond)
{
    test::PulseServer server;
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_GE(server.loadNullSink("stage"), 0);
    ASSERT_GE(server.loadNullSink("headphones"), 0);
    UiThreadForTest ui;
    test::TempDir dir;
    const std::filesystem::path file = dir / "Preferences.json";
    AppCore core(&sharedGpu(), {.preferencesPath = file});
    ASSERT_TRUE(core.start(nullptr, nullptr));
    auto saved = [&](const char* key) {
        const nlohmann::json document = nlohmann::json::parse(preferencesText(file), nullptr, false);
        return document.is_object() && document.contains(key) ? document[key] : nlohmann::json();
    };
    auto withinASecond = [&](auto condition) {
        return test::pollUntil(
            [&] {
                UiThread::runPending();
                return condition();
            },
            std::chrono::seconds(1));
    };

    core.audioEngine()->setCueDevice("headphones");
    EXPECT_TRUE(withinASecond([&] { return saved("korvo.audio.cueDevice") == "headphones"; })) << preferencesText(file);
    core.audioEngine()->setMainDevice("stage");
    EXPECT_TRUE(withinASecond([&] { return saved("korvo.audio.mainDevice") == "stage"; })) << preferencesText(file);

    // A change below the stored precision is not written; a real one is.
    core.audioEngine()->setCueVolume(0.50005f);
    core.saveAudioPrefs();
    EXPECT_TRUE(saved("korvo.audio.cueVolume").is_null()) << preferencesText(file);
    core.audioEngine()->setCueVolume(0.6f);
    EXPECT_TRUE(withinASecond([&] {
        const nlohmann::json volume = saved("korvo.audio.cueVolume");
        return volume.is_number() && std::abs(volume.get<double>() - 0.6) < 1e-6;
    })) << preferencesText(file);
}

// A show naming a sound source the server lists only later gets a placeholder, which becomes the
// source once the engine hears of it: the show is read from the engine's list, never by asking the
// sound server on the UI thread.
TEST(AppCore, AShowsSoundSourceListedLaterIsReMatched)
{
    test::PulseServer server;
    ASSERT_TRUE(server.running()) << server.error();
    UiThreadForTest ui;
    test::StderrCapture log;
    AppCore core(&sharedGpu(), {.inMemoryPreferences = true, .loopbackOnly = true, .advertiseTally = false});
    ASSERT_TRUE(core.start(nullptr, nullptr));
    test::TempDir dir;
    test::writeFile(dir / "show.json", R"json({"inputs": [
        {"key": "a", "kind": "audioDevice", "name": "Podium", "deviceUniqueID": "podium"}]})json");
    ASSERT_TRUE(core.projects()->load(dir / "show.json").ok);
    ASSERT_EQ(core.mixer()->inputs().size(), 1u);
    ASSERT_EQ(core.mixer()->inputs()[0]->kind(), InputKind::missing);

    ASSERT_GE(server.loadModule("module-null-source", {"source_name=podium", "description=Podium"}), 0);
    EXPECT_TRUE(test::pollUntil([&] {
        UiThread::runPending();
        return core.mixer()->inputs()[0]->kind() == InputKind::audioDevice;
    })) << log.text();
    EXPECT_EQ(core.mixer()->inputs()[0]->descriptor().deviceUniqueID, "podium");
    EXPECT_EQ(log.count("[app] Re-matched 1 missing source(s)"), 1) << log.text();
    core.shutdown();
}

struct SoundServerCase {
    const char* what;
    bool serverRunning; // false: the address names a socket where nothing listens
    bool window;        // the window is there to show alerts; false: only the start problems
};

// Korvo that starts without its sound says so in the log and in the main output's status, which
// the window shows where the operator looks; never as an alert or a start problem, which would
// hold the operator's mouse until dismissed. (It was an alert, "so nothing is heard", though
// recording and the network outputs kept Program sound.)
TEST(AppCore, AMainOutputThatCannotOpenIsShownNeverAlerted)
{
    const SoundServerCase cases[] = {
        {"no sound server, window open", false, true},
        {"no sound server, before the window", false, false},
        {"a sound server with a sink", true, true},
    };
    for (const SoundServerCase& c : cases) {
        test::PulseServer server;
        ASSERT_TRUE(server.running()) << server.error();
        ASSERT_GE(server.loadNullSink("stage"), 0);
        if (!c.serverRunning)
            server.stop();
        UiThreadForTest ui;
        test::StderrCapture log;
        AppCore core(&sharedGpu(), {.inMemoryPreferences = true, .loopbackOnly = true, .advertiseTally = false});
        std::vector<std::string> alerts;
        if (c.window)
            core.setAlertHandler([&alerts](const std::string& text) { alerts.push_back(text); });
        ASSERT_TRUE(core.start(nullptr, nullptr)) << c.what;
        AudioEngine& engine = *core.uiDeps().audioEngine;
        if (c.serverRunning) {
            EXPECT_TRUE(test::runUiUntil([&] { return log.count("[audio] main output: ") == 1; })) << log.text();
        } else {
            EXPECT_TRUE(test::runUiUntil([&] { return engine.mainOutputStatus().failure == "Connection refused"; },
                                         std::chrono::seconds(20)))
                << c.what << "\n" << log.text();
            // The server is looked for again every second: the log names the failure once.
            EXPECT_EQ(log.count("[audio] main output open failed: Connection refused"), 1) << c.what << "\n" << log.text();
        }
        UiThread::runPending();
        EXPECT_TRUE(alerts.empty()) << c.what << ": " << alerts.front();
        EXPECT_TRUE(core.startProblems().empty()) << c.what << ": " << core.startProblems().front();
        core.shutdown();
    }
}

// Every outage of the main output is told once by its count, whatever its reason says meanwhile:
// lost, back, lost again gives two, and no alert. An outage ends when sound reaches the output
// again.
TEST(AppCore, EachOutageOfTheMainOutputIsToldOnce)
{
    using namespace std::chrono_literals;
    test::PulseServer server;
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_GE(server.loadNullSink("stage"), 0);
    UiThreadForTest ui;
    test::StderrCapture log;
    AppCore core(&sharedGpu(), {.inMemoryPreferences = true, .loopbackOnly = true, .advertiseTally = false});
    std::vector<std::string> alerts;
    core.setAlertHandler([&alerts](const std::string& text) { alerts.push_back(text); });
    ASSERT_TRUE(core.start(nullptr, nullptr));
    AudioEngine& engine = *core.audioEngine();
    // Whether the core has looked at the engine since its failure read "no output device".
    bool sawNoDevice = false;
    engine.changed.subscribe(
        [&] { sawNoDevice = sawNoDevice || engine.mainOutputStatus().failure == "no output device"; });

    const std::string opened = "[audio] main output: stage-output";
    const auto serverGone = [&](const std::string& failure) {
        return failure == "Connection refused" || failure == "Connection terminated";
    };
    const auto outageEnds = [&] {
        return test::runUiUntil([&] { return engine.mainOutputStatus().failure.empty(); }, 20s);
    };
    ASSERT_TRUE(test::runUiUntil([&] { return log.count(opened) >= 1; }, 20s)) << log.text();
    ASSERT_TRUE(outageEnds()) << log.text(); // a start on a loaded machine may be slow
    const uint64_t before = engine.mainOutputStatus().outages;
    server.stop();
    ASSERT_TRUE(test::runUiUntil([&] { return serverGone(engine.mainOutputStatus().failure); }, 20s)) << log.text();
    EXPECT_EQ(engine.mainOutputStatus().outages, before + 1);

    // The server comes back without a sink: the same outage, with another reason.
    server.start();
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_TRUE(test::runUiUntil([&] { return sawNoDevice; }, 20s)) << log.text();
    EXPECT_EQ(engine.mainOutputStatus().outages, before + 1);

    const int opens = log.count(opened);
    ASSERT_GE(server.loadNullSink("stage"), 0);
    ASSERT_TRUE(test::runUiUntil([&] { return log.count(opened) > opens; }, 20s)) << log.text();
    ASSERT_TRUE(outageEnds()) << log.text();
    server.stop();
    ASSERT_TRUE(test::runUiUntil([&] { return serverGone(engine.mainOutputStatus().failure); }, 20s))
        << "the second outage\n" << log.text();
    EXPECT_EQ(engine.mainOutputStatus().outages, before + 2);
    UiThread::runPending();
    EXPECT_TRUE(alerts.empty()) << alerts.front();
    core.shutdown();
}

// An outage is told while it lasts: a sound server that stays connected but stops answering
// (frozen) silences Program, and the status says so during the freeze, once however often the
// engine asks the server meanwhile; a later freeze, after sound came back, is another outage. No
// alert takes the operator's mouse. (An alert was queued for each, and stood after sound was back.)
TEST(AppCore, AFrozenSoundServerIsToldDuringEachFreezeOnce)
{
    using namespace std::chrono_literals;
    test::PulseServer server;
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_GE(server.loadNullSink("stage"), 0);
    UiThreadForTest ui;
    test::StderrCapture log;
    AppCore core(&sharedGpu(), {.inMemoryPreferences = true, .loopbackOnly = true, .advertiseTally = false});
    std::vector<std::string> alerts;
    core.setAlertHandler([&alerts](const std::string& text) { alerts.push_back(text); });
    ASSERT_TRUE(core.start(nullptr, nullptr));
    ASSERT_TRUE(test::runUiUntil([&] { return log.count("[audio] main output: stage-output") >= 1; }, 20s))
        << log.text();

    const auto status = [&] { return core.audioEngine()->mainOutputStatus(); };
    for (int freeze = 1; freeze <= 2; ++freeze) {
        SCOPED_TRACE(freeze);
        // No outage lasts (the sink took sound after the last one, or after a slow start).
        ASSERT_TRUE(test::runUiUntil([&] { return status().failure.empty(); }, 20s))
            << status().failure << "\n" << log.text();
        const uint64_t before = status().outages;
        {
            // Each wait for the frozen server runs out soon, and the engine asks again.
            const test::ServerWaitLimit soon(1000);
            server.freeze();
            const bool told = test::runUiUntil([&] { return status().failure == "sound server not answering"; }, 20s);
            server.thaw();
            ASSERT_TRUE(told) << status().failure << "\n" << log.text();
        }
        EXPECT_EQ(status().outages, before + 1) << "once, however often the engine asked";
    }
    UiThread::runPending();
    EXPECT_TRUE(alerts.empty()) << alerts.front();
    core.shutdown();
}

struct KeepWarmCase {
    const char* name;
    std::optional<nlohmann::json> preference; // none: the key is absent
    bool wanted;                             // on this machine's power source when absent
};

TEST(AppCore, GpuKeepWarmFollowsItsPreferenceAndLogsEveryChoice)
{
    UiThreadForTest ui;
    test::StderrCapture log;
    AppCore core(&sharedGpu(), quiet());
    ASSERT_TRUE(core.start(nullptr, nullptr));
    EXPECT_EQ(log.count("[app] GPU keep-warm"), 1); // chosen once at start
    const KeepWarmCase cases[] = {
        {"off", nlohmann::json(false), false},
        {"on", nlohmann::json(true), true},
        {"not a bool", nlohmann::json("no"), true},
    };
    for (const KeepWarmCase& c : cases) {
        const std::string line = c.wanted ? "[app] GPU keep-warm on" : "[app] GPU keep-warm off";
        const int before = log.count(line);
        core.preferences()->set("korvo.outputs.gpuKeepWarm", *c.preference);
        EXPECT_EQ(core.gpuKeepWarmWanted(), c.wanted) << c.name;
        EXPECT_EQ(log.count(line), before + 1) << c.name;
    }
    core.onPowerChange();
    EXPECT_EQ(log.count("[app] GPU keep-warm"), 5); // start, three settings, one power event
}

} // namespace
} // namespace korvo
