#include "core/gpu.h"
#include "core/log.h"
#include "core/monotonic_clock.h"
#include "core/ui_thread.h"
#include "audio/audio_channel.h"
#include "audio/long_server_waits.h"
#include "device_bed/bed_cameras.h"
#include "inputs/capture/capture_devices.h"
#include "inputs/capture/capture_input.h"
#include "inputs/capture/device_change_watcher.h"
#include "inputs/video_input_factory.h"
#include "mixer/mixer_state.h"
#include "project/project_manager.h"
#include "source_checks.h"
#include "support/poll_until.h"
#include "support/pulse_server.h"
#include "support/stderr_capture.h"
#include "support/thread_starts_refused.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>

#include "picture_files.h"
#include "support/temp_dir.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>

namespace korvo::test {
namespace {

using namespace std::chrono_literals;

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

// Two identical cameras without serial numbers share udev's vendor_model serial: each is told
// apart by its place on the bus (or its node when that is not known either).
TEST(CaptureDeviceScan, IdenticalCamerasWithoutSerialNumbersGetIdsOfTheirOwn)
{
    DeviceBed bed;
    bed.addVideoNode(bed.addUsbDevice("1-1"), 0, yuyvCamera("Cam"), "Maker_Cam", "pci-0000:00:14.0-usb-0:1:1.0", false);
    bed.addVideoNode(bed.addUsbDevice("1-2"), 1, yuyvCamera("Cam"), "Maker_Cam", "pci-0000:00:14.0-usb-0:2:1.0", false);
    bed.addVideoNode(bed.addUsbDevice("1-3"), 2, yuyvCamera("Cam"), "Maker_Cam", {}, false);
    bed.addVideoNode(bed.addUsbDevice("1-4"), 3, yuyvCamera("Other"), "Maker_Other", "pci-0000:00:14.0-usb-0:4:1.0");

    const std::vector<CaptureDeviceInfo> devices = enumerateCaptureDevices();
    ASSERT_EQ(devices.size(), 4u);
    EXPECT_EQ(devices[0].symbolicLink, "/dev/v4l/by-path/pci-0000:00:14.0-usb-0:1:1.0-video-index0");
    EXPECT_EQ(devices[1].symbolicLink, "/dev/v4l/by-path/pci-0000:00:14.0-usb-0:2:1.0-video-index0");
    EXPECT_EQ(devices[2].symbolicLink, "/dev/video2");
    // A serial number of its own stays the id.
    EXPECT_EQ(devices[3].symbolicLink, "/dev/v4l/by-id/usb-Maker_Other-video-index0");
}

using CaptureDevicePairing = UiThreadTest;

TEST_F(CaptureDevicePairing, PairsCamerasWithTheSoundOfTheirUsbDevice)
{
    // The pairing needs the sound server's list, however long a loaded machine makes it take.
    const LongServerWaits longWaits;
    // The sound server first: it sets this process's environment, which the test bed's own thread
    // reads.
    PulseServer pulse;
    DeviceBed bed;
    ASSERT_TRUE(pulse.running()) << pulse.error();
    const std::string camA = bed.addUsbDevice("1-1");
    const std::string camB = bed.addUsbDevice("1-2");
    const std::string board = bed.addUsbDevice("1-3");
    bed.addVideoNode(camA, 0, yuyvCamera("Cam A"), "A");
    bed.addVideoNode(camA, 1, yuyvCamera("Cam A second node"), "A2");
    bed.addVideoNode(camB, 2, yuyvCamera("Cam B"), "B");
    bed.addVideoNode("", 3, yuyvCamera("On no bus"), "");
    // Sources of their own (not monitors) with the card's path, as the sound server's device
    // detection describes real microphones.
    ASSERT_GE(pulse.loadNullSink("bed"), 0);
    const auto loadMic = [&](const std::string& name, const std::string& sysfsPath) {
        return pulse.loadModule("module-remap-source",
                                {"source_name=" + name, "master=bed.monitor",
                                 "source_properties='device.description=" + name
                                     + (sysfsPath.empty() ? "" : " sysfs.path=" + sysfsPath) + "'"});
    };
    ASSERT_GE(loadMic("board_mic", bed.addSoundCard(board, 0)), 0);
    ASSERT_GE(loadMic("cam_a_mic", bed.addSoundCard(camA, 1)), 0);
    ASSERT_GE(loadMic("cam_a_mic_2", bed.addSoundCard(camA, 2)), 0);
    ASSERT_GE(loadMic("plain_mic", ""), 0);

    const std::vector<CaptureDeviceInfo> devices = enumerateCaptureDevices();
    ASSERT_EQ(devices.size(), 4u);
    EXPECT_EQ(devices[0].audioEndpointId, "cam_a_mic");
    EXPECT_EQ(devices[0].audioEndpointName, "cam_a_mic");
    EXPECT_EQ(devices[1].audioEndpointId, "cam_a_mic") << "two nodes of one device pair with its first source";
    EXPECT_EQ(devices[2].audioEndpointId, "") << "Cam B has no sound card";
    EXPECT_EQ(devices[3].audioEndpointId, "") << "a node on no USB device pairs with nothing";
}

// Bytes of a delivered picture: byte (row, column) is (row * 7 + column) % 251.
std::vector<uint8_t> numberedPicture(int rows, int pitch)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(rows) * static_cast<size_t>(pitch));
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < pitch; ++column)
            bytes[static_cast<size_t>(row * pitch + column)] = static_cast<uint8_t>((row * 7 + column) % 251);
    return bytes;
}

uint8_t numbered(int row, int column)
{
    return static_cast<uint8_t>((row * 7 + column) % 251);
}

// One camera on the bed, its input made from the scan, and the log.
class CaptureStreaming : public UiThreadTest {
protected:
    std::shared_ptr<CaptureInput> plugIn(const FakeNode& node)
    {
        usb = bed.addUsbDevice("1-1");
        sysPath = bed.addVideoNode(usb, 0, node, "Cam_A");
        const std::vector<CaptureDeviceInfo> devices = enumerateCaptureDevices();
        EXPECT_EQ(devices.size(), 1u);
        return devices.empty() ? nullptr : std::make_shared<CaptureInput>(devices[0]);
    }

    // Delivers the bytes to the node once the input streams, and waits for the picture they make.
    std::shared_ptr<const VideoFrame> deliverAndWait(CaptureInput& input, const std::vector<uint8_t>& bytes,
                                                     const std::string& node = "/dev/video0")
    {
        const int64_t before = input.latestFrame() ? input.latestFrame()->sequence : 0;
        EXPECT_TRUE(pollUntil([&] { return fakeV4l2::deliver(node, bytes); }));
        EXPECT_TRUE(pollUntil([&] { return input.latestFrame() && input.latestFrame()->sequence > before; }));
        return input.latestFrame();
    }

    StderrCapture log;
    DeviceBed bed;
    std::string usb;
    std::string sysPath;
    const std::string nodePath = "/dev/video0";
};

