#include "control/ptz/camera_address.h"
#include "control/ptz/ptz_camera_manager.h"

#include "ptz_fixture.h"
#include "support/stderr_capture.h"
#include "udp_peer.h"
#include "visca_wire.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace korvo {
namespace {

using test::Datagram;
using test::UdpPeer;
using test::kFocusStop;
using test::kPanTiltStop;
using test::kSequenceReset;
using test::kZoomStop;
using test::viscaCommand;
using visca::Focus;
using visca::Pan;
using visca::Tilt;
using visca::Zoom;

// Just the payloads of what a camera received after its sequence reset.
std::vector<Datagram> payloadsAfterReset(UdpPeer& camera)
{
    std::vector<Datagram> payloads;
    const std::vector<Datagram>& received = camera.received();
    for (size_t i = 1; i < received.size(); ++i)
        payloads.emplace_back(received[i].begin() + 8, received[i].end());
    return payloads;
}

struct AddressCase {
    const char* text;
    std::optional<CameraAddress> expected;
};

TEST(CameraAddress, TrimsAndSplitsOnlyAValidPort)
{
    const AddressCase cases[] = {
        {"192.0.2.20", CameraAddress{"192.0.2.20", 52381}},
        {" 192.0.2.5:1259\r\n", CameraAddress{"192.0.2.5", 1259}},
        {"\tcam-3.studio.example:080 ", CameraAddress{"cam-3.studio.example", 80}},
        {"192.0.2.5:65535", CameraAddress{"192.0.2.5", 65535}},
        {"192.0.2.5:0", CameraAddress{"192.0.2.5:0", 52381}},
        {"192.0.2.5:65536", CameraAddress{"192.0.2.5:65536", 52381}},
        {"192.0.2.5:123456", CameraAddress{"192.0.2.5:123456", 52381}},
        {"192.0.2.5:", CameraAddress{"192.0.2.5:", 52381}},
        {"192.0.2.5:+80", CameraAddress{"192.0.2.5:+80", 52381}},
        {"fe80::1", CameraAddress{"fe80::1", 52381}},
        {"", std::nullopt},
        {" \t\r\n", std::nullopt},
    };
    for (const AddressCase& c : cases)
        EXPECT_EQ(parseCameraAddress(c.text), c.expected) << '"' << c.text << '"';
}

struct PtzCameraManagerTest : test::PtzTest {
    // Eight cameras listening on ports of their own.
    std::vector<std::unique_ptr<UdpPeer>> cameras;
    std::unique_ptr<PtzCameraManager> manager;
    std::vector<std::string> emitted;

    void startCameras(int count)
    {
        for (int i = 1; i <= count; ++i)
            cameras.push_back(std::make_unique<UdpPeer>("127.0.0." + std::to_string(i), 0));
        std::array<std::string, 8> addresses;
        for (size_t i = 0; i < cameras.size(); ++i)
            addresses[i] = cameras[i]->endpoint();
        preferences.setPtzCameraAddresses(addresses);
        startManager();
    }

    void startManager()
    {
        manager = std::make_unique<PtzCameraManager>(mixer, &preferences);
        manager->changed.subscribe([this] { emitted.push_back("changed"); });
        manager->activeCameraChanged.subscribe([this] { emitted.push_back("activeCameraChanged"); });
        manager->reload();
        for (auto& camera : cameras)
            ASSERT_TRUE(camera->waitFor(1));
        emitted.clear();
    }

