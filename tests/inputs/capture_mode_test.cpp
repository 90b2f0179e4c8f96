#include "inputs/capture/capture_device_info.h"
#include "inputs/capture/capture_mode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace korvo::test {
namespace {

using S = CaptureSubtype;

CaptureModeCandidate mode(S subtype, int width, int height, double fps)
{
    return {subtype, width, height, fps, 0};
}

struct ModeCase {
    std::string name;
    int preferredRate;
    std::vector<CaptureModeCandidate> modes;
    int expected;
};

void PrintTo(const ModeCase& c, std::ostream* out)
{
    *out << c.name;
}

class ModeChoice : public testing::TestWithParam<ModeCase> {};

TEST_P(ModeChoice, PicksTheBestNativeMode)
{
    EXPECT_EQ(chooseCaptureMode(GetParam().modes, GetParam().preferredRate), GetParam().expected);
}

const double nan = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Capture, ModeChoice,
    testing::Values(
        ModeCase{"FullHd30BeatsHd60At50", 50, {mode(S::nv12, 1280, 720, 60), mode(S::nv12, 1920, 1080, 30)}, 1},
        ModeCase{"Fifty_BeatsSixtyAt50", 50, {mode(S::nv12, 1920, 1080, 60), mode(S::nv12, 1920, 1080, 50)}, 1},
        ModeCase{"TwentyFiveBeatsThirtyAt50", 50, {mode(S::nv12, 1920, 1080, 30), mode(S::nv12, 1920, 1080, 25)}, 1},
        ModeCase{"SixtyBeats5994At60", 60, {mode(S::nv12, 1920, 1080, 59.94), mode(S::nv12, 1920, 1080, 60)}, 1},
        ModeCase{"5994BeatsFiftyAt60", 60, {mode(S::nv12, 1920, 1080, 50), mode(S::nv12, 1920, 1080, 59.94)}, 1},
        ModeCase{"AnyOtherRateCountsAsFifty", 30, {mode(S::nv12, 1920, 1080, 60), mode(S::nv12, 1920, 1080, 50)}, 1},
        ModeCase{"UhdOnlyWhenNothingFits", 50, {mode(S::nv12, 3840, 2160, 30), mode(S::mjpg, 640, 480, 5)}, 1},
        ModeCase{"SmallerOfTheOversizeModes", 50, {mode(S::nv12, 3840, 2160, 30), mode(S::nv12, 2560, 1440, 30)}, 1},
        ModeCase{"TallButNarrowDoesNotFit", 50, {mode(S::nv12, 1080, 1920, 30), mode(S::nv12, 640, 360, 30)}, 1},
        ModeCase{"Nv12BeatsPacked", 50, {mode(S::yuy2, 1920, 1080, 30), mode(S::nv12, 1920, 1080, 30)}, 1},
        ModeCase{"PackedBeatsJpeg", 50, {mode(S::mjpg, 1920, 1080, 30), mode(S::uyvy, 1920, 1080, 30)}, 1},
        ModeCase{"Yuy2AndUyvyTieEarlierStays", 50, {mode(S::uyvy, 1920, 1080, 30), mode(S::yuy2, 1920, 1080, 30)}, 0},
        ModeCase{"SixtyOneIsNearTheShowRate", 50, {mode(S::nv12, 1920, 1080, 120), mode(S::nv12, 1920, 1080, 61)}, 1},
        ModeCase{"SixtyOneAndAHalfIsFast", 50, {mode(S::nv12, 1920, 1080, 61.5), mode(S::nv12, 1920, 1080, 30)}, 1},
        ModeCase{"FastBeatsFortyFps", 50, {mode(S::nv12, 1920, 1080, 40), mode(S::nv12, 1920, 1080, 120)}, 1},
        ModeCase{"SlowerFastModeIsCloser", 50, {mode(S::nv12, 1920, 1080, 240), mode(S::nv12, 1920, 1080, 120)}, 1},
        ModeCase{"UnknownRateStaysEarliest", 50, {mode(S::nv12, 1920, 1080, nan), mode(S::nv12, 1920, 1080, 10)}, 0},
        ModeCase{"UnknownRateNeverReplaces", 50, {mode(S::nv12, 1920, 1080, 10), mode(S::nv12, 1920, 1080, nan)}, 0},
        ModeCase{"OnlyUnusableEncodings", 50, {mode(S::other, 1920, 1080, 30), mode(S::other, 640, 480, 30)}, -1},
        ModeCase{"EmptySizesAreSkipped", 50, {mode(S::nv12, 0, 1080, 30), mode(S::yuy2, 320, 240, 30)}, 1},
        ModeCase{"NoModes", 50, {}, -1}),
    testing::PrintToStringParamName());