TEST_F(CaptureStreaming, OpensTheChosenModeAndPublishesItsPictures)
{
    FakeNode camera = yuyvCamera("Cam A");
    camera.modes.push_back({V4L2_PIX_FMT_YUYV, 1920, 1080, {{1, 30}, {1, 25}}});
    camera.modes.push_back({V4L2_PIX_FMT_RGB24, 1920, 1080, {{1, 50}}});
    camera.colourSpace = V4L2_COLORSPACE_REC709;
    auto input = plugIn(camera);
    ASSERT_NE(input, nullptr);
    int changes = 0;
    input->changed.subscribe([&] { ++changes; });
    input->start();
    ASSERT_TRUE(pollUntil([&] { return fakeV4l2::streaming(nodePath); }));
    EXPECT_EQ(log.count("[capture] 'Cam A': 1920x1080 @ 25.00 fps 4:2:2"), 1) << log.text();
    // Copying and converting pictures never takes the sound's real-time priority.
    EXPECT_EQ(schedulingPolicyOf("cap:Cam A"), SCHED_OTHER);
    EXPECT_EQ(fakeV4l2::currentFormat(nodePath).width, 1920u);
    EXPECT_EQ(fakeV4l2::currentInterval(nodePath).denominator, 25u);

    const auto frame = deliverAndWait(*input, numberedPicture(1080, 3840));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->width, 1920);
    EXPECT_EQ(frame->height, 1080);
    EXPECT_EQ(frame->format, PixelFormat::yuy2);
    EXPECT_EQ(frame->matrix, ColorMatrix::bt709);
    EXPECT_EQ(frame->fpsNum, 25);
    EXPECT_EQ(frame->fpsDen, 1);
    EXPECT_EQ(frame->planes[0].data[1079 * 3840 + 3839], numbered(1079, 3839));
    int width = 0;
    int height = 0;
    input->videoSize(width, height);
    EXPECT_EQ(width, 1920);
    EXPECT_TRUE(pumpUntil([&] { return changes >= 2; })) << "running, then the new size";

    input->stop();
    EXPECT_EQ(input->latestFrame(), nullptr);
    EXPECT_EQ(fakeV4l2::openCount(nodePath), 0);
}

// Cards that list ranges rather than modes: the standard sizes and rates inside the ranges are
// offered as well, so the usual mode is chosen rather than the largest and fastest.
struct RangeCase {
    const char* name;
    v4l2_frmsize_stepwise sizes;
    v4l2_frmival_stepwise intervals;
    const char* chosen;
    v4l2_fract interval;
};

void PrintTo(const RangeCase& c, std::ostream* out) { *out << c.name; }

class CaptureRanges : public CaptureStreaming, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(CaptureRanges, OfferTheStandardSizesAndRatesInsideThem)
{
    const RangeCase& c = GetParam();
    FakeNode camera;
    camera.card = c.name;
    camera.modes = {{V4L2_PIX_FMT_YUYV, c.sizes.max_width, c.sizes.max_height, {}, c.sizes, c.intervals}};
    auto input = plugIn(camera);
    ASSERT_NE(input, nullptr);
    input->start();
    ASSERT_TRUE(pollUntil([&] { return fakeV4l2::streaming(nodePath); }));
    EXPECT_EQ(log.count(fmt::format("[capture] '{}': {} fps 4:2:2", c.name, c.chosen)), 1) << log.text();
    EXPECT_EQ(fakeV4l2::currentInterval(nodePath).numerator, c.interval.numerator);
    EXPECT_EQ(fakeV4l2::currentInterval(nodePath).denominator, c.interval.denominator);
    input->stop();
}

INSTANTIATE_TEST_SUITE_P(
    Capture, CaptureRanges,
    ::testing::Values(
        RangeCase{"4K card", {160, 3840, 8, 120, 2160, 8}, {{1, 60}, {1, 1}, {1, 1}}, "1920x1080 @ 50.00", {1, 50}},
        RangeCase{"30 fps card", {640, 3840, 1, 480, 2160, 1}, {{1, 30}, {1, 5}, {1, 1}}, "1920x1080 @ 25.00", {1, 25}},
        // 1080 lies off the height steps (240 + 48k); 720 lies on them.
        RangeCase{"stepped card", {320, 1920, 160, 240, 1104, 48}, {{1, 30}, {1, 30}, {1, 1}}, "1280x720 @ 30.00", {1, 30}}),
    [](const ::testing::TestParamInfo<RangeCase>& param) { return std::to_string(param.index); });

TEST_F(CaptureStreaming, ReadsChromaFromTheCodedHeightAndDropsShortBuffers)
{
    FakeNode camera;
    camera.card = "Cam A";
    camera.modes = {{V4L2_PIX_FMT_NV12, 64, 36, {{1, 30}}}};
    camera.fourCc = V4L2_PIX_FMT_NV12;
    camera.width = 64;
    camera.height = 36;
    camera.visible = {0, 0, 63, 31};
    auto input = plugIn(camera);
    ASSERT_NE(input, nullptr);
    input->start();
    ASSERT_TRUE(pollUntil([&] { return fakeV4l2::streaming(nodePath); }));

    // The 15 chroma rows of the 30 visible lines start at row 36 and end at row 50: without the
    // last row, and one byte short of it.
    ASSERT_TRUE(pollUntil([&] { return fakeV4l2::deliver(nodePath, numberedPicture(50, 64)); }));
    std::vector<uint8_t> oneShort = numberedPicture(51, 64);
    oneShort.resize(50 * 64 + 61);
    fakeV4l2::deliver(nodePath, oneShort);
    const auto frame = deliverAndWait(*input, numberedPicture(36 + 18, 64));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->sequence, 1) << "the short pictures were dropped";
    EXPECT_EQ(frame->width, 62);
    EXPECT_EQ(frame->height, 30);
    EXPECT_EQ(frame->chromaPlane().data[0], numbered(36, 0));
    EXPECT_EQ(frame->chromaPlane().data[14 * frame->chromaPlane().stride + 61], numbered(36 + 14, 61));
}

TEST_F(CaptureStreaming, DecodesJpegPictures)
{
    TempDir dir;
    ASSERT_TRUE(convert({"-size", "64x32", "xc:#FF0000", "-sampling-factor", "2x2", (dir / "red.jpg").string()}));
    FakeNode camera;
    camera.card = "Cam A";
    camera.modes = {{V4L2_PIX_FMT_MJPEG, 64, 32, {{1, 30}}}};
    camera.fourCc = V4L2_PIX_FMT_MJPEG;
    camera.width = 64;
    camera.height = 32;
    auto input = plugIn(camera);
    ASSERT_NE(input, nullptr);
    input->start();
    ASSERT_TRUE(pollUntil([&] { return fakeV4l2::streaming(nodePath); }));
    EXPECT_EQ(log.count("'Cam A': 64x32 @ 30.00 fps MJPG"), 1) << log.text();
    const auto frame = deliverAndWait(*input, readBytes(dir / "red.jpg"));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->width, 64);
    EXPECT_EQ(frame->height, 32);
    EXPECT_EQ(frame->format, PixelFormat::i420) << "shown in the decoder's own planes";
    EXPECT_EQ(frame->fpsNum, 30);
    EXPECT_GT(frame->planes[2].data[0], 200) << "red has a high Cr";
}

TEST_F(CaptureStreaming, ARefusedModeIsLoggedAndTheCurrentFormatUsed)
{
    FakeNode camera = yuyvCamera("Cam A");
    camera.refusesFormats = true;
    auto input = plugIn(camera);
    ASSERT_NE(input, nullptr);
    input->start();
    ASSERT_TRUE(pollUntil([&] { return fakeV4l2::streaming(nodePath); }));
    EXPECT_EQ(log.count("'Cam A': 1280x720 @ 60.00 fps 4:2:2 (device refused it)"), 1) << log.text();
    const auto frame = deliverAndWait(*input, numberedPicture(480, 1280));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->width, 640);
}

TEST_F(CaptureStreaming, ACameraThatCannotBeOpenedIsNotAvailable)
{
    auto input = plugIn(yuyvCamera("Cam A"));
    ASSERT_NE(input, nullptr);
    EXPECT_TRUE(input->isAvailable());
    fakeV4l2::setBusy(nodePath, true);
    input->start();
    ASSERT_TRUE(pollUntil([&] { return log.count("'Cam A': open device failed (") == 1; })) << log.text();
    EXPECT_TRUE(pumpUntil([&] { return !input->isAvailable(); }));
    // The operator's tile says why.
    EXPECT_EQ(input->whyUnavailable(), std::string("The camera can't be opened: ") + std::strerror(EBUSY));

    // Freed, it is opened without being asked again.
    fakeV4l2::setBusy(nodePath, false);
    ASSERT_NE(deliverAndWait(*input, numberedPicture(720, 2560)), nullptr);
    EXPECT_TRUE(pumpUntil([&] { return input->isAvailable(); }));
    EXPECT_EQ(log.count("'Cam A': open device failed ("), 1) << "a device that stays busy is reported once";
    input->stop();
}

