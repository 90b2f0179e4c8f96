// The show elements in AppCore and their control adapters on the real clock: what the surfaces
// see of the countdown clock and the music bed, and the record AppCore hands them.

#include "app/app_core.h"
#include "app/countdown_timer_control.h"
#include "app/music_playlist_control.h"

#include "core/gpu.h"
#include "core/ui_thread.h"
#include "audio/audio_engine.h"
#include "mixer/mixer_state.h"
#include "show/clock_sources.h"
#include "show/countdown_timer.h"
#include "show/lower_thirds_manager.h"
#include "show/music_playlist.h"

#include "support/ffmpeg_command.h"
#include "support/poll_until.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace korvo {
namespace {

using namespace std::chrono_literals;

class ShowAdaptersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UiThread::shutdown();
        UiThread::attach();
    }
    void TearDown() override { UiThread::shutdown(); }

    // Runs the UI thread's work for about `duration`.
    void pump(std::chrono::milliseconds duration)
    {
        const auto end = std::chrono::steady_clock::now() + duration;
        test::pollUntil([&] {
            UiThread::runPending();
            return std::chrono::steady_clock::now() >= end;
        }, duration + 1s);
    }
    template <typename Condition>
    bool pumpUntil(Condition&& condition)
    {
        return test::pollUntil([&] {
            UiThread::runPending();
            return condition();
        }, 20s);
    }

    test::StderrCapture logs;
};

struct Counter {
    explicit Counter(Signal<>& signal) { signal.subscribe([this] { ++count; }); }
    int count = 0;
};

TEST_F(ShowAdaptersTest, TimerControlForwardsAndSignalsOnlyWhatChanged)
{
    MixerState mixer(nullptr);
    CountdownTimer timer(nullptr);
    timer.attach(mixer);
    CountdownTimerControl control(timer, mixer);
    Counter presets(control.presetsChanged);
    Counter running(control.runningChanged);

    EXPECT_EQ(control.presetCount(), 8);
    EXPECT_EQ(control.presetMinutes(2), 5);
    EXPECT_EQ(control.presetMinutes(8), 0);
    EXPECT_EQ(control.presetMinutes(-1), 0);
    control.startPreset(8);
    control.startPreset(-1);
    EXPECT_FALSE(control.isRunning());
    EXPECT_EQ(running.count, 0);

    control.startPreset(0);
    EXPECT_TRUE(control.isRunning());
    EXPECT_EQ(timer.remainingSeconds(), 60);
    EXPECT_EQ(running.count, 1);
    // The real ticker counts a second down: the surfaces hear nothing of it.
    EXPECT_TRUE(pumpUntil([&] { return timer.remainingSeconds() == 59; }));
    EXPECT_EQ(running.count, 1);
    EXPECT_EQ(presets.count, 0);

    timer.setPresetMinutes(2, 6);
    EXPECT_EQ(presets.count, 1);
    timer.setPresetMinutes(2, 6);
    EXPECT_EQ(presets.count, 1);

    control.toggleOnDsk(2);
    EXPECT_TRUE(mixer.isTimerOnDsk(2));
    control.setDisplayMode(1);
    EXPECT_EQ(timer.displayMode(), 1);
    control.stop();
    EXPECT_FALSE(control.isRunning());
    EXPECT_FALSE(mixer.isTimerOnDsk(2));
    EXPECT_EQ(running.count, 2);
    control.start();
    EXPECT_TRUE(control.isRunning());
    EXPECT_EQ(running.count, 3);
}

