#include "control/ptz/ptz_joystick_reader.h"

#include "control/ptz/joystick_axes.h"
#include "control/ptz/udev_joystick_devices.h"
#include "ptz_fixture.h"
#include "scripted_joysticks.h"
#include "support/stderr_capture.h"
#include "udp_peer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace korvo {
namespace {

using test::ScriptedJoystick;
using test::ScriptedJoysticks;

const char* panName(visca::Pan pan)
{
    return pan == visca::Pan::Left ? "Left" : pan == visca::Pan::Right ? "Right" : "Stop";
}
const char* tiltName(visca::Tilt tilt)
{
    return tilt == visca::Tilt::Up ? "Up" : tilt == visca::Tilt::Down ? "Down" : "Stop";
}
const char* zoomName(visca::Zoom zoom)
{
    return zoom == visca::Zoom::Tele ? "Tele" : zoom == visca::Zoom::Wide ? "Wide" : "Stop";
}

// A reader on scripted joysticks whose commands are written down as text; the camera manager
// beside it is real, so that its active camera can change.
struct JoystickTest : test::PtzTest {
    ScriptedJoysticks joysticks;
    PtzCameraManager manager{mixer, nullptr};
    PtzSpeedLimits limits;
    std::vector<std::string> sent;
    std::unique_ptr<PtzJoystickReader> reader;

    PtzJoystickReader::Callbacks recordingCallbacks()
    {
        return PtzJoystickReader::Callbacks{
            [this](visca::Pan pan, visca::Tilt tilt, int speed) {
                sent.push_back(fmt::format("panTilt {} {} {}", panName(pan), tiltName(tilt), speed));
            },
            [this] { sent.push_back("stop"); },
            [this](visca::Zoom zoom, int speed) { sent.push_back(fmt::format("zoom {} {}", zoomName(zoom), speed)); },
            [this] { return limits; },
        };
    }

    // Starts the reader and waits until it has the joysticks plugged so far.
    void startReader(int joystickCount = 1)
    {
        reader = std::make_unique<PtzJoystickReader>(manager, recordingCallbacks(), joysticks.source());
        const int queried = joysticks.queries();
        reader->start();
        ASSERT_TRUE(test::pollUntil([&] { return joysticks.queries() >= queried + joystickCount; }));
    }