// A camera's name is what its maker put in the card: every log line that names a camera shows the
// name made safe, so that no name can forge a line of the log or drive the terminal that shows it.
struct HostileCamera {
    std::string label;
    std::string card;
    std::string shown; // as the log writes it
};

void PrintTo(const HostileCamera& camera, std::ostream* out)
{
    *out << camera.label;
}

class HostileCameraName : public CaptureStreaming, public ::testing::WithParamInterface<HostileCamera> {};

TEST_P(HostileCameraName, ReachesEveryCaptureLineMadeSafe)
{
    const FakeNode camera = yuyvCamera(GetParam().card);
    const std::string& shown = GetParam().shown;
    auto input = plugIn(camera);
    ASSERT_NE(input, nullptr);
    fakeV4l2::setBusy(nodePath, true);
    input->start();
    ASSERT_TRUE(pollUntil([&] { return log.count(": open device failed (") == 1; })) << logSafe(log.text());
    fakeV4l2::setBusy(nodePath, false);
    ASSERT_NE(deliverAndWait(*input, numberedPicture(720, 2560)), nullptr) << logSafe(log.text());
    bed.unplug(sysPath, nodePath);
    ASSERT_TRUE(pollUntil([&] { return log.count(" stopped delivering (unplugged?)") == 1; })) << logSafe(log.text());
    sysPath = bed.addVideoNode(usb, 0, camera, "Cam_A");
    const std::vector<CaptureDeviceInfo> devices = enumerateCaptureDevices();
    ASSERT_EQ(devices.size(), 1u);
    input->markUnavailable(); // as a scan that missed it would
    input->deviceAppeared(devices[0]);
    input->stop();

    for (const std::string& line :
         {"[capture] '" + shown + "': open device failed (", "[capture] '" + shown + "': 1280x720 @ 60.00 fps",
          "[capture] '" + shown + "' stopped delivering (unplugged?)\n",
          "[capture] '" + shown + "' is back, restarting\n"})
        EXPECT_GE(log.count(line), 1) << line << " in:\n" << logSafe(log.text());
    EXPECT_EQ(log.count(GetParam().card), 0);
    EXPECT_EQ(log.count("\x1B"), 0);
}

// Cards hold at most 31 bytes. Bytes that are no UTF-8 are replaced when the devices are listed.
INSTANTIATE_TEST_SUITE_P(
    Names, HostileCameraName,
    ::testing::Values(HostileCamera{"terminal_escape", "Cam\x1B[2J A", "Cam\\x1B[2J A"},
                      HostileCamera{"forged_line", "Cam A\n00:00 [capture] x", "Cam A\\n00:00 [capture] x"},
                      HostileCamera{"control_bytes", "Cam\x07\x7F A", "Cam\\x07\\x7F A"},
                      HostileCamera{"c1_control", "Cam (\xC2\x9B" "2J)", "Cam (\\u009B2J)"},
                      HostileCamera{"invalid_utf8", "Cam \xFF A", "Cam \xEF\xBF\xBD A"}),
    [](const auto& testCase) { return testCase.param.label; });

// Another program capturing from the node: it holds the node's buffers until it closes it.
class OtherProgram {
public:
    explicit OtherProgram(const std::string& node)
        : fd_(::open(node.c_str(), O_RDWR | O_CLOEXEC))
    {
        v4l2_requestbuffers request{};
        request.count = 2;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        holds_ = fd_ >= 0 && ::ioctl(fd_, VIDIOC_REQBUFS, &request) == 0;
    }
    ~OtherProgram() { letGo(); }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;

    bool holds() const { return holds_; }
    void letGo()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
    bool holds_ = false;
};

// A camera another program holds opens, and then is refused its format or its buffers: its tile
// says so, and it starts capturing once the other program lets go.
class CaptureHeldElsewhere : public CaptureStreaming, public ::testing::WithParamInterface<bool> {};

TEST_P(CaptureHeldElsewhere, IsUnavailableAndStartsWhenFreed)
{
    FakeNode camera = yuyvCamera("Cam A");
    const bool listsModes = GetParam();
    if (!listsModes)
        camera.modes.clear(); // no mode to set: the request for buffers is the first refused
    auto input = plugIn(camera);
    ASSERT_NE(input, nullptr);
    OtherProgram other(nodePath);
    ASSERT_TRUE(other.holds());
    int changes = 0;
    input->changed.subscribe([&] { ++changes; });
    input->start();
    // Not available, and the tile is told.
    ASSERT_TRUE(pumpUntil([&] { return !input->isAvailable() && changes >= 1; })) << log.text();
    EXPECT_EQ(input->whyUnavailable(), std::string("The camera can't be started: ") + std::strerror(EBUSY));
    EXPECT_EQ(log.count(std::string("'Cam A': start reader failed (") + std::strerror(EBUSY) + ")"), 1) << log.text();
    EXPECT_EQ(log.count("fps 4:2:2"), 0) << "no mode was set";

    other.letGo();
    ASSERT_NE(deliverAndWait(*input, numberedPicture(listsModes ? 720 : 480, listsModes ? 2560 : 1280)), nullptr)
        << log.text();
    EXPECT_TRUE(pumpUntil([&] { return input->isAvailable(); }));
    EXPECT_EQ(input->whyUnavailable(), "");
    EXPECT_EQ(log.count("'Cam A': start reader failed ("), 1) << "a device that stays busy is reported once";
    input->stop();
}

INSTANTIATE_TEST_SUITE_P(Capture, CaptureHeldElsewhere, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "RefusedItsFormat" : "RefusedItsBuffers";
                         });

TEST_F(CaptureStreaming, ADeviceWithoutAUsableFormatEndsItsCapture)
{
    FakeNode camera;
    camera.card = "Cam A";
    camera.modes = {{V4L2_PIX_FMT_RGB24, 640, 480, {{1, 30}}}};
    camera.fourCc = V4L2_PIX_FMT_RGB24;
    camera.refusedFourCcs = {V4L2_PIX_FMT_NV12, V4L2_PIX_FMT_YUYV};
    auto input = plugIn(camera);
    ASSERT_NE(input, nullptr);
    input->start();
    ASSERT_TRUE(pollUntil([&] { return log.count("'Cam A': start reader failed") == 1; })) << log.text();
    EXPECT_TRUE(pollUntil([&] { return fakeV4l2::openCount(nodePath) == 0; }));
    EXPECT_FALSE(fakeV4l2::streaming(nodePath));
}

class CaptureHotPlug : public CaptureStreaming {
protected:
    void SetUp() override
    {
        CaptureStreaming::SetUp();
        factory.sourcesChanged.subscribe([this] { ++lists; });
    }

    // Asks for a scan and runs the UI thread until its list has been taken in.
    bool rescanAndWait()
    {
        const int before = lists;
        factory.rescanDevices();
        return pumpUntil([&] { return lists > before; });
    }

    Gpu gpu;
    VideoInputFactory factory{gpu, nullptr};
    int lists = 0; // device lists taken in (and other source changes)
};

