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
#include "streaming/rtmp_stream_manager.h"

#include "mixer/fake_input.h"
#include "support/poll_until.h"
#include "support/pulse_server.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace korvo {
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

TEST(AppCore, KeepsTheEngineSourcesInStepWithTheMixer)
{
    UiThreadForTest ui;
    AppCore core(&sharedGpu(), quiet());
    ASSERT_TRUE(core.start(nullptr, nullptr));
    MixerState& mixer = *core.mixer();
    auto camera = test::makeCamera("camera");
    auto microphone = test::makeMicrophone("microphone");
    auto still = std::make_shared<test::FakeInput>("still", InputKind::stillImage, test::Sound::none, false);
    mixer.addInput(camera);
    mixer.addInput(microphone);
    mixer.addInput(still);
    EXPECT_EQ(core.registeredAudioSources(), (std::vector<Uuid>{std::min(camera->id, microphone->id),
                                                                std::max(camera->id, microphone->id)}));

    auto replacement = test::makeCamera("replacement");
    mixer.replaceInput(camera->id, replacement);
    mixer.removeInput(microphone->id);
    EXPECT_EQ(core.registeredAudioSources(), std::vector<Uuid>{replacement->id});
    // The engine no longer reads the channels that left: dropping them here is safe.
    camera.reset();
    microphone.reset();
    core.shutdown();
    EXPECT_TRUE(core.registeredAudioSources().empty());
}

TEST(AppCore, SyncTestFlashReachesTheCompositorsCard)
{
    UiThreadForTest ui;
    AppCore core(&sharedGpu(), quiet());
    ASSERT_TRUE(core.start(nullptr, nullptr));
    SyncTestManager& sync = *core.syncTest();
    sync.setPatternLive(true);
    EXPECT_TRUE(test::pollUntil([&] { return sync.flashLevel(MonotonicClock::ticks()) > 0; }));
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
        core.preferences()->set("korvo.outputs.gpuKeepWarm", *c.preference);
        EXPECT_EQ(core.gpuKeepWarmWanted(), c.wanted) << c.name;
        EXPECT_NE(log.text().rfind(c.wanted ? "[app] GPU keep-warm on" : "[app] GPU keep-warm off"), std::string::npos)
            << c.name;
    }
    core.onPowerChange();
    EXPECT_EQ(log.count("[app] GPU keep-warm"), 5); // start, three settings, one power event
}

} // namespace
} // namespace korvo