    UdpPeer& camera(int number) { return *cameras[static_cast<size_t>(number - 1)]; }
};

struct WireCase {
    std::function<void(PtzCameraManager&)> call;
    Datagram payload;
};

// Every camera on the default port of its own loopback address receives exactly these datagrams:
// its sequence reset first, then each command with the next sequence number.
TEST_F(PtzCameraManagerTest, CamerasOnTheDefaultPortReceiveTheExactCommandBytes)
{
    for (int i = 1; i <= 8; ++i) {
        cameras.push_back(std::make_unique<UdpPeer>("127.0.0." + std::to_string(i), visca::kDefaultPort));
        ASSERT_TRUE(cameras.back()->bound()) << "127.0.0." << i << ":52381 stayed busy";
    }
    std::array<std::string, 8> addresses;
    for (size_t i = 0; i < 8; ++i)
        addresses[i] = cameras[i]->address();
    preferences.setPtzCameraAddresses(addresses);
    startManager();
    for (int number = 1; number <= 8; ++number)
        EXPECT_EQ(camera(number).received().front(), kSequenceReset) << "camera " << number;

    // Ordered so that nothing is moving at the end, so that Preview moving on sends no stop.
    const std::vector<WireCase> cases = {
        {[](auto& m) { m.panTilt(Pan::Left, Tilt::Stop, 30); }, {0x81, 0x01, 0x06, 0x01, 0x18, 0x00, 0x01, 0x03, 0xFF}},
        {[](auto& m) { m.panTilt(Pan::Right, Tilt::Down, 0); }, {0x81, 0x01, 0x06, 0x01, 0x01, 0x01, 0x02, 0x02, 0xFF}},
        {[](auto& m) { m.panTilt(Pan::Stop, Tilt::Up, 24); }, {0x81, 0x01, 0x06, 0x01, 0x00, 0x17, 0x03, 0x01, 0xFF}},
        {[](auto& m) { m.panTilt(Pan::Stop, Tilt::Stop, 12); }, {0x81, 0x01, 0x06, 0x01, 0x00, 0x00, 0x03, 0x03, 0xFF}},
        {[](auto& m) { m.zoom(Zoom::Tele, 9); }, {0x81, 0x01, 0x04, 0x07, 0x27, 0xFF}},
        {[](auto& m) { m.zoom(Zoom::Wide, -1); }, {0x81, 0x01, 0x04, 0x07, 0x30, 0xFF}},
        {[](auto& m) { m.zoom(Zoom::Stop, 5); }, {0x81, 0x01, 0x04, 0x07, 0x00, 0xFF}},
        {[](auto& m) { m.focusNear(); }, {0x81, 0x01, 0x04, 0x08, 0x34, 0xFF}},
        {[](auto& m) { m.focusFar(); }, {0x81, 0x01, 0x04, 0x08, 0x24, 0xFF}},
        {[](auto& m) { m.focusStop(); }, kFocusStop},
        {[](auto& m) { m.setAutoFocus(true); }, {0x81, 0x01, 0x04, 0x38, 0x02, 0xFF}},
        {[](auto& m) { m.setAutoFocus(false); }, {0x81, 0x01, 0x04, 0x38, 0x03, 0xFF}},
        {[](auto& m) { m.panTilt(Pan::Right, Tilt::Up, 7); }, {0x81, 0x01, 0x06, 0x01, 0x07, 0x07, 0x02, 0x01, 0xFF}},
        {[](auto& m) { m.stopPanTilt(); }, kPanTiltStop},
    };
    for (int number = 1; number <= 8; ++number) {
        setPreview(number);
        ASSERT_EQ(manager->activeCamera(), number);
        for (const WireCase& c : cases)
            c.call(*manager);
        ASSERT_TRUE(camera(number).waitFor(1 + cases.size())) << "camera " << number;
        std::vector<Datagram> expected{kSequenceReset};
        for (size_t i = 0; i < cases.size(); ++i)
            expected.push_back(viscaCommand(static_cast<uint8_t>(i), cases[i].payload));
        EXPECT_EQ(camera(number).received(), expected) << "camera " << number;
    }
}

TEST_F(PtzCameraManagerTest, ReloadingAnUnchangedAddressKeepsItsClient)
{
    test::StderrCapture log;
    startCameras(2);
    setPreview(1);
    manager->reload();
    manager->panTilt(Pan::Left, Tilt::Up, 3);
    ASSERT_TRUE(camera(1).waitFor(2));
    EXPECT_EQ(camera(1).received(), (std::vector<Datagram>{kSequenceReset, viscaCommand(0, {0x81, 0x01, 0x06, 0x01, 0x03, 0x03, 0x01, 0x01, 0xFF})}));
    EXPECT_EQ(log.count("camera 1: VISCA-IP 127.0.0.1:"), 1) << log.text();
    EXPECT_EQ(log.count("camera 2: VISCA-IP 127.0.0.2:"), 1) << log.text();
}

// A camera whose address is edited while it moves is stopped before its client goes, and the new
// address gets a client of its own; an emptied address lets go of its camera the same way.
TEST_F(PtzCameraManagerTest, ReloadingAnEditedAddressStopsTheMovingCameraFirst)
{
    test::StderrCapture log;
    startCameras(2);
    UdpPeer moved{"127.0.0.9", 0};
    setPreview(1);
    manager->panTilt(Pan::Right, Tilt::Stop, 5);
    manager->zoom(Zoom::Tele, 2);
    ASSERT_TRUE(camera(1).waitFor(3));

    manager->setCameraAddress(1, moved.endpoint());
    manager->setCameraAddress(2, " ");
    // Until the reload the old client still drives camera 1: a command now reaches it, after
    // anything an early change would have sent.
    manager->zoom(Zoom::Wide, 3);
    ASSERT_TRUE(camera(1).waitFor(4)) << "the client changed before reload";
    EXPECT_EQ(preferences.ptzCameraAddresses()[0], moved.endpoint());
    EXPECT_EQ(preferences.ptzCameraAddresses()[1], " ");
    manager->reload();

    ASSERT_TRUE(camera(1).waitFor(7));
    EXPECT_EQ(payloadsAfterReset(camera(1)),
              (std::vector<Datagram>{{0x81, 0x01, 0x06, 0x01, 0x05, 0x00, 0x02, 0x03, 0xFF},
                                     {0x81, 0x01, 0x04, 0x07, 0x22, 0xFF},
                                     {0x81, 0x01, 0x04, 0x07, 0x33, 0xFF},
                                     kPanTiltStop,
                                     kZoomStop,
                                     kFocusStop}));
    ASSERT_TRUE(camera(2).waitFor(4));
    EXPECT_EQ(payloadsAfterReset(camera(2)), (std::vector<Datagram>{kPanTiltStop, kZoomStop, kFocusStop}));
    ASSERT_TRUE(moved.waitFor(1));
    EXPECT_EQ(moved.received().front(), kSequenceReset);
    EXPECT_EQ(log.count("camera 1: VISCA-IP " + moved.endpoint()), 1) << log.text();
    EXPECT_EQ(log.count("camera 2: removed"), 1) << log.text();

    // The new client starts at rest: Preview moving on sends it nothing.
    setPreview(2);
    manager->disconnectAll();
    EXPECT_EQ(payloadsAfterReset(moved), (std::vector<Datagram>{kPanTiltStop, kZoomStop, kFocusStop}));
}

TEST_F(PtzCameraManagerTest, ActiveCameraFollowsPreviewAndStopsWhatItStarted)
{
    startCameras(8);
    setPreview(3);
    EXPECT_EQ(emitted, (std::vector<std::string>{"activeCameraChanged", "changed"}));
    manager->zoom(Zoom::Wide, 3);
    manager->focusNear();
    emitted.clear();

    setPreview(5);
    EXPECT_EQ(manager->activeCamera(), 5);
    EXPECT_EQ(emitted, (std::vector<std::string>{"activeCameraChanged", "changed"}));
    ASSERT_TRUE(camera(3).waitFor(5));
    EXPECT_EQ(payloadsAfterReset(camera(3)),
              (std::vector<Datagram>{{0x81, 0x01, 0x04, 0x07, 0x33, 0xFF}, {0x81, 0x01, 0x04, 0x08, 0x34, 0xFF}, kZoomStop, kFocusStop}));

    // A batch that leaves Preview where it was changes nothing.
    emitted.clear();
    mixerPeer.edit(MixerChange::Buses | MixerChange::Inputs, [](MixerSnapshot&) {});
    EXPECT_TRUE(emitted.empty());

    // Preview off the first eight positions, cleared, or on an input outside the strip.
    setPreview(9);
    mixerPeer.edit(MixerChange::Buses, [](MixerSnapshot& s) { s.preview.reset(); });
    mixerPeer.edit(MixerChange::Buses, [](MixerSnapshot& s) { s.preview = Uuid::generate(); });
    EXPECT_EQ(manager->activeCamera(), 5);
    EXPECT_TRUE(emitted.empty());
}

// An input inserted in front of Preview's input moves the active camera along with it.
TEST_F(PtzCameraManagerTest, InsertingAnInputInFrontOfPreviewMakesTheNextCameraActive)
{
    startCameras(4);
    setPreview(3);
    manager->panTilt(Pan::Left, Tilt::Down, 4);
    ASSERT_TRUE(camera(3).waitFor(2));
    mixer.moveInput(kInputs - 1, 0);
    EXPECT_EQ(manager->activeCamera(), 4);
    ASSERT_TRUE(camera(3).waitFor(3));
    EXPECT_EQ(camera(3).received().back(), viscaCommand(1, kPanTiltStop));
}

TEST_F(PtzCameraManagerTest, CommandsWithoutAnActiveCameraOrClientGoNowhere)
{
    startCameras(1);
    manager->panTilt(Pan::Left, Tilt::Up, 10); // no Preview yet
    setPreview(2);                              // camera 2 has no address
    manager->zoom(Zoom::Tele, 3);
    manager->focusFar();
    manager->setCameraAddress(9, "127.0.0.1");
    manager->setCameraAddress(0, "127.0.0.1");
    manager->testMove(2);
    manager->testMove(9);
    setPreview(1);
    manager->focusStop();
    ASSERT_TRUE(camera(1).waitFor(2));
    EXPECT_EQ(payloadsAfterReset(camera(1)), (std::vector<Datagram>{kFocusStop}));
    EXPECT_EQ(manager->cameraAddresses()[1], "");
}

TEST_F(PtzCameraManagerTest, TestMoveStopsAfterAFewTenthsOfASecondAndLeavesTheMotionFlags)
{
    startCameras(3);
    setPreview(1);
    manager->testMove(2);
    const Datagram testPan{0x81, 0x01, 0x06, 0x01, 0x06, 0x00, 0x02, 0x03, 0xFF};
    ASSERT_TRUE(camera(2).waitFor(2));
    EXPECT_EQ(payloadsAfterReset(camera(2)), (std::vector<Datagram>{testPan}));
    ASSERT_TRUE(runUiUntil([&] { return camera(2).received().size() == 3; }));
    EXPECT_EQ(camera(2).received().back(), viscaCommand(1, kPanTiltStop));

    // Camera 1 was not moving, and the test move did not make it so: Preview moving on sends it
    // nothing before the stops it is sent when it is let go.
    setPreview(3);
    manager->disconnectAll();
    EXPECT_EQ(payloadsAfterReset(camera(1)), (std::vector<Datagram>{kPanTiltStop, kZoomStop, kFocusStop}));
}

// Shutting down while a camera moves, or within the 0.4 s of a test move, leaves it stopped;
// the test move's timer then finds nothing to stop.
TEST_F(PtzCameraManagerTest, ShutDownLeavesEveryMovingCameraStopped)
{
    struct Case {
        const char* name;
        bool destroy; // the manager's end rather than disconnectAll
    };
    for (const Case c : {Case{"disconnectAll", false}, Case{"destroyed", true}}) {
        SCOPED_TRACE(c.name);
        cameras.clear();
        startCameras(2);
        setPreview(1);
        manager->panTilt(Pan::Left, Tilt::Stop, 20);
        manager->testMove(2);
        ASSERT_TRUE(camera(1).waitFor(2));
        ASSERT_TRUE(camera(2).waitFor(2));
        // Queued after the test move's stop, so it runs once that stop had its chance.
        bool testMoveOver = false;
        UiThread::after(0.4, [&] { testMoveOver = true; });
        if (c.destroy)
            manager.reset();
        else
            manager->disconnectAll();
        for (int number : {1, 2}) {
            const std::vector<Datagram> payloads = payloadsAfterReset(camera(number));
            ASSERT_EQ(payloads.size(), 4u) << "camera " << number;
            EXPECT_EQ(payloads[1], kPanTiltStop) << "camera " << number;
        }
        if (manager) {
            EXPECT_EQ(manager->activeCamera(), 1);
        }
        ASSERT_TRUE(runUiUntil([&] { return testMoveOver; }));
        // A new manager's sequence reset comes after anything the test move's timer sent.
        startManager();
        ASSERT_TRUE(camera(2).waitFor(6));
        EXPECT_EQ(camera(2).received().size(), 6u);
        EXPECT_EQ(camera(2).received()[5], kSequenceReset) << "the test move's timer sent something";
        manager.reset();
    }
}

} // namespace
} // namespace korvo
