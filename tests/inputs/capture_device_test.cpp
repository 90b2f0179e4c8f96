#include "app/ui_thread.h"
#include "device_bed/device_bed.h"
#include "inputs/capture/capture_devices.h"
#include "inputs/capture/capture_input.h"
#include "inputs/capture/device_change_watcher.h"
#include "inputs/video_input_factory.h"
#include "support/poll_until.h"
#include "support/pulse_server.h"
#include "support/stderr_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace korvo::test {
namespace {

using namespace std::chrono_literals;

FakeNode yuyvCamera(const std::string& card)
{
    FakeNode node;
    node.card = card;
    node.modes = {{V4L2_PIX_FMT_YUYV, 640, 480, {{1, 30}}}, {V4L2_PIX_FMT_YUYV, 1280, 720, {{1, 30}, {1, 60}}}};
    return node;
}

TEST(CaptureDeviceScan, ListsCaptureNodesWithStableLinks)
{
    DeviceBed bed;
    const std::string usb = bed.addUsbDevice("1-1");
    bed.addVideoNode(usb, 0, yuyvCamera("Cam A"), "Maker_Cam_A_0001");
    FakeNode metadata = yuyvCamera("Cam A");
    metadata.captures = false;
    bed.addVideoNode(usb, 1, metadata, "Maker_Cam_A_0001");
    bed.addVideoNode("", 2, yuyvCamera("Board Camera"), "");

    const std::vector<CaptureDeviceInfo> devices = enumerateCaptureDevices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].name, "Cam A");
    EXPECT_EQ(devices[0].symbolicLink, "/dev/v4l/by-id/usb-Maker_Cam_A_0001-video-index0");
    EXPECT_EQ(devices[0].devicePath, "/dev/video0");
    EXPECT_EQ(devices[1].name, "Board Camera");
    EXPECT_EQ(devices[1].symbolicLink, "/dev/video2") << "neither serial nor bus place: the node";
    EXPECT_TRUE(devices[1].audioEndpointId.empty());
}

} // namespace
} // namespace korvo::test