TEST_F(CaptureHotPlug, AnUnpluggedCameraEndsItsCaptureAndComesBackInTheSameInput)
{
    usb = bed.addUsbDevice("1-1");
    sysPath = bed.addVideoNode(usb, 0, yuyvCamera("Cam A"), "Cam_A");
    factory.startDiscovery();
    ASSERT_TRUE(pumpUntil([&] { return lists == 1; })) << "the first scan's list";
    const auto input = std::static_pointer_cast<CaptureInput>(factory.captureInput("", "Cam A"));
    ASSERT_NE(input, nullptr);
    int changes = 0;
    input->changed.subscribe([&] { ++changes; });
    input->start();
    ASSERT_NE(deliverAndWait(*input, numberedPicture(720, 2560)), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return changes >= 2; })) << "running, then the size";
    const int changesBefore = changes;

    // The capture thread logs the loss before it marks the input lost.
    bed.unplug(sysPath, nodePath);
    ASSERT_TRUE(pumpUntil([&] { return log.count("'Cam A' stopped delivering (unplugged?)") == 1; })) << log.text();
    EXPECT_EQ(log.count("[capture] Capture stream ended"), 1);
    EXPECT_TRUE(pumpUntil([&] { return !input->isAvailable(); }));
    EXPECT_NE(input->latestFrame(), nullptr) << "the last picture stays";
    EXPECT_TRUE(pollUntil([&] { return fakeV4l2::openCount(nodePath) == 0; })) << "the capture thread closed the node";
    ASSERT_TRUE(pumpUntil([&] { return lists == 2; })) << "the removal's rescan";
    EXPECT_TRUE(factory.captureDevices().empty());
    EXPECT_GE(changes, changesBefore + 2) << "stopped delivering, then missed by the rescan";

    input->start();
    EXPECT_EQ(fakeV4l2::openCount(nodePath), 0) << "an absent device is not opened";

    sysPath = bed.addVideoNode(usb, 0, yuyvCamera("Cam A"), "Cam_A");
    bed.notify(sysPath, "add");
    ASSERT_TRUE(pumpUntil([&] { return log.count("'Cam A' is back, restarting") == 1; })) << log.text();
    EXPECT_TRUE(input->isAvailable());
    EXPECT_EQ(factory.captureInput("/dev/v4l/by-id/usb-Cam_A-video-index0", "Cam A"), input);
    const auto frame = deliverAndWait(*input, numberedPicture(720, 2560));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->sequence, 2);
}

// Unplugged and plugged in again at the same node before its capture noticed (as on a loaded
// machine): once a scan has missed the device, the scan that lists it again has the input capture
// from the device there now, rather than wait on the one that went.
TEST_F(CaptureHotPlug, ACameraPluggedBackBeforeItsCaptureNoticedCapturesAgain)
{
    usb = bed.addUsbDevice("1-1");
    sysPath = bed.addVideoNode(usb, 0, yuyvCamera("Cam A"), "Cam_A");
    ASSERT_TRUE(rescanAndWait());
    const auto input = std::static_pointer_cast<CaptureInput>(factory.captureInput("", "Cam A"));
    ASSERT_NE(input, nullptr);
    input->start();
    ASSERT_NE(deliverAndWait(*input, numberedPicture(720, 2560)), nullptr);

    bed.unplug(sysPath); // the system's notice only: the capture still waits on its node
    ASSERT_TRUE(rescanAndWait());
    EXPECT_FALSE(input->isAvailable());
    sysPath = bed.addVideoNode(usb, 0, yuyvCamera("Cam A"), "Cam_A"); // a new node at the same path
    ASSERT_TRUE(rescanAndWait());
    EXPECT_TRUE(input->isAvailable());
    ASSERT_NE(deliverAndWait(*input, numberedPicture(720, 2560)), nullptr) << log.text();
    EXPECT_EQ(fakeV4l2::openCount(nodePath), 1);
    input->stop();
}

TEST_F(CaptureHotPlug, TwoIdenticalCamerasAreTwoInputs)
{
    bed.addVideoNode(bed.addUsbDevice("1-1"), 0, yuyvCamera("Cam"), "Maker_Cam", "pci-0000:00:14.0-usb-0:1:1.0", false);
    bed.addVideoNode(bed.addUsbDevice("1-2"), 1, yuyvCamera("Cam"), "Maker_Cam", "pci-0000:00:14.0-usb-0:2:1.0", false);
    ASSERT_TRUE(rescanAndWait());
    const std::vector<SourceCandidate> rows = factory.listSources();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(rows[0].id, rows[1].id);
    const auto first = factory.create(rows[0]);
    const auto second = factory.create(rows[1]);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(second->descriptor().deviceUniqueID, rows[1].id);
}

// Identical cameras without serial numbers are each known by their port from the first scan: a
// twin plugged in or out beside a running camera changes nothing for it, and a show finds each twin
// by its port, never the one by the other's.
TEST_F(CaptureHotPlug, ATwinComingAndGoingLeavesTheRunningCameraAlone)
{
    const std::string port1 = "/dev/v4l/by-path/pci-0000:00:14.0-usb-0:1:1.0-video-index0";
    const std::string port2 = "/dev/v4l/by-path/pci-0000:00:14.0-usb-0:2:1.0-video-index0";
    bed.addVideoNode(bed.addUsbDevice("1-1"), 0, yuyvCamera("Cam"), "Maker_Cam", "pci-0000:00:14.0-usb-0:1:1.0", false);
    ASSERT_TRUE(rescanAndWait());
    const auto camera = std::static_pointer_cast<CaptureInput>(factory.captureInput("", "Cam"));
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->descriptor().deviceUniqueID, port1);
    camera->start();
    ASSERT_NE(deliverAndWait(*camera, numberedPicture(720, 2560)), nullptr);

    // After the twin is plugged in, and again after it is unplugged.
    const std::string twin = bed.addVideoNode(bed.addUsbDevice("1-2"), 1, yuyvCamera("Cam"), "Maker_Cam",
                                              "pci-0000:00:14.0-usb-0:2:1.0", false);
    for (const size_t listed : {2u, 1u}) {
        SCOPED_TRACE(testing::Message() << listed << " listed");
        if (listed == 1)
            bed.unplug(twin, "/dev/video1");
        ASSERT_TRUE(rescanAndWait());
        ASSERT_EQ(factory.captureDevices().size(), listed);
        EXPECT_EQ(camera->descriptor().deviceUniqueID, port1);
        EXPECT_TRUE(camera->isAvailable());
        const std::vector<SourceCandidate> rows = factory.listSources();
        ASSERT_EQ(rows.size(), listed);
        EXPECT_EQ(factory.create(rows[0]), camera) << "the camera's row is the running input";
        if (listed == 2) {
            EXPECT_NE(factory.create(rows[1]), camera);
        }
        EXPECT_EQ(fakeV4l2::openCount(nodePath), 1) << "one input holds the node";
        EXPECT_NE(deliverAndWait(*camera, numberedPicture(720, 2560)), nullptr) << "still capturing";
    }

    // A show saved with both twins, loaded with one.
    EXPECT_EQ(factory.captureInput(port1, "Cam"), camera);
    EXPECT_EQ(factory.captureInput(port2, "Cam"), nullptr) << "the missing twin is not stood in for by the other";
    camera->stop();
}