TEST(CaptureRate, IsSixtyOnlyForSixty)
{
    EXPECT_EQ(preferredCaptureRate(), 50);
    setPreferredCaptureRate(60);
    EXPECT_EQ(preferredCaptureRate(), 60);
    setPreferredCaptureRate(30);
    EXPECT_EQ(preferredCaptureRate(), 50);
}

std::vector<CaptureDeviceInfo> twoDevices()
{
    std::vector<CaptureDeviceInfo> devices(3);
    devices[0].name = "Cam";
    devices[0].symbolicLink = "/dev/v4l/by-id/usb-Maker_Cam_A-video-index0";
    devices[1].name = "Card";
    devices[1].symbolicLink = "/dev/v4l/by-path/pci-0000:03:00.0-video-index0";
    devices[2].name = "Cam";
    devices[2].symbolicLink = "/dev/v4l/by-id/usb-Maker_Cam_B-video-index0";
    return devices;
}

TEST(FindDevice, MatchesTheLinkIgnoringLetterCaseThenTheName)
{
    const auto devices = twoDevices();
    EXPECT_EQ(findDevice(devices, "/DEV/V4L/BY-ID/USB-MAKER_CAM_B-VIDEO-INDEX0", "Card"), 2);
    EXPECT_EQ(findDevice(devices, "/dev/v4l/by-id/usb-gone-video-index0", "Card"), 1);
    EXPECT_EQ(findDevice(devices, "", "Card"), 1);
    EXPECT_EQ(findDevice(devices, "", "card"), -1) << "names match exactly";
    EXPECT_EQ(findDevice(devices, "", ""), -1);
    EXPECT_EQ(findDevice({}, "x", "Cam"), -1);
}

// A saved id that names no device present (a camera without a serial number of its own moved to
// another port; a show taken to another computer) falls back to the name only where one device not
// claimed by another input has it: of several, any may be the twin of the one saved.
TEST(FindDevice, AnIdThatNamesNoDeviceFallsBackToTheOneUnclaimedDeviceOfThatName)
{
    const auto devices = twoDevices();
    const auto claimed = [](const std::string& link) {
        return [link](const CaptureDeviceInfo& device) { return device.symbolicLink == link; };
    };
    const std::string movedCard = "/dev/v4l/by-path/pci-0000:04:00.0-video-index0";
    EXPECT_EQ(findDevice(devices, "/DEV/V4L/BY-PATH/PCI-0000:03:00.0-video-index0", "Cam"), 1);
    EXPECT_EQ(findDevice(devices, movedCard, "Card"), 1);
    EXPECT_EQ(findDevice(devices, movedCard, "Card", claimed(devices[1].symbolicLink)), -1)
        << "the one of that name is another input's";
    EXPECT_EQ(findDevice(devices, movedCard, "Cam"), -1) << "two of that name: none is guessed";
    EXPECT_EQ(findDevice(devices, "", "Cam"), -1);
    EXPECT_EQ(findDevice(devices, movedCard, "Cam", claimed(devices[0].symbolicLink)), 2) << "one not claimed";
    EXPECT_EQ(findDevice(devices, devices[0].symbolicLink, "Cam", claimed(devices[0].symbolicLink)), 0)
        << "its own id finds a device however it is claimed";
}

