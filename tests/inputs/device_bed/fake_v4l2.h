#pragma once
// Video4Linux2 nodes served from inside the test process. The test executable defines open,
// close, ioctl and mmap itself, so every caller in the process (Korvo's capture code included)
// reaches these first: a path under /dev/ registered here opens a node of the tests' own, whose
// ioctls, buffers and readiness (an eventfd, so poll() works unchanged) follow the script below;
// any other path or descriptor goes on to the system. As in the kernel, the descriptor that was
// given buffers holds them until it frees them or closes: meanwhile the format cannot be changed
// and others can neither have buffers nor stream (EBUSY). Any thread.

#include <linux/videodev2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvo::test {

struct FakeMode {
    uint32_t fourCc = V4L2_PIX_FMT_YUYV;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<v4l2_fract> timesPerFrame; // empty: the node lists no interval
    // A range of sizes listed in this mode's place instead of its size (its largest stays the
    // format the mode names), and a range of intervals listed for every size instead of the list.
    std::optional<v4l2_frmsize_stepwise> sizeRange{};
    std::optional<v4l2_frmival_stepwise> intervalRange{};
};

struct FakeNode {
    std::string card = "Test Camera";
    bool captures = true;       // a capture node; false: a metadata node
    std::vector<FakeMode> modes; // in the order the node lists them
    // The format the node starts in (a mode's fourCc and size).
    uint32_t fourCc = V4L2_PIX_FMT_YUYV;
    uint32_t width = 640;
    uint32_t height = 480;
    uint32_t bytesPerLine = 0; // 0: packed rows
    uint32_t colourSpace = V4L2_COLORSPACE_DEFAULT;
    uint32_t quantization = V4L2_QUANTIZATION_DEFAULT;
    v4l2_rect visible{0, 0, 0, 0}; // the compose rectangle; empty: the node has none
    bool refusesFormats = false;   // S_FMT fails with EINVAL
    std::vector<uint32_t> refusedFourCcs; // S_FMT leaves these unchanged
};

namespace fakeV4l2 {

void add(const std::string& path, const FakeNode& node);
void remove(const std::string& path);
// The format the node holds now (after the capture code set one).
v4l2_pix_format currentFormat(const std::string& path);
// The last frame interval set; 0/0 when none was.
v4l2_fract currentInterval(const std::string& path);
// Descriptors of the node open now, and whether one of them streams.
int openCount(const std::string& path);
// Opens that succeeded since the node was added.
int timesOpened(const std::string& path);
bool streaming(const std::string& path);
// Fills the oldest queued buffer of every streaming opener with these bytes (cut to the
// buffer's length) and marks it done. False when no buffer was queued.
bool deliver(const std::string& path, const std::vector<uint8_t>& bytes);
// The device is gone: open fails, streaming openers wake and their next dequeue fails with
// ENODEV.
void unplug(const std::string& path);
// Another program holds the device: open fails with EBUSY until it is released.
void setBusy(const std::string& path, bool busy);

} // namespace fakeV4l2
} // namespace korvo::test