// Inexpensive capture dongles report one serial number for every unit. While two are plugged in
// each is known by its port, and each is an input of its own; the running one keeps its own
// pictures while its twin comes and goes, and when it is unplugged itself its input is not moved
// onto the twin.
TEST_F(CaptureHotPlug, TwinsThatReportOneSerialNumberAreEachKnownByTheirPort)
{
    const std::string serialLink = "/dev/v4l/by-id/usb-Maker_Dongle_0001-video-index0";
    const std::string port1 = "/dev/v4l/by-path/pci-0000:00:14.0-usb-0:1:1.0-video-index0";
    const std::string port2 = "/dev/v4l/by-path/pci-0000:00:14.0-usb-0:2:1.0-video-index0";
    const std::string usbDevices[] = {bed.addUsbDevice("1-1"), bed.addUsbDevice("1-2")};
    // The dongle on port 1 or 2, at /dev/video0 or /dev/video1.
    const auto plugIn = [&](int port) {
        return bed.addVideoNode(usbDevices[port - 1], port - 1, yuyvCamera("Dongle"), "Maker_Dongle_0001",
                                "pci-0000:00:14.0-usb-0:" + std::to_string(port) + ":1.0");
    };
    const auto ids = [&] {
        std::vector<std::string> listed;
        for (const SourceCandidate& row : factory.listSources())
            listed.push_back(row.id);
        return listed;
    };
    const std::vector<uint8_t> picture = numberedPicture(720, 2560);

    std::string first = plugIn(1);
    ASSERT_TRUE(rescanAndWait());
    EXPECT_EQ(ids(), std::vector<std::string>{serialLink}) << "alone, a dongle is known by its serial number";
    const auto camera = std::static_pointer_cast<CaptureInput>(factory.create(factory.listSources().at(0)));
    ASSERT_NE(camera, nullptr);
    camera->start();
    ASSERT_NE(deliverAndWait(*camera, picture), nullptr);

    std::string second = plugIn(2);
    ASSERT_TRUE(rescanAndWait());
    ASSERT_EQ(ids(), (std::vector<std::string>{port1, port2}));
    EXPECT_EQ(camera->descriptor().deviceUniqueID, port1);
    EXPECT_TRUE(camera->isAvailable());
    EXPECT_EQ(factory.create(factory.listSources()[0]), camera);
    const auto twin = std::static_pointer_cast<CaptureInput>(factory.create(factory.listSources()[1]));
    ASSERT_NE(twin, nullptr);
    ASSERT_NE(twin, camera) << "the twin can be added";
    EXPECT_EQ(twin->descriptor().deviceUniqueID, port2);
    twin->start();
    ASSERT_NE(deliverAndWait(*twin, picture, "/dev/video1"), nullptr);
    EXPECT_NE(deliverAndWait(*camera, picture), nullptr) << "the camera still captures its own node";

    // The twin goes: the camera is known by the serial number again and captures on.
    bed.unplug(second, "/dev/video1");
    ASSERT_TRUE(rescanAndWait());
    EXPECT_EQ(ids(), std::vector<std::string>{serialLink});
    EXPECT_EQ(camera->descriptor().deviceUniqueID, serialLink);
    EXPECT_TRUE(camera->isAvailable());
    EXPECT_FALSE(twin->isAvailable());
    EXPECT_EQ(factory.create(factory.listSources()[0]), camera);
    EXPECT_NE(deliverAndWait(*camera, picture), nullptr);

    // The twin comes back, then the camera goes: the camera's input waits for its own device.
    second = plugIn(2);
    ASSERT_TRUE(rescanAndWait());
    ASSERT_TRUE(pollUntil([] { return fakeV4l2::streaming("/dev/video1"); })) << "the twin captures again";
    EXPECT_EQ(twin->descriptor().deviceUniqueID, port2);
    bed.unplug(first, "/dev/video0");
    ASSERT_TRUE(rescanAndWait());
    EXPECT_EQ(ids(), std::vector<std::string>{serialLink});
    EXPECT_FALSE(camera->isAvailable());
    EXPECT_EQ(camera->descriptor().deviceUniqueID, port1) << "saved, it names the port it was on";
    EXPECT_EQ(camera->device().devicePath, "/dev/video0");
    EXPECT_EQ(factory.create(factory.listSources()[0]), twin);
    EXPECT_EQ(twin->descriptor().deviceUniqueID, serialLink);
    EXPECT_EQ(fakeV4l2::openCount("/dev/video1"), 1) << "only the twin's input holds its node";

    // The camera comes back on its port, into the same input.
    first = plugIn(1);
    ASSERT_TRUE(rescanAndWait());
    EXPECT_EQ(ids(), (std::vector<std::string>{port1, port2}));
    EXPECT_TRUE(camera->isAvailable());
    EXPECT_EQ(factory.create(factory.listSources()[0]), camera);
    EXPECT_NE(deliverAndWait(*camera, picture), nullptr);
    EXPECT_EQ(fakeV4l2::openCount("/dev/video1"), 1);
    twin->stop();
    camera->stop();
}

// A camera without a serial number of its own is known by its port. Moved to another port, or taken
// with its show to another computer, it is found by its name where it is the one camera of that
// name without an input in the show (started: the mixer starts what it takes in and stops what it
// lets go); where several are, none is guessed.
TEST_F(CaptureHotPlug, ACameraSavedAtAnotherPortIsFoundByItsNameWhenItIsTheOnlyOne)
{
    const auto port = [](int number) {
        return "/dev/v4l/by-path/pci-0000:00:14.0-usb-0:" + std::to_string(number) + ":1.0-video-index0";
    };
    const auto plugIn = [&](int number) {
        bed.addVideoNode(bed.addUsbDevice("1-" + std::to_string(number)), number - 1, yuyvCamera("Cam"), "Maker_Cam",
                         "pci-0000:00:14.0-usb-0:" + std::to_string(number) + ":1.0", false);
    };
    plugIn(1);
    ASSERT_TRUE(rescanAndWait());
    const auto moved = factory.captureInput(port(8), "Cam");
    ASSERT_NE(moved, nullptr) << "the one camera of that name";
    EXPECT_EQ(moved->descriptor().deviceUniqueID, port(1));
    moved->start();

    plugIn(2);
    plugIn(3);
    ASSERT_TRUE(rescanAndWait());
    EXPECT_EQ(factory.captureInput(port(9), "Cam"), nullptr) << "two without an input: none is guessed";
    const auto second = factory.create(factory.listSources().at(1));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->descriptor().deviceUniqueID, port(2));
    second->start();
    const auto third = factory.captureInput(port(9), "Cam");
    ASSERT_NE(third, nullptr) << "one left without an input";
    EXPECT_EQ(third->descriptor().deviceUniqueID, port(3));
    third->start();
    EXPECT_EQ(factory.captureInput(port(7), "Cam"), nullptr) << "each has its input";
    EXPECT_EQ(factory.captureInput(port(2), "Cam"), second);

    second->stop(); // deleted from the show
    EXPECT_EQ(factory.captureInput(port(7), "Cam"), second) << "its camera is free again";
    moved->stop();
    third->stop();
}

