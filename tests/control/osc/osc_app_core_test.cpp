// The OSC receiver as the application core runs it: created at start, listening once the window
// exists, driven by oscsend, handed to the window, and let go of at shut-down; a taken port is
// reported and the core runs on. The show elements and the recorder it reaches are the core's
// real ones, and a controller hears their state.

#include "app/app_core.h"
#include "core/gpu.h"
#include "core/paths.h"
#include "core/preferences.h"
#include "core/ui_thread.h"
#include "control/osc/osc_receiver.h"
#include "control/ptz/ptz_camera_manager.h"
#include "mixer/fake_input.h"
#include "mixer/mixer_state.h"
#include "recording/recording_manager.h"
#include "show/countdown_timer.h"
#include "show/lower_thirds_manager.h"
#include "show/music_playlist.h"

#include "liblo_peer.h"
#include "support/child_process.h"
#include "support/ffmpeg_command.h"
#include "support/run_ui_until.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"
#include "udp_peer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

namespace korvo {
namespace {

class OscInAppCore : public ::testing::Test {
protected:
    OscInAppCore()
    {
        UiThread::shutdown();
        UiThread::attach();
    }
    ~OscInAppCore() override { UiThread::shutdown(); }

    void SetUp() override { ASSERT_TRUE(gpu.initialize()) << gpu.error(); }

    static AppCore::Options options(uint16_t port)
    {
        return {.inMemoryPreferences = true, .audioDevices = false, .oscPort = port, .loopbackOnly = true};
    }

