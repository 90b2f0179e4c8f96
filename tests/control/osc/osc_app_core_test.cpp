// The OSC receiver as the application core runs it: created at start, listening once the window
// exists, driven by oscsend, handed to the window, and let go of at shut-down; a taken port is
// reported and the core runs on.

#include "app/app_core.h"
#include "core/gpu.h"
#include "core/ui_thread.h"
#include "control/osc/osc_receiver.h"
#include "control/ptz/ptz_camera_manager.h"
#include "mixer/fake_input.h"
#include "mixer/mixer_state.h"

#include "support/child_process.h"
#include "support/run_ui_until.h"
#include "support/stderr_capture.h"
#include "udp_peer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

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

} // namespace
} // namespace korvo