// Shows loaded one after another on the real mixer. A camera without a serial number of its own
// that one show used at one port is the camera of the next, which saved it at another port, and
// captures there. A show that saved it twice, at its port and at another, gives it to the one at
// its port whatever the order of the records, whether it is there at the load or re-matched once it
// is plugged in.
TEST_F(CaptureHotPlug, AShowLoadedAfterAnotherFindsTheCameraItSavedAtAnotherPort)
{
    const std::string port1 = "/dev/v4l/by-path/pci-0000:00:14.0-usb-0:1:1.0-video-index0";
    const std::string port5 = "/dev/v4l/by-path/pci-0000:00:14.0-usb-0:5:1.0-video-index0";
    usb = bed.addUsbDevice("1-1");
    // Waits for a list with the camera at its port: a scan asked for earlier may list it half made.
    const auto plugIn = [&] {
        sysPath = bed.addVideoNode(usb, 0, yuyvCamera("USB Cam"), "Maker_USB_Cam", "pci-0000:00:14.0-usb-0:1:1.0",
                                   false);
        factory.rescanDevices();
        return pumpUntil([&] {
            const std::vector<CaptureDeviceInfo>& devices = factory.captureDevices();
            return devices.size() == 1 && devices[0].symbolicLink == port1;
        });
    };
    ASSERT_TRUE(plugIn());
    MixerState mixer{nullptr};
    ProjectManager shows{mixer, &factory};
    TempDir dir;
    const auto camera = [](const char* key, const std::string& link) {
        return nlohmann::json{{"key", key}, {"kind", "captureDevice"}, {"name", "USB Cam"}, {"deviceUniqueID", link}};
    };
    const auto load = [&](const char* file, const std::vector<nlohmann::json>& inputs) {
        writeFile(dir / file, nlohmann::json{{"version", 1}, {"inputs", inputs}}.dump());
        const ProjectResult result = shows.load(dir / file);
        EXPECT_TRUE(result.ok) << result.error;
        return result.warnings;
    };
    const auto tileCamera = [&](size_t tile) {
        return tile < mixer.inputs().size() ? std::dynamic_pointer_cast<CaptureInput>(mixer.inputs()[tile]) : nullptr;
    };

    load("A.json", {camera("a", port1)});
    ASSERT_NE(tileCamera(0), nullptr);
    ASSERT_NE(deliverAndWait(*tileCamera(0), numberedPicture(720, 2560)), nullptr);

    const std::vector<std::string> warnings = load("B.json", {camera("b", port5)});
    ASSERT_EQ(mixer.inputs().size(), 1u);
    ASSERT_NE(tileCamera(0), nullptr) << "a placeholder: " << (warnings.empty() ? "" : warnings.back());
    EXPECT_NE(deliverAndWait(*tileCamera(0), numberedPicture(720, 2560)), nullptr) << "B's camera captures";

    for (const bool atLoad : {true, false}) {
        for (const bool portFirst : {true, false}) {
            SCOPED_TRACE(testing::Message() << (atLoad ? "at the load, " : "re-matched, ")
                                            << (portFirst ? "its port first" : "its port last"));
            if (!atLoad) {
                bed.unplug(sysPath, nodePath);
                ASSERT_TRUE(rescanAndWait());
            }
            if (portFirst)
                load("C.json", {camera("here", port1), camera("elsewhere", port5)});
            else
                load("C.json", {camera("elsewhere", port5), camera("here", port1)});
            ASSERT_EQ(mixer.inputs().size(), 2u) << "a tile for each";
            if (!atLoad) {
                ASSERT_TRUE(plugIn());
                EXPECT_EQ(shows.rematchMissingSources(), 1);
            }
            const size_t here = portFirst ? 0 : 1;
            EXPECT_NE(tileCamera(here), nullptr);
            EXPECT_EQ(mixer.inputs()[1 - here]->kind(), InputKind::missing);
            EXPECT_EQ(mixer.inputs()[1 - here]->descriptor().deviceUniqueID, port5);
        }
    }
    mixer.stopAllInputs();
}

// A show wired to the device list as the program wires it: its placeholders are re-matched on
// every list taken in. Scans are counted by the opens of a metadata node, which every scan looks
// at and none lists.
struct WiredShow {
    explicit WiredShow(double rescanRest = VideoInputFactory::kRescanRestSeconds)
        : factory(std::make_unique<VideoInputFactory>(gpu, nullptr, rescanRest))
    {
        FakeNode metadata;
        metadata.captures = false;
        bed.addVideoNode("", 9, metadata, "");
        factory->sourcesChanged.subscribe([this] {
            ++lists;
            shows.rematchMissingSources();
        });
    }

    // The scans run, counted once the factory has gone: a scan asked for runs even as it goes.
    int scansOnceGone()
    {
        mixer.stopAllInputs();
        factory.reset();
        return fakeV4l2::timesOpened("/dev/video9");
    }

    void loadShowWithCamera(const char* file, const std::string& deviceUniqueID)
    {
        const nlohmann::json camera{
            {"key", "cam"}, {"kind", "captureDevice"}, {"name", "Studio Cam"}, {"deviceUniqueID", deviceUniqueID}};
        writeFile(dir / file, nlohmann::json{{"version", 1}, {"inputs", {camera}}}.dump());
        const ProjectResult result = shows.load(dir / file);
        EXPECT_TRUE(result.ok) << result.error;
    }

    InputKind tileKind() const { return mixer.inputs().at(0)->kind(); }

    DeviceBed bed;
    Gpu gpu;
    MixerState mixer{nullptr};
    std::unique_ptr<VideoInputFactory> factory;
    ProjectManager shows{mixer, factory.get()};
    TempDir dir;
    int lists = 0; // device lists taken in
};

using ShowScans = UiThreadTest;