    // Waits until that many commands were sent. The reader's thread posts in the order it reads,
    // so a command that is expected last proves every earlier event was handled.
    bool waitForCommands(size_t count) { return runUiUntil([&] { return sent.size() >= count; }); }
};

struct Move {
    uint16_t axis;
    int32_t value;
};

struct TableCase {
    const char* name;
    ScriptedJoystick joystick;
    PtzSpeedLimits limits;
    std::vector<Move> moves; // the last one always sends something
    std::vector<std::string> expected;
};

ScriptedJoystick byteStick()
{
    ScriptedJoystick stick = test::flightStick();
    stick.axes[ABS_X] = AbsAxisInfo{0, 255, 128};
    return stick;
}

ScriptedJoystick stickWithBrokenRanges()
{
    ScriptedJoystick stick = test::flightStick();
    stick.axes[ABS_X] = AbsAxisInfo{0, 0, 0};    // empty
    stick.axes[ABS_Y] = AbsAxisInfo{10, 5, 7};   // inverted
    return stick;
}

ScriptedJoystick twistStick()
{
    ScriptedJoystick stick = test::flightStick();
    stick.axes[ABS_Z] = AbsAxisInfo{0, 255, 128};
    return stick;
}

const TableCase kTable[] = {
    {"DeadZoneThenItsEdge", test::flightStick(), {}, {{ABS_X, 110}, {ABS_Y, -50}, {ABS_X, 120}}, {"panTilt Right Stop 2"}},
    {"BothAxesUseTheSmallerLimit", test::flightStick(), {24, 23, 7}, {{ABS_X, 1000}, {ABS_Y, -1000}},
     {"panTilt Right Stop 24", "panTilt Right Up 23"}},
    {"PanLimitScalesAndAnUnchangedSpeedSendsNothing", test::flightStick(), {10, 23, 7},
     {{ABS_X, -500}, {ABS_X, -550}, {ABS_X, 0}}, {"panTilt Left Stop 5", "stop"}},
    {"TiltAloneUsesTheTiltLimit", test::flightStick(), {24, 8, 7}, {{ABS_Y, 500}}, {"panTilt Stop Down 4"}},
    {"ReleasingSendsOneStop", test::flightStick(), {}, {{ABS_X, 600}, {ABS_X, 0}, {ABS_Y, 50}, {ABS_X, 500}},
     {"panTilt Right Stop 14", "stop", "panTilt Right Stop 12"}},
    {"ZoomSpeedsStartAtZero", test::flightStick(), {}, {{ABS_RZ, 1000}, {ABS_RZ, -130}, {ABS_RZ, 50}},
     {"zoom Tele 7", "zoom Wide 0", "zoom Stop 0"}},
    {"ZoomAxesShareOneZoomAndTheLimit", test::flightStick(), {24, 23, 3}, {{ABS_THROTTLE, 1000}, {ABS_RUDDER, -1000}},
     {"zoom Tele 3", "zoom Wide 3"}},
    {"ByteAxisCentreIsStillAndItsTopIsFull", byteStick(), {}, {{ABS_X, 129}, {ABS_X, 255}}, {"panTilt Right Stop 24"}},
    {"EmptyAndInvertedRangesAreNeverReported", stickWithBrokenRanges(), {}, {{ABS_X, 5}, {ABS_Y, 9}, {ABS_Y, 6}, {ABS_RUDDER, 1000}},
     {"zoom Tele 7"}},
    {"GamepadTriggersAtRestNeverZoom", test::gamepad(), {}, {{ABS_Z, 10}, {ABS_Z, 0}, {ABS_RZ, 3}, {ABS_X, 32767}},
     {"panTilt Right Stop 24"}},
    {"RightTriggerTeleLeftTriggerWide", test::gamepad(), {}, {{ABS_RZ, 255}, {ABS_RZ, 0}, {ABS_Z, 255}, {ABS_Z, 0}},
     {"zoom Tele 7", "zoom Stop 0", "zoom Wide 7", "zoom Stop 0"}},
    {"BothTriggersHeldCancel", test::gamepad(), {}, {{ABS_RZ, 255}, {ABS_Z, 255}, {ABS_Z, 0}},
     {"zoom Tele 7", "zoom Stop 0", "zoom Tele 7"}},
    {"AJoysticksTwistIsAZoomAxis", twistStick(), {}, {{ABS_Z, 255}, {ABS_Z, 0}}, {"zoom Tele 7", "zoom Wide 7"}},
};

struct JoystickTableTest : JoystickTest, ::testing::WithParamInterface<TableCase> {};

TEST_P(JoystickTableTest, SendsExactlyTheseCommands)
{
    const TableCase& c = GetParam();
    limits = c.limits;
    joysticks.plug("/dev/input/event7", c.joystick);
    startReader();
    for (const Move& move : c.moves)
        joysticks.move("/dev/input/event7", move.axis, move.value);
    ASSERT_TRUE(waitForCommands(c.expected.size())) << ::testing::PrintToString(sent);
    EXPECT_EQ(sent, c.expected);
}

void PrintTo(const TableCase& c, std::ostream* os)
{
    *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(Reader, JoystickTableTest, ::testing::ValuesIn(kTable),
                         [](const ::testing::TestParamInfo<TableCase>& param) { return std::string(param.param.name); });

// A joystick that goes while deflected leaves nothing moving, whether udev reports it gone or it
// just fails; another joystick's axes stay as they are.
TEST_F(JoystickTest, AJoystickThatGoesWhileDeflectedStopsTheCamera)
{
    for (const bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "removed" : "failed");
        sent.clear();
        reader.reset();
        joysticks.plug("/dev/input/event3", test::flightStick());
        joysticks.plug("/dev/input/event4", test::flightStick());
        startReader(2);
        joysticks.move("/dev/input/event3", ABS_X, 1000);
        joysticks.move("/dev/input/event3", ABS_THROTTLE, 1000);
        joysticks.move("/dev/input/event4", ABS_Y, 500);
        ASSERT_TRUE(waitForCommands(3));
        joysticks.unplug("/dev/input/event3", announced);
        ASSERT_TRUE(waitForCommands(5));
        EXPECT_EQ(sent, (std::vector<std::string>{"panTilt Right Stop 24", "zoom Tele 7", "panTilt Right Down 23",
                                                  "panTilt Stop Down 11", "zoom Stop 0"}));
        joysticks.unplug("/dev/input/event4");
        ASSERT_TRUE(waitForCommands(6));
        EXPECT_EQ(sent.back(), "stop");
    }
}

// After the kernel dropped events, the axes are read again: a stick released meanwhile stops.
TEST_F(JoystickTest, DroppedEventsAreMadeUpByReadingTheAxesAgain)
{
    joysticks.plug("/dev/input/event5", test::flightStick());
    startReader();
    joysticks.move("/dev/input/event5", ABS_X, -1000);
    ASSERT_TRUE(waitForCommands(1));
    joysticks.setValue("/dev/input/event5", ABS_X, 0);
    joysticks.send("/dev/input/event5", {{EV_ABS, ABS_X, -400}, {EV_SYN, SYN_DROPPED, 0}, {EV_ABS, ABS_X, -300}});
    joysticks.send("/dev/input/event5", {{EV_SYN, SYN_REPORT, 0}});
    ASSERT_TRUE(waitForCommands(3));
    EXPECT_EQ(sent, (std::vector<std::string>{"panTilt Left Stop 24", "panTilt Left Stop 9", "stop"}));
}

// A stick held off centre while Preview moves on starts moving the new camera at once.
TEST_F(JoystickTest, AHeldStickMovesTheNewActiveCameraAtOnce)
{
    joysticks.plug("/dev/input/event2", test::flightStick());
    startReader();
    setPreview(1);
    joysticks.move("/dev/input/event2", ABS_X, 500);
    joysticks.move("/dev/input/event2", ABS_RUDDER, -500);
    ASSERT_TRUE(waitForCommands(2));
    setPreview(2);
    EXPECT_EQ(sent, (std::vector<std::string>{"panTilt Right Stop 12", "zoom Wide 3", "panTilt Right Stop 12", "zoom Wide 3"}));
    joysticks.move("/dev/input/event2", ABS_X, 0);
    joysticks.move("/dev/input/event2", ABS_RUDDER, 0);
    ASSERT_TRUE(waitForCommands(6));
    setPreview(3);
    EXPECT_EQ(sent.size(), 6u) << "a centred stick sends nothing";
}

TEST_F(JoystickTest, JoysticksComeAndGoAndOnlyJoysticksAreRead)
{
    test::StderrCapture log;
    ScriptedJoystick keyboard;
    keyboard.udevJoystick = false;
    keyboard.axes[ABS_X] = AbsAxisInfo{-1000, 1000, 0};
    joysticks.plug("/dev/input/event0", keyboard);
    startReader(0);
    ASSERT_TRUE(runUiUntil([&] { return log.count("joystick reader started (evdev)") == 1; }));

    ScriptedJoystick unmarked = test::flightStick();
    unmarked.udevJoystick = std::nullopt;
    joysticks.plug("/dev/input/event9", unmarked);
    ASSERT_TRUE(runUiUntil([&] { return log.count("joystick connected") == 1; }));
    ASSERT_EQ(joysticks.queries(), 1);
    joysticks.move("/dev/input/event0", ABS_X, 1000);
    joysticks.move("/dev/input/event9", ABS_Y, 1000);
    ASSERT_TRUE(waitForCommands(1));
    EXPECT_EQ(sent, (std::vector<std::string>{"panTilt Stop Down 23"}));
    EXPECT_EQ(joysticks.opens(), 1) << "a device udev knows is no joystick is never opened";
    EXPECT_EQ(log.count("joystick: first movement on axis ABS_Y, normalized=1.000"), 1) << log.text();

    joysticks.unplug("/dev/input/event9");
    ASSERT_TRUE(waitForCommands(2));
    EXPECT_EQ(log.count("joystick removed"), 1);
    joysticks.plug("/dev/input/event9", unmarked);
    ASSERT_TRUE(runUiUntil([&] { return log.count("joystick connected") == 2; }));
    ASSERT_EQ(joysticks.queries(), 2);
    joysticks.move("/dev/input/event9", ABS_Y, -1000);
    ASSERT_TRUE(waitForCommands(3));
    EXPECT_EQ(sent.back(), "panTilt Stop Up 23");
}

TEST_F(JoystickTest, StopAndStartBeginAFreshThread)
{
    startReader(0);
    reader->stop();
    reader->stop();
    joysticks.plug("/dev/input/event1", test::flightStick());
    reader->start();
    reader->start();
    ASSERT_TRUE(test::pollUntil([&] { return joysticks.queries() == 1; }));
    joysticks.move("/dev/input/event1", ABS_X, -1000);
    ASSERT_TRUE(waitForCommands(1));
    EXPECT_EQ(sent, (std::vector<std::string>{"panTilt Left Stop 24"}));
    EXPECT_EQ(joysticks.opens(), 1);
}

// Stopping the reader with a stick held stops the camera; the stick, released meanwhile, is no
// longer remembered, so holding it again after a start moves the camera again.
TEST_F(JoystickTest, StoppingWithAStickHeldStopsTheCameraAndForgetsTheStick)
{
    joysticks.plug("/dev/input/event6", test::flightStick());
    startReader();
    joysticks.move("/dev/input/event6", ABS_X, 1000);
    joysticks.move("/dev/input/event6", ABS_THROTTLE, 1000);
    ASSERT_TRUE(waitForCommands(2));
    reader->stop();
    EXPECT_EQ(sent, (std::vector<std::string>{"panTilt Right Stop 24", "zoom Tele 7", "stop", "zoom Stop 0"}));

    // Released and plugged again while stopped (a scripted device opens once: it comes back as a
    // new node).
    joysticks.unplug("/dev/input/event6");
    joysticks.plug("/dev/input/event8", test::flightStick());
    const int queried = joysticks.queries();
    reader->start();
    ASSERT_TRUE(test::pollUntil([&] { return joysticks.queries() > queried; }));
    joysticks.move("/dev/input/event8", ABS_X, 1000);
    ASSERT_TRUE(waitForCommands(5)) << ::testing::PrintToString(sent);
    EXPECT_EQ(sent.back(), "panTilt Right Stop 24");
    reader->stop();
    reader->stop();
    EXPECT_EQ(sent.size(), 6u) << "one stop for the held stick, none for a second stop";
    EXPECT_EQ(sent.back(), "stop");
}

struct ClassificationCase {
    const char* name;
    std::optional<bool> udevJoystick;
    std::vector<uint16_t> axes;
    std::vector<uint16_t> keys;
    bool counts;
};

TEST(JoystickClassification, UdevDecidesAndWithoutItTheCapabilities)
{
    const ClassificationCase cases[] = {
        {"udev joystick without axes", true, {}, {}, true},
        {"udev says no", false, {ABS_X, ABS_Y}, {BTN_TRIGGER}, false},
        {"joystick", std::nullopt, {ABS_X, ABS_Y}, {BTN_TRIGGER}, true},
        {"gamepad", std::nullopt, {ABS_X, ABS_Y, ABS_RX, ABS_RY, ABS_Z, ABS_RZ}, {BTN_SOUTH}, true},
        {"throttle quadrant with extra buttons", std::nullopt, {ABS_THROTTLE}, {BTN_TRIGGER_HAPPY1}, true},
        {"touchpad", std::nullopt, {ABS_X, ABS_Y}, {BTN_LEFT, BTN_TOUCH, BTN_TOOL_FINGER}, false},
        {"tablet with a stylus button", std::nullopt, {ABS_X, ABS_Y}, {BTN_STYLUS, BTN_TOOL_PEN}, false},
        {"mouse", std::nullopt, {}, {BTN_LEFT, BTN_RIGHT}, false},
        {"axes without buttons", std::nullopt, {ABS_X, ABS_Y}, {}, false},
        {"buttons without axes", std::nullopt, {ABS_HAT0X}, {BTN_A}, false},
    };
    for (const ClassificationCase& c : cases) {
        EventDeviceCaps caps;
        for (uint16_t axis : c.axes)
            caps.absAxes[axis] = AbsAxisInfo{-1, 1, 0};
        caps.keys.insert(c.keys.begin(), c.keys.end());
        EXPECT_EQ(countsAsJoystick(c.udevJoystick, caps), c.counts) << c.name;
    }
}

// The whole road: a scripted stick through the reader's thread, the UI thread and the camera
// manager to the active camera's datagram.
TEST_F(JoystickTest, AStickMovesTheActiveCameraOnTheWire)
{
    test::UdpPeer camera{"127.0.0.1", 0};
    PtzCameraManager cameras{mixer, nullptr};
    cameras.setCameraAddress(2, camera.endpoint());
    cameras.reload();
    ASSERT_TRUE(camera.waitFor(1));
    setPreview(2);
    joysticks.plug("/dev/input/event6", test::flightStick());
    PtzJoystickReader stick{cameras, PtzJoystickReader::managerCallbacks(cameras), joysticks.source()};
    stick.start();
    ASSERT_TRUE(test::pollUntil([&] { return joysticks.queries() == 1; }));
    joysticks.move("/dev/input/event6", ABS_X, -250);
    ASSERT_TRUE(runUiUntil([&] { return camera.received().size() == 2; }));
    EXPECT_EQ(camera.received().back(),
              (test::Datagram{0x01, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0x81, 0x01, 0x06, 0x01, 0x06, 0x00, 0x01, 0x03, 0xFF}));
}

TEST_F(JoystickTest, TheSystemsDevicesAreWatchedWhereverTheReaderRuns)
{
    test::StderrCapture log;
    reader = std::make_unique<PtzJoystickReader>(manager, recordingCallbacks(), makeUdevJoystickDevices());
    reader->start();
    ASSERT_TRUE(test::pollUntil([&] { return log.count("joystick reader started (evdev)") == 1; }));
    reader->stop();
    EXPECT_EQ(log.count("joystick: joysticks plugged in later are not seen"), 0) << log.text();
}

// The system's own road: a joystick the kernel makes (uinput), found through udev or by its
// capabilities, read through evdev.
TEST_F(JoystickTest, AKernelJoystickIsFoundReadAndMissedWhenItGoes)
{
    const int uinput = ::open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (uinput < 0)
        GTEST_SKIP() << "/dev/uinput cannot be opened (" << std::strerror(errno) << "): no kernel joystick can be made here";
    test::StderrCapture log;
    ::ioctl(uinput, UI_SET_EVBIT, EV_KEY);
    ::ioctl(uinput, UI_SET_KEYBIT, BTN_TRIGGER);
    ::ioctl(uinput, UI_SET_EVBIT, EV_ABS);
    for (int axis : {ABS_X, ABS_Y}) {
        uinput_abs_setup setup{};
        setup.code = static_cast<uint16_t>(axis);
        setup.absinfo.minimum = -512;
        setup.absinfo.maximum = 511;
        ASSERT_EQ(::ioctl(uinput, UI_ABS_SETUP, &setup), 0) << std::strerror(errno);
    }
    uinput_setup device{};
    device.id.bustype = BUS_USB;
    device.id.vendor = 0x1209;
    device.id.product = 0x0001;
    std::strncpy(device.name, "Korvo test joystick", UINPUT_MAX_NAME_SIZE - 1);
    ASSERT_EQ(::ioctl(uinput, UI_DEV_SETUP, &device), 0) << std::strerror(errno);
    ASSERT_EQ(::ioctl(uinput, UI_DEV_CREATE), 0) << std::strerror(errno);

    reader = std::make_unique<PtzJoystickReader>(manager, recordingCallbacks(), makeUdevJoystickDevices());
    reader->start();
    ASSERT_TRUE(runUiUntil([&] { return log.count("joystick connected") >= 1; })) << log.text();
    auto emit = [&](uint16_t type, uint16_t code, int32_t value) {
        input_event event{};
        event.type = type;
        event.code = code;
        event.value = value;
        (void)!::write(uinput, &event, sizeof event);
    };
    emit(EV_ABS, ABS_X, 511);
    emit(EV_SYN, SYN_REPORT, 0);
    ASSERT_TRUE(waitForCommands(1));
    EXPECT_EQ(sent.front(), "panTilt Right Stop 24");

    ::ioctl(uinput, UI_DEV_DESTROY);
    ::close(uinput);
    ASSERT_TRUE(waitForCommands(2));
    EXPECT_EQ(sent.back(), "stop");
    EXPECT_GE(log.count("joystick removed"), 1);
}

} // namespace
} // namespace korvo