// A show's saved devices are found together: a device that one of them names by its id is never
// taken by another's name, and where two fall back to one name neither is guessed, whatever the
// order of the records.
TEST(FindDevice, AShowsSavedDevicesAreFoundWhateverTheirOrder)
{
    const auto devices = twoDevices(); // Cam (A), Card, Cam (B)
    const SavedCaptureDevice card{devices[1].symbolicLink, "Card"};
    const SavedCaptureDevice cardMoved{"/dev/v4l/by-path/pci-0000:04:00.0-video-index0", "Card"};
    const SavedCaptureDevice cardMovedElsewhere{"/dev/v4l/by-path/pci-0000:05:00.0-video-index0", "Card"};
    const SavedCaptureDevice camA{devices[0].symbolicLink, "Cam"};
    const SavedCaptureDevice camGone{"/dev/v4l/by-id/usb-Maker_Cam_C-video-index0", "Cam"};
    struct Case {
        const char* what;
        std::vector<SavedCaptureDevice> saved;
        std::vector<int> found;
    };
    const Case cases[] = {
        {"the card by its id, the moved one not by name", {cardMoved, card}, {-1, 1}},
        {"two moved cards, one card", {cardMoved, cardMovedElsewhere}, {-1, -1}},
        {"a moved card and a camera", {cardMoved, camA}, {1, 0}},
        {"of twins, the one no id names", {camGone, camA}, {2, 0}},
        {"the same id twice", {card, card}, {1, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(findSavedDevices(devices, c.saved), c.found) << c.what;
        const std::vector<SavedCaptureDevice> reversed(c.saved.rbegin(), c.saved.rend());
        EXPECT_EQ(findSavedDevices(devices, reversed), std::vector<int>(c.found.rbegin(), c.found.rend()))
            << c.what << ", in the other order";
    }
}

CaptureDeviceInfo listed(const std::string& id, const std::string& serialLink, const std::string& portLink)
{
    CaptureDeviceInfo device;
    device.symbolicLink = id;
    device.serialLink = serialLink;
    device.portLink = portLink;
    return device;
}

// Two dongles that report one serial number S, on ports P1 and P2, and a camera with a serial
// number of its own.
TEST(FollowDevices, FindsEachDeviceByItsSerialAndPortThenByItsId)
{
    const std::string s = "/dev/v4l/by-id/usb-S-video-index0";
    const std::string own = "/dev/v4l/by-id/usb-Own-video-index0";
    const std::string p1 = "/dev/v4l/by-path/p1";
    const std::string p2 = "/dev/v4l/by-path/p2";
    const std::string p3 = "/dev/v4l/by-path/p3";
    // Known by its serial number while alone; then the twin on P2 came.
    EXPECT_EQ(followDevices({listed(s, s, p1)}, {listed(p1, s, p1), listed(p2, s, p2)}), (std::vector<int>{0}));
    // Known by its port while the twin was there; the twin went.
    EXPECT_EQ(followDevices({listed(p1, s, p1)}, {listed(s, s, p1)}), (std::vector<int>{0}));
    // It went and the twin stayed: the twin is not its device.
    EXPECT_EQ(followDevices({listed(p1, s, p1), listed(p2, s, p2)}, {listed(s, s, p2)}), (std::vector<int>{-1, 0}));
    // Last seen alone on P3, and the other record on P1 holds it: the one on its port keeps it.
    EXPECT_EQ(followDevices({listed(s, s, p3), listed(p1, s, p1)}, {listed(s, s, p1)}), (std::vector<int>{-1, 0}));
    // A serial number of its own is followed to another port, and its letter case does not count.
    EXPECT_EQ(followDevices({listed(own, own, p1)},
                            {listed(p2, "", p2), listed("/DEV/V4L/BY-ID/USB-OWN-VIDEO-INDEX0", own, p3)}),
              (std::vector<int>{1}));
    // Another camera on its port is not it.
    EXPECT_EQ(followDevices({listed(own, own, p1)}, {listed(p1, "", p1)}), (std::vector<int>{-1}));
}

TEST(FindDevice, FoldsOnlyAsciiLetters)
{
    std::vector<CaptureDeviceInfo> devices(1);
    devices[0].symbolicLink = "/dev/v4l/by-id/usb-Kamera_\xC3\x84-video-index0"; // Ä
    EXPECT_EQ(findDevice(devices, "/dev/v4l/by-id/USB-KAMERA_\xC3\x84-video-index0", ""), 0);
    EXPECT_EQ(findDevice(devices, "/dev/v4l/by-id/usb-kamera_\xC3\xA4-video-index0", ""), -1); // ä
}

} // namespace
} // namespace korvo::test