// A show holding a camera this machine does not have. Its load asks for the first list; an empty
// list is an answer, so taking it in and re-matching the placeholder on it asks for no other scan,
// nor does a show loaded over it: only a rescan asked for (the device watcher's, the operator's).
TEST_F(ShowScans, AnEmptyDeviceListIsAnAnswer)
{
    struct Case {
        const char* what;
        std::function<void(WiredShow&)> then;
        int scans;
    };
    const Case cases[] = {
        {"left idle", [](WiredShow&) {}, 1},
        {"another show missing a camera loaded over it",
         [](WiredShow& show) { show.loadShowWithCamera("B.json", "/dev/v4l/by-id/usb-Other_Cam-video-index0"); }, 1},
        {"a rescan asked for", [](WiredShow& show) { show.factory->rescanDevices(); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WiredShow show;
        show.loadShowWithCamera("A.json", "/dev/v4l/by-id/usb-Studio_Cam-video-index0");
        ASSERT_EQ(show.tileKind(), InputKind::missing);
        ASSERT_TRUE(pumpUntil([&] { return show.lists == 1; })) << "the first list";
        EXPECT_TRUE(show.factory->captureDevices().empty());
        c.then(show);
        EXPECT_EQ(show.tileKind(), InputKind::missing);
        EXPECT_EQ(show.scansOnceGone(), c.scans);
    }
}

// At start-up the show is loaded after discovery has asked for the first list and, often, before
// that list has come: it is not missing its camera for good, which comes in on the list's
// re-match, and the load asks for no second scan.
TEST_F(ShowScans, AShowLoadedBeforeTheFirstListGetsItsCameraFromIt)
{
    WiredShow show;
    show.bed.addVideoNode(show.bed.addUsbDevice("1-1"), 0, yuyvCamera("Studio Cam"), "Studio_Cam");
    show.factory->startDiscovery();
    show.loadShowWithCamera("A.json", "/dev/v4l/by-id/usb-Studio_Cam-video-index0");
    ASSERT_EQ(show.tileKind(), InputKind::missing) << "no list yet";
    ASSERT_TRUE(pumpUntil([&] { return show.tileKind() == InputKind::captureDevice; }));
    EXPECT_EQ(show.scansOnceGone(), 1);
}

// Where the system's notices can't be had, nothing tells of a camera plugged in later: while the
// show waits for one, the devices are scanned again after every rest (a short one here), and the
// camera comes in, whether the show opened without it or lost it to an unplug.
TEST_F(ShowScans, WithoutTheDeviceWatcherACameraPluggedInLaterIsFound)
{
    struct Case {
        const char* what;
        bool hereAtFirst;
    };
    const Case cases[] = {
        {"a camera that was not here when the show opened", false},
        {"the show's camera unplugged and plugged in again", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StderrCapture log;
        WiredShow show(0.02);
        show.bed.refuseNotices();
        const std::string usb = show.bed.addUsbDevice("1-1");
        std::string camera;
        if (c.hereAtFirst)
            camera = show.bed.addVideoNode(usb, 0, yuyvCamera("Studio Cam"), "Studio_Cam");
        show.factory->startDiscovery();
        ASSERT_EQ(log.count("Hot-plug notifications unavailable"), 1) << log.text();
        ASSERT_TRUE(pumpUntil([&] { return show.lists >= 1; })) << "the first list";
        show.loadShowWithCamera("A.json", "/dev/v4l/by-id/usb-Studio_Cam-video-index0");
        if (c.hereAtFirst) {
            ASSERT_EQ(show.tileKind(), InputKind::captureDevice);
            ASSERT_TRUE(pollUntil([] { return fakeV4l2::streaming("/dev/video0"); }));
            show.bed.unplug(camera, "/dev/video0");
            ASSERT_TRUE(pumpUntil([&] { return log.count("'Studio Cam' stopped delivering") == 1; })) << log.text();
        } else {
            ASSERT_EQ(show.tileKind(), InputKind::missing);
        }

        show.bed.addVideoNode(usb, 0, yuyvCamera("Studio Cam"), "Studio_Cam");
        EXPECT_TRUE(pumpUntil([&] {
            return show.tileKind() == InputKind::captureDevice && fakeV4l2::streaming("/dev/video0");
        }, 30s)) << log.text();
        show.mixer.stopAllInputs();
    }
}

// The rest's scans are there only for a show that waits for a camera where no watcher runs: with
// the camera found, with no show, or with the watcher's notices to bring the camera, none comes
// however many rests pass. Scans are counted once the UI thread's timers have run past twenty
// rests.
TEST_F(ShowScans, TheDevicesAreScannedAtRestOnlyWhileAShowWaitsForACameraAndNoWatcherRuns)
{
    struct Case {
        const char* what;
        bool watcher;
        bool cameraHere;
        bool showLoaded;
        bool waits; // scans at least twice; otherwise exactly once, at the start
    };
    const Case cases[] = {
        {"no watcher, no show", false, false, false, false},
        {"no watcher, the show's camera found", false, true, true, false},
        {"a watcher, the show's camera missing", true, false, true, false},
        {"no watcher, the show's camera missing", false, false, true, true},
    };
    constexpr double rest = 0.01;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WiredShow show(rest);
        if (!c.watcher)
            show.bed.refuseNotices();
        if (c.cameraHere)
            show.bed.addVideoNode(show.bed.addUsbDevice("1-1"), 0, yuyvCamera("Studio Cam"), "Studio_Cam");
        show.factory->startDiscovery();
        ASSERT_TRUE(pumpUntil([&] { return show.lists >= 1; })) << "the first list";
        if (c.showLoaded) {
            show.loadShowWithCamera("A.json", "/dev/v4l/by-id/usb-Studio_Cam-video-index0");
            ASSERT_EQ(show.tileKind(), c.cameraHere ? InputKind::captureDevice : InputKind::missing);
        }
        bool restsPassed = false;
        UiThread::after(20 * rest, [&] { restsPassed = true; });
        ASSERT_TRUE(pumpUntil([&] { return restsPassed; }));
        if (c.waits)
            EXPECT_GE(show.scansOnceGone(), 2);
        else
            EXPECT_EQ(show.scansOnceGone(), 1);
    }
}

// A show waiting for a camera where no watcher runs costs a scan every few seconds: the first
// rescan is due seconds after discovery started, however late the UI thread looks.
TEST_F(ShowScans, WithoutTheDeviceWatcherTheRestBetweenScansIsSecondsLong)
{
    WiredShow show;
    show.bed.refuseNotices();
    const double started = MonotonicClock::now();
    show.factory->startDiscovery();
    show.loadShowWithCamera("A.json", "/dev/v4l/by-id/usb-Studio_Cam-video-index0");
    ASSERT_TRUE(pumpUntil([&] { return show.lists >= 1; })) << "the first list";
    ASSERT_EQ(show.tileKind(), InputKind::missing);
    const double wait = UiThread::secondsUntilNextTimer();
    ASSERT_LT(wait, 1e6) << "a rescan is coming";
    EXPECT_GE(MonotonicClock::now() + wait - started, 2.0);
}

// A scan whose thread could not start (the system out of threads or memory) is no answer to wait
// for: the next lookup, here the re-match an NDI source's coming runs, asks again, and the show's
// camera comes in from that scan's list.
TEST_F(ShowScans, AScanWhoseThreadCouldNotStartIsAskedForAgain)
{
    StderrCapture log;
    WiredShow show;
    show.bed.addVideoNode(show.bed.addUsbDevice("1-1"), 0, yuyvCamera("Studio Cam"), "Studio_Cam");
    {
        const ThreadStartsRefused refused;
        if (!refused.holds())
            GTEST_SKIP() << "this machine starts a thread even with a stack as large as the address space";
        show.loadShowWithCamera("A.json", "/dev/v4l/by-id/usb-Studio_Cam-video-index0");
    }
    ASSERT_EQ(log.count("Couldn't start the device scan"), 1) << log.text();
    ASSERT_EQ(show.tileKind(), InputKind::missing);
    EXPECT_EQ(show.shows.rematchMissingSources(), 0) << "no list yet";
    ASSERT_TRUE(pumpUntil([&] { return show.tileKind() == InputKind::captureDevice; }));
    EXPECT_EQ(show.scansOnceGone(), 1);
}

TEST_F(CaptureHotPlug, KeepsOneInputPerDeviceWhicheverWayItIsAskedFor)
{
    usb = bed.addUsbDevice("1-1");
    bed.addVideoNode(usb, 0, yuyvCamera("Cam A"), "Cam_A");
    bed.addVideoNode(bed.addUsbDevice("1-2"), 1, yuyvCamera("Cam B"), "Cam_B");
    EXPECT_EQ(factory.captureInput("/dev/v4l/by-id/usb-Cam_A-video-index0", ""), nullptr)
        << "before any list, a lookup finds nothing and asks for a scan";
    ASSERT_TRUE(pumpUntil([&] { return lists == 1; })) << "that scan's list";
    const auto viaLink = factory.captureInput("/dev/v4l/by-id/usb-Cam_A-video-index0", "");
    ASSERT_NE(viaLink, nullptr);
    EXPECT_EQ(factory.captureInput("/DEV/V4L/BY-ID/USB-CAM_A-VIDEO-INDEX0", ""), viaLink);
    viaLink->start(); // in the show
    EXPECT_EQ(factory.captureInput("/dev/v4l/by-id/usb-Cam_Gone-video-index0", "Cam A"), nullptr)
        << "Cam A is an input in the show: another saved camera of its name does not take it";
    viaLink->stop();
    EXPECT_EQ(factory.captureInput("/dev/v4l/by-id/usb-Cam_Gone-video-index0", "Cam C"), nullptr);

    const std::vector<SourceCandidate> rows = factory.listSources();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].kind, InputKind::captureDevice);
    EXPECT_EQ(rows[1].label, "Cam B");
    EXPECT_EQ(rows[1].id, "/dev/v4l/by-id/usb-Cam_B-video-index0");
    EXPECT_EQ(factory.create(rows[0]), viaLink);
    const auto camB = factory.create(rows[1]);
    EXPECT_NE(camB, nullptr);
    EXPECT_EQ(factory.create(rows[1]), camB);
    EXPECT_EQ(camB->descriptor().deviceUniqueID, rows[1].id);
    EXPECT_EQ(camB->descriptor().kind, InputKind::captureDevice);
}

TEST_F(CaptureStreaming, TheDeviceRecordMayBeRefreshedWhileCapturing)
{
    auto input = plugIn(yuyvCamera("Cam A"));
    ASSERT_NE(input, nullptr);
    input->start();
    CaptureDeviceInfo renamed = input->device();
    for (int i = 0; i < 20; ++i) {
        renamed.name = "Cam A " + std::to_string(i);
        input->deviceAppeared(renamed);
        ASSERT_NE(deliverAndWait(*input, numberedPicture(720, 2560)), nullptr);
    }
    EXPECT_EQ(input->device().name, "Cam A 19");
    EXPECT_EQ(input->name, "Cam A") << "the display name stays";
    EXPECT_EQ(log.count("is back, restarting"), 0) << "a running capture is left alone";
}