TEST_F(ShowAdaptersTest, MusicControlForwardsAndSignalsOnlyWhatChanged)
{
    test::TempDir dir;
    std::string error;
    ASSERT_TRUE(test::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=20", (dir / "Bed.wav").string()},
                                &error))
        << error;
    AudioEngine engine(false);
    engine.start();
    auto bed = std::make_unique<MusicPlaylist>(nullptr, &engine);
    {
        MusicPlaylistControl control(*bed);
        Counter tracks(control.tracksChanged);
        Counter playing(control.playingChanged);

        bed->addTrack(dir / "Bed.wav");
        EXPECT_EQ(tracks.count, 1);
        EXPECT_EQ(playing.count, 0);
        EXPECT_EQ(control.trackCount(), 1);
        EXPECT_EQ(control.trackName(1), "Bed");
        EXPECT_EQ(control.trackName(0), "");
        EXPECT_EQ(control.trackName(2), "");
        EXPECT_FALSE(control.playIndex(0));
        EXPECT_FALSE(control.playIndex(2));

        control.play();
        EXPECT_TRUE(control.isPlaying());
        EXPECT_EQ(playing.count, 1);
        EXPECT_EQ(tracks.count, 1) << "starting renames nothing";

        bed->setMode(1);
        EXPECT_EQ(tracks.count, 1);
        EXPECT_EQ(playing.count, 1);

        control.fadeOut(0.3);
        EXPECT_TRUE(pumpUntil([&] { return !control.isPlaying(); }));
        EXPECT_EQ(playing.count, 2);
        EXPECT_TRUE(control.playIndex(1));
        EXPECT_EQ(playing.count, 3);
    }
    // The adapter let go of the bed's signal: nothing reaches it now.
    bed->stop();
    bed.reset();
    engine.stop();
}

// One headless GPU for the core: the compositor needs a context.
Gpu& sharedGpu()
{
    static Gpu gpu;
    static const bool ready = gpu.initialize();
    EXPECT_TRUE(ready) << gpu.error();
    return gpu;
}

TEST_F(ShowAdaptersTest, AppCoreMakesTheShowElementsAndHandsOutTheirRecord)
{
    AppCore core(&sharedGpu(), {.inMemoryPreferences = true, .audioDevices = false});
    EXPECT_EQ(core.controlBackends().music, nullptr);
    ASSERT_TRUE(core.start(nullptr, nullptr));
    MusicPlaylist* music = core.musicPlaylist();
    CountdownTimer* timer = core.countdownTimer();
    LowerThirdsManager* lowerThirds = core.lowerThirds();
    ASSERT_TRUE(music && timer && lowerThirds);

    MixerState& mixer = *core.mixer();
    EXPECT_EQ(mixer.state().extraAudioChannels, std::vector<Uuid>{music->id()});
    EXPECT_EQ(mixer.state().timerSource, timer->sources());

    const ControlBackends backends = core.controlBackends();
    EXPECT_NE(backends.recording, nullptr) << "the recorder's state reaches the surfaces";
    EXPECT_EQ(backends.stream, nullptr);
    EXPECT_EQ(backends.lowerThirds, lowerThirds);
    EXPECT_EQ(backends.ptz, core.ptzCameras());
    ASSERT_NE(backends.timer, nullptr);
    ASSERT_NE(backends.music, nullptr);
    backends.timer->toggleOnDsk(1);
    EXPECT_TRUE(mixer.isTimerOnDsk(1));
    EXPECT_NE(timer->sources()->latestFrame(), nullptr) << "the clock is drawn once it is on a key";

    const ui::MainWindow::Deps deps = core.uiDeps();
    EXPECT_EQ(deps.music, music);
    EXPECT_EQ(deps.timer, timer);
    EXPECT_EQ(deps.lowerThirds, lowerThirds);

    // Scenes reach the bed through the mixer's hooks.
    const Uuid track = *music->addTrack("/nowhere/Gone.wav");
    ASSERT_TRUE(mixer.hooks.currentMusicTrack && mixer.hooks.playMusicTrack);
    EXPECT_EQ(mixer.hooks.currentMusicTrack(), std::nullopt);
    mixer.hooks.playMusicTrack(track);
    EXPECT_EQ(logs.count("Can't play 'Gone'"), 1);

    timer->startPreset(0);
    core.shutdown();
    EXPECT_EQ(core.musicPlaylist(), nullptr);
    EXPECT_EQ(core.countdownTimer(), nullptr);
    EXPECT_EQ(core.lowerThirds(), nullptr);
    const ControlBackends after = core.controlBackends();
    EXPECT_EQ(after.timer, nullptr);
    EXPECT_EQ(after.music, nullptr);
    EXPECT_EQ(after.lowerThirds, nullptr);
    // The timer's ticker and render requests find nothing to do once it is gone.
    pump(300ms);
}

} // namespace
} // namespace korvo