    Gpu gpu; // the core's video engine needs a context
};

TEST_F(OscInAppCore, ListensOnceTheWindowExistsAndStopsAtShutDown)
{
    AppCore core(&gpu, options(0));
    ASSERT_TRUE(core.start(nullptr, nullptr));
    OscReceiver* osc = core.oscReceiver();
    ASSERT_NE(osc, nullptr);
    EXPECT_EQ(core.uiDeps().osc, osc);
    EXPECT_FALSE(osc->isListening());

    core.afterUiCreated();
    ASSERT_TRUE(osc->isListening());
    const uint16_t port = osc->boundPort();
    ASSERT_NE(port, 0);

    MixerState& mixer = *core.mixer();
    mixer.addInput(test::makeSilentStill("Camera 1"));
    mixer.addInput(test::makeSilentStill("Camera 2"));
    ASSERT_TRUE(test::runProgram({"oscsend", "127.0.0.1", std::to_string(port), "/korvo/play", "i", "2"}));
    ASSERT_TRUE(test::runUiUntil([&] { return mixer.state().program == mixer.inputAt(2)->id; },
                                 std::chrono::seconds(20)));

    core.shutdown();
    EXPECT_EQ(core.oscReceiver(), nullptr);
    // Nothing listens on the port any more: it can be bound again.
    test::UdpPeer after{"127.0.0.1", port};
    EXPECT_TRUE(after.bound());
}

TEST_F(OscInAppCore, FocusCommandsReachTheActiveCamera)
{
    test::UdpPeer camera{"127.0.0.1", 0};
    ASSERT_TRUE(camera.bound());
    AppCore core(&gpu, options(0));
    ASSERT_TRUE(core.start(nullptr, nullptr));
    core.afterUiCreated();
    const uint16_t port = core.oscReceiver()->boundPort();
    ASSERT_NE(port, 0);
    core.ptzCameras()->setCameraAddress(1, camera.endpoint());
    core.ptzCameras()->reload();
    core.mixer()->addInput(test::makeSilentStill("Camera 1"));
    core.mixer()->setPreviewByIndex(1);
    ASSERT_TRUE(camera.waitFor(1)) << "the camera's sequence reset";

    // The VISCA payload of each datagram after the reset: command bytes from offset 8.
    const auto payloadAt = [&](size_t index) {
        const auto& datagram = camera.received().at(index);
        return test::Datagram(datagram.begin() + 8, datagram.end());
    };
    const struct {
        const char* command;
        test::Datagram payload;
    } cases[] = {
        {"/korvo/ptzfocusnearstart", {0x81, 0x01, 0x04, 0x08, 0x35, 0xFF}},
        {"/korvo/ptzfocusnearstop", {0x81, 0x01, 0x04, 0x08, 0x00, 0xFF}},
        {"/korvo/ptzfocusfarstart", {0x81, 0x01, 0x04, 0x08, 0x25, 0xFF}},
        {"/korvo/ptzfocusfarstop", {0x81, 0x01, 0x04, 0x08, 0x00, 0xFF}},
        {"/korvo/ptzfocusmanual", {0x81, 0x01, 0x04, 0x38, 0x03, 0xFF}},
        {"/korvo/ptzfocusauto", {0x81, 0x01, 0x04, 0x38, 0x02, 0xFF}},
    };
    size_t expected = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_TRUE(test::runProgram({"oscsend", "127.0.0.1", std::to_string(port), c.command}));
        ++expected;
        ASSERT_TRUE(test::runUiUntil([&] { return camera.received().size() >= expected; }, std::chrono::seconds(20)));
        const auto payload = payloadAt(expected - 1);
        // The focus speed is the camera manager's; the command and its direction are OSC's.
        ASSERT_EQ(payload.size(), c.payload.size());
        EXPECT_EQ(test::Datagram(payload.begin(), payload.begin() + 4),
                  test::Datagram(c.payload.begin(), c.payload.begin() + 4));
        EXPECT_EQ(payload[4] & 0xF0, c.payload[4] & 0xF0);
    }
    core.shutdown();
}

TEST_F(OscInAppCore, ATakenPortIsLoggedAndTheCoreRunsOn)
{
    // The one fixed port: one this test holds itself.
    test::UdpPeer holder{"127.0.0.1", 0};
    ASSERT_TRUE(holder.bound());
    AppCore core(&gpu, options(holder.port()));
    ASSERT_TRUE(core.start(nullptr, nullptr));
    test::StderrCapture log;
    core.afterUiCreated();
    EXPECT_EQ(log.count(fmt::format("cannot listen on UDP {} (port in use?)", holder.port())), 1);
    EXPECT_FALSE(core.oscReceiver()->isListening());

    MixerState& mixer = *core.mixer();
    mixer.addInput(test::makeSilentStill("Camera 1"));
    mixer.takeDirectAt(1);
    EXPECT_EQ(mixer.state().program, mixer.inputAt(1)->id);
    core.shutdown();
}

// The int value of the latest message at `path` among messages[from...], if any.
std::optional<int32_t> intAt(const std::vector<test::LibloMessage>& messages, const std::string& path, size_t from = 0)
{
    std::optional<int32_t> value;
    for (size_t i = from; i < messages.size(); ++i) {
        if (messages[i].path == path && messages[i].i)
            value = messages[i].i;
    }
    return value;
}

TEST_F(OscInAppCore, OscsendDrivesTheShowElementsAndTheRecorderAndTheirStateGoesOut)
{
    test::TempDir dir;
    for (const char* name : {"Opening", "Walk-in"}) {
        std::string error;
        ASSERT_TRUE(test::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=20",
                                     (dir / (std::string(name) + ".wav")).string()},
                                    &error))
            << error;
    }
    AppCore core(&gpu, options(0));
    ASSERT_TRUE(core.start(nullptr, nullptr));
    core.preferences()->setString("korvo.recording.folderPath", pathToUtf8(dir / "recordings"));
    MixerState& mixer = *core.mixer();
    CountdownTimer& timer = *core.countdownTimer();
    MusicPlaylist& music = *core.musicPlaylist();
    RecordingManager& recorder = *core.recording();
    music.addTrack(dir / "Opening.wav");
    const Uuid walkIn = *music.addTrack(dir / "Walk-in.wav");
    timer.setPresetMinutes(1, 4);
    const auto strap = test::makeFakeClip("Name strap");
    ASSERT_TRUE(core.lowerThirds()->addClip(strap, 2));
    core.afterUiCreated();
    const uint16_t port = core.oscReceiver()->boundPort();
    ASSERT_NE(port, 0);

    // A controller heard from first gets what the real elements hold.
    test::LibloController controller;
    controller.sendEmpty(port, "/korvo/querystate");
    ASSERT_TRUE(test::runUiUntil([&] { return intAt(controller.received(), "/korvo/state/pip/5").has_value(); },
                                 std::chrono::seconds(20)));
    const std::vector<test::LibloMessage> first = controller.received();
    for (int preset = 1; preset <= CountdownTimer::kPresetCount; ++preset) {
        EXPECT_EQ(intAt(first, fmt::format("/korvo/timerpresetminutes/{}", preset)), timer.presetMinutes(preset - 1))
            << preset;
    }
    EXPECT_EQ(intAt(first, "/korvo/timerpresetminutes/2"), 4);
    EXPECT_EQ(intAt(first, "/korvo/musictrackcount"), 2);
    std::vector<std::string> names;
    for (const test::LibloMessage& message : first) {
        if (message.path.starts_with("/korvo/musictrackname/") && message.s)
            names.push_back(*message.s);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Opening", "Walk-in"}));

    const auto pipShows = [&](int slot) {
        const PictureInPictureConfig& pip = mixer.state().pictureInPictures[static_cast<size_t>(slot - 1)];
        return pip.isEnabled && pip.inputKey == strap->id;
    };
    const struct {
        const char* address;
        std::function<bool()> acted;
        const char* feedback; // the state message that tells the controller, if any
        int32_t value;
    } cases[] = {
        {"/korvo/timerpreset/3", [&] { return timer.running() && timer.armedPreset() == 2; },
         "/korvo/state/timerrunning", 1},
        {"/korvo/timerpip", [&] { return timer.displayMode() == 1; }, nullptr, 0},
        {"/korvo/timerdsk1", [&] { return mixer.isTimerOnDsk(1); }, nullptr, 0},
        {"/korvo/timerstop", [&] { return !timer.running(); }, "/korvo/state/timerrunning", 0},
        {"/korvo/musicplaysingle/2", [&] { return music.playing() && music.current() == walkIn; },
         "/korvo/state/musicplaying", 1},
        {"/korvo/musicstop", [&] { return !music.playing(); }, "/korvo/state/musicplaying", 0},
        {"/korvo/startmusic", [&] { return music.playing(); }, "/korvo/state/musicplaying", 1},
        {"/korvo/lowerthirdplay/1", [&] { return pipShows(2); }, "/korvo/state/pip/2", 1},
        {"/korvo/lowerthirdstop/1", [&] { return !mixer.state().pictureInPictures[1].isEnabled; },
         "/korvo/state/pip/2", 0},
        {"/korvo/record", [&] { return recorder.isRecording(); }, "/korvo/state/recording", 1},
        {"/korvo/record", [&] { return !recorder.isRecording(); }, "/korvo/state/recording", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const size_t heard = controller.received().size();
        ASSERT_TRUE(test::runProgram({"oscsend", "127.0.0.1", std::to_string(port), c.address}));
        EXPECT_TRUE(test::runUiUntil(c.acted, std::chrono::seconds(20)));
        if (c.feedback) {
            EXPECT_TRUE(test::runUiUntil([&] { return intAt(controller.received(), c.feedback, heard).has_value(); },
                                         std::chrono::seconds(20))) << "no state sent";
            EXPECT_TRUE(test::runUiUntil([&] { return intAt(controller.received(), c.feedback, heard) == c.value; },
                                         std::chrono::seconds(20)));
        }
    }

    // A change made elsewhere reaches the controller too: the bed's new track list.
    const size_t heard = controller.received().size();
    music.addTrack(dir / "Opening.wav");
    EXPECT_TRUE(test::runUiUntil([&] { return intAt(controller.received(), "/korvo/musictrackcount", heard) == 3; },
                                 std::chrono::seconds(20)));
    core.shutdown();
}

} // namespace
} // namespace korvo
