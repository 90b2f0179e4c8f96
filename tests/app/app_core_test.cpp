#include "app/app_core.h"

#include "app/ui_thread.h"
#include "audio/audio_engine.h"

#include "support/poll_until.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvo {
namespace {

struct EngineCase {
    const char* what;
    std::string preferences; // the saved file; empty: none
    std::string mainDevice;
    std::string cueDevice;
    float cueVolume;
};

TEST(AppCore, StartsTheAudioEngineWithTheSavedDevices)
{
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
        AppCore core(nullptr, {.preferencesPath = dir / "Preferences.json", .audioDevices = false});
        ASSERT_TRUE(core.start(nullptr, nullptr)) << c.what;
        AudioEngine* engine = core.audioEngine();
        ASSERT_NE(engine, nullptr) << c.what;
        EXPECT_EQ(engine->mainDevice(), c.mainDevice) << c.what;
        EXPECT_EQ(engine->cueDevice(), c.cueDevice) << c.what;
        EXPECT_FLOAT_EQ(engine->cueVolume(), c.cueVolume) << c.what;
    }
    UiThread::shutdown(); // the engines' notes to the UI thread
}

TEST(AppCore, EngineRunsFromStartUntilShutdownWhichRunsOnce)
{
    test::StderrCapture log;
    {
        AppCore core(nullptr, {.inMemoryPreferences = true, .audioDevices = false});
        ASSERT_TRUE(core.start(nullptr, nullptr));
        AudioEngine* engine = core.audioEngine();
        EXPECT_EQ(log.count("[audio] engine started"), 1);
        EXPECT_NE(log.text().find("devices off"), std::string::npos) << log.text();
        // Running: blocks are being mixed.
        EXPECT_TRUE(test::pollUntil([&] { return engine->clock().samplePosition > 0; }));
        ASSERT_TRUE(core.start(nullptr, nullptr)); // a second start creates nothing
        EXPECT_EQ(core.audioEngine(), engine);
        EXPECT_EQ(log.count("[audio] engine started"), 1);

        core.shutdown();
        EXPECT_EQ(core.audioEngine(), nullptr);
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
    UiThread::shutdown();
}

TEST(AppCore, CoreNeverStartedShutsDownSilently)
{
    test::StderrCapture log;
    {
        AppCore core(nullptr, {.inMemoryPreferences = true, .audioDevices = false});
    }
    EXPECT_EQ(log.text(), "");
}

} // namespace
} // namespace korvo