// Replugged before its capture noticed, a device is listed at a new node while the capture still
// holds the old one: the capture moves to the new node rather than waiting on the dead one.
TEST_F(CaptureStreaming, ADeviceListedAtANewNodeCapturesFromIt)
{
    auto input = plugIn(yuyvCamera("Cam A"));
    ASSERT_NE(input, nullptr);
    input->start();
    ASSERT_NE(deliverAndWait(*input, numberedPicture(720, 2560)), nullptr);

    bed.addVideoNode(bed.addUsbDevice("1-2"), 1, yuyvCamera("Cam A"), "Cam_A_again");
    CaptureDeviceInfo moved = input->device();
    moved.devicePath = "/dev/video1";
    input->deviceAppeared(moved);
    ASSERT_TRUE(pollUntil([&] { return fakeV4l2::streaming("/dev/video1"); })) << log.text();
    EXPECT_EQ(fakeV4l2::openCount(nodePath), 0) << "the old node is let go";
    const int64_t before = input->latestFrame() ? input->latestFrame()->sequence : 0;
    ASSERT_TRUE(pollUntil([&] { return fakeV4l2::deliver("/dev/video1", numberedPicture(720, 2560)); }));
    EXPECT_TRUE(pollUntil([&] { return input->latestFrame() && input->latestFrame()->sequence > before; }));
    input->stop();
}

TEST_F(CameraWithMicrophone, CarriesItsSound)
{
    const std::vector<CaptureDeviceInfo> devices = enumerateCaptureDevices();
    ASSERT_EQ(devices.size(), 1u);
    auto input = std::make_shared<CaptureInput>(devices[0]);
    AudioChannel* sound = input->audioChannel();
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->name, "Capture Cam A");
    EXPECT_TRUE(sound->followsProgram);
    EXPECT_FALSE(sound->excludedFromMain);

    EXPECT_EQ(sound->backlog(), 0);
    input->start();
    ASSERT_TRUE(pollUntil([&] { return sound->backlog() >= 4800; })) << "the sound starts with the pictures";
    input->stop();
    EXPECT_EQ(sound->backlog(), 0);

    CaptureDeviceInfo silent = devices[0];
    silent.audioEndpointId.clear();
    EXPECT_EQ(CaptureInput(silent).audioChannel(), nullptr);
}

// A camera's sound source listed after its video node (the sound server loads the card a moment
// later): the rescan completes the pair, and the capture already running records into the new
// channel from its next picture on, without starting again.
TEST_F(CaptureDevicePairing, SoundListedAfterTheCameraJoinsItsRunningCapture)
{
    // The pairing needs the sound server's list, however long a loaded machine makes it take.
    const LongServerWaits longWaits;
    // The sound server first: it sets this process's environment, which the test bed's own thread
    // reads.
    PulseServer pulse;
    DeviceBed bed;
    ASSERT_TRUE(pulse.running()) << pulse.error();
    StderrCapture log;
    const std::string usb = bed.addUsbDevice("1-1");
    bed.addVideoNode(usb, 0, yuyvCamera("Cam A"), "Cam_A");
    std::vector<CaptureDeviceInfo> devices = enumerateCaptureDevices();
    ASSERT_EQ(devices.size(), 1u);
    ASSERT_EQ(devices[0].audioEndpointId, "");
    auto input = std::make_shared<CaptureInput>(devices[0]);
    ASSERT_EQ(input->audioChannel(), nullptr);
    int changes = 0;
    input->changed.subscribe([&] { ++changes; });
    input->start();
    ASSERT_TRUE(pollUntil([&] { return fakeV4l2::streaming("/dev/video0"); }));
    const auto deliver = [&] { return fakeV4l2::deliver("/dev/video0", numberedPicture(720, 2560)); };
    ASSERT_TRUE(pollUntil(deliver));

    ASSERT_TRUE(addCameraMicrophone(pulse, bed, usb));
    devices = enumerateCaptureDevices();
    ASSERT_EQ(devices.size(), 1u);
    ASSERT_EQ(devices[0].audioEndpointId, "cam_mic");
    const int changesBefore = changes;
    input->deviceAppeared(devices[0]);
    AudioChannel* sound = input->audioChannel();
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->name, "Capture Cam A");
    EXPECT_GT(changes, changesBefore) << "the input tells that it now has sound";
    EXPECT_TRUE(pollUntil([&] {
        deliver();
        return sound->backlog() >= 4800;
    })) << "the running capture records the new channel";
    EXPECT_EQ(log.count("is back, restarting"), 0) << log.text();
    EXPECT_EQ(fakeV4l2::openCount("/dev/video0"), 1) << "the capture was not started again";
    input->stop();
}

// The scan asks the sound server for the cameras' microphones on a thread of its own: while the
// server hangs, asking for a scan comes straight back and the UI thread's timers keep running;
// the camera is paired once the server answers.
TEST_F(CameraWithMicrophone, AHangingSoundServerHoldsUpNeitherTheUiThreadNorThePairing)
{
    Gpu gpu;
    VideoInputFactory factory{gpu, nullptr};
    int lists = 0;
    factory.sourcesChanged.subscribe([&] { ++lists; });

    pulse.freeze();
    factory.rescanDevices();
    EXPECT_TRUE(factory.captureDevices().empty()) << "the call came back without the scan's list";
    int ticks = 0;
    const uint64_t timer = UiThread::every(0.01, [&] { ++ticks; });
    EXPECT_TRUE(pumpUntil([&] { return ticks >= 5; })) << "the UI thread runs while the scan waits";
    UiThread::cancel(timer);
    EXPECT_EQ(lists, 0) << "the scan is still waiting for the server";
    pulse.thaw();

    ASSERT_TRUE(pumpUntil([&] { return lists == 1; }));
    ASSERT_EQ(factory.captureDevices().size(), 1u);
    EXPECT_EQ(factory.captureDevices()[0].audioEndpointId, "cam_mic");
}

// A list that reaches the UI thread after its factory has gone is dropped (the sanitizer would
// report the use of the factory's memory).
TEST_F(CaptureDevicePairing, AListArrivingAfterItsFactoryIsDropped)
{
    DeviceBed bed;
    bed.addVideoNode(bed.addUsbDevice("1-1"), 0, yuyvCamera("Cam A"), "Cam_A");
    Gpu gpu;
    auto factory = std::make_unique<VideoInputFactory>(gpu, nullptr);
    int lists = 0;
    factory->sourcesChanged.subscribe([&] { ++lists; });
    factory->rescanDevices();
    const auto posted = [] {
        pollfd wake{UiThread::wakeFd(), POLLIN, 0};
        return ::poll(&wake, 1, 0) == 1;
    };
    ASSERT_TRUE(pollUntil(posted)) << "the list is on its way";
    factory.reset();
    UiThread::runPending();
    EXPECT_EQ(lists, 0);
}

using DeviceWatch = UiThreadTest;

TEST_F(DeviceWatch, ABurstOfNoticesMakesOneRescanHalfASecondAfterTheFirst)
{
    DeviceBed bed;
    const std::string usb = bed.addUsbDevice("1-1");
    const std::string video = bed.addVideoNode(usb, 0, yuyvCamera("Cam A"), "Cam_A");
    int rescans = 0;
    std::chrono::steady_clock::time_point rescannedAt;
    io::DeviceChangeWatcher watcher;
    ASSERT_TRUE(watcher.start([&] {
        ++rescans;
        rescannedAt = std::chrono::steady_clock::now();
    }));
    const auto first = std::chrono::steady_clock::now();
    bed.notify(video, "add");
    bed.notify(video, "remove");
    bed.notify(video, "add");
    ASSERT_TRUE(pumpUntil([&] { return rescans > 0; }));
    EXPECT_GE(rescannedAt - first, 500ms);
    // A later notice makes exactly one more: the burst made no second one meanwhile.
    bed.notify(video, "change");
    bed.notify(video, "remove");
    ASSERT_TRUE(pumpUntil([&] { return rescans > 1; }));
    EXPECT_EQ(rescans, 2);

    // A rescan scheduled before stop does nothing when its time comes.
    bed.notify(video, "add");
    ASSERT_TRUE(pollUntil([] { return UiThread::secondsUntilNextTimer() < 1e6; })) << "scheduled";
    watcher.stop();
    ASSERT_TRUE(pumpUntil([] { return UiThread::secondsUntilNextTimer() > 1e6; })) << "its time has passed";
    EXPECT_EQ(rescans, 2);
}

} // namespace
} // namespace korvo::test
