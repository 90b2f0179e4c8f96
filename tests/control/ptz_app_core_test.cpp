// The PTZ cameras as the application core runs them: the stored addresses applied at start, the
// active camera on the core's own mixer, and a shut-down that leaves no camera moving.

#include "app/app_core.h"
#include "core/gpu.h"
#include "core/ui_thread.h"
#include "control/ptz/ptz_camera_manager.h"
#include "mixer/fake_input.h"
#include "mixer/mixer_state.h"
#include "mixer/mixer_state_peer.h"

#include "support/temp_dir.h"
#include "udp_peer.h"
#include "visca_wire.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace korvo {
namespace {

using test::Datagram;
using test::UdpPeer;
using visca::Pan;
using visca::Tilt;

TEST(PtzInAppCore, StartAppliesTheStoredCamerasAndShutDownLeavesThemStopped)
{
    UiThread::shutdown();
    UiThread::attach();
    UdpPeer panning{"127.0.0.7", 0};
    UdpPeer testMoving{"127.0.0.8", 0};
    ASSERT_TRUE(panning.bound() && testMoving.bound());
    test::TempDir dir;
    test::writeFile(dir / "Preferences.json",
                    fmt::format(R"({{"com.talvern.korvo.ptzCameraIPs": ["{}", " {} "]}})", panning.endpoint(),
                                testMoving.endpoint()));
    Gpu gpu; // the core's video engine needs a context
    ASSERT_TRUE(gpu.initialize()) << gpu.error();
    {
        AppCore core(&gpu, {.preferencesPath = dir / "Preferences.json", .audioDevices = false});
        ASSERT_TRUE(core.start(nullptr, nullptr));
        ASSERT_TRUE(panning.waitFor(1));
        ASSERT_TRUE(testMoving.waitFor(1));

        MixerState& mixer = *core.mixer();
        mixer.addInput(test::makeSilentStill("Camera 1"));
        MixerStateTestPeer(mixer).edit(MixerChange::Buses,
                                              [](MixerSnapshot& s) { s.preview = s.inputs[0].id; });
        ASSERT_EQ(core.ptzCameras()->activeCamera(), 1);
        core.ptzCameras()->panTilt(Pan::Left, Tilt::Up, 9);
        core.ptzCameras()->testMove(2);
        ASSERT_TRUE(panning.waitFor(2));
        ASSERT_TRUE(testMoving.waitFor(2));
        // Well within the test move's 0.4 s: its own stop has not come yet.
        core.shutdown();
    }
    using test::kFocusStop;
    using test::kPanTiltStop;
    using test::kSequenceReset;
    using test::kZoomStop;
    using test::viscaCommand;
    EXPECT_EQ(panning.received(),
              (std::vector<Datagram>{kSequenceReset,
                                     viscaCommand(0, {0x81, 0x01, 0x06, 0x01, 0x09, 0x09, 0x01, 0x01, 0xFF}),
                                     viscaCommand(1, kPanTiltStop), viscaCommand(2, kZoomStop),
                                     viscaCommand(3, kFocusStop)}));
    EXPECT_EQ(testMoving.received(),
              (std::vector<Datagram>{kSequenceReset,
                                     viscaCommand(0, {0x81, 0x01, 0x06, 0x01, 0x06, 0x00, 0x02, 0x03, 0xFF}),
                                     viscaCommand(1, kPanTiltStop), viscaCommand(2, kZoomStop),
                                     viscaCommand(3, kFocusStop)}));
    UiThread::shutdown();
}

} // namespace
} // namespace korvo
