// One capture run over Video4Linux2: the device's modes from its format, size and interval lists,
// the chosen mode set, memory-mapped buffers streamed with poll(), JPEG pictures decoded.

#include "core/log.h"
#include "core/monotonic_clock.h"
#include "inputs/capture/capture_format.h"
#include "inputs/capture/capture_mode.h"
#include "inputs/capture/capture_session.h"
#include "inputs/capture/mjpeg_decoder.h"
#include "inputs/capture/v4l2_node.h"
#include "platform/stop_event.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace korvo {

namespace {

constexpr uint32_t kBufferCount = 4;
constexpr const char* kNoUsableFormat = "no usable picture format";

// What a device that offers ranges of sizes or frame intervals is also offered at, besides the
// largest size and the fastest rate, so that the usual modes can be chosen on such devices.
constexpr std::pair<uint32_t, uint32_t> kStandardSizes[] = {
    {3840, 2160}, {2560, 1440}, {1920, 1080}, {1280, 720}, {960, 540}, {640, 480}, {640, 360}};
constexpr v4l2_fract kStandardTimesPerFrame[] = {{1, 60}, {1001, 60000}, {1, 50}, {1, 30}, {1001, 30000},
                                                 {1, 25}, {1, 24}, {1001, 24000}, {1, 15}};

// Whether a time per frame is longer than another.
bool slower(const v4l2_fract& a, const v4l2_fract& b)
{
    return uint64_t{a.numerator} * b.denominator > uint64_t{b.numerator} * a.denominator;
}

// Whether a value lies in a range and on its steps (a step of 0 or 1: anywhere in it).
bool inSteps(uint32_t value, uint32_t low, uint32_t high, uint32_t step)
{
    return value >= low && value <= high && (step <= 1 || (value - low) % step == 0);
}

CaptureSubtype subtypeOf(uint32_t pixelFormat)
{
    switch (pixelFormat) {
    case V4L2_PIX_FMT_NV12:
        return CaptureSubtype::nv12;
    case V4L2_PIX_FMT_YUYV:
        return CaptureSubtype::yuy2;
    case V4L2_PIX_FMT_UYVY:
        return CaptureSubtype::uyvy;
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG:
        return CaptureSubtype::mjpg;
    default:
        return CaptureSubtype::other;
    }
}

const char* labelOf(CaptureSubtype subtype)
{
    switch (subtype) {
    case CaptureSubtype::mjpg:
        return "MJPG";
    case CaptureSubtype::nv12:
        return "NV12";
    default:
        return "4:2:2";
    }
}

// One native mode as the device lists it.
struct NativeMode {
    uint32_t pixelFormat = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    v4l2_fract timePerFrame{0, 0}; // 0/0: the device lists no interval

    // Frames per second; 0 when the device lists no interval.
    double fps() const
    {
        return timePerFrame.numerator == 0 ? 0.0
                                           : static_cast<double>(timePerFrame.denominator) / timePerFrame.numerator;
    }
};

void addIntervals(int fd, uint32_t pixelFormat, uint32_t width, uint32_t height, std::vector<NativeMode>& modes)
{
    const size_t before = modes.size();
    v4l2_frmivalenum interval{};
    interval.pixel_format = pixelFormat;
    interval.width = width;
    interval.height = height;
    for (interval.index = 0; v4l2::control(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0; ++interval.index) {
        if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            modes.push_back({pixelFormat, width, height, interval.discrete});
        } else {
            // A range: its fastest rate, and the standard rates inside it.
            modes.push_back({pixelFormat, width, height, interval.stepwise.min});
            for (const v4l2_fract& rate : kStandardTimesPerFrame)
                if (slower(rate, interval.stepwise.min) && !slower(rate, interval.stepwise.max))
                    modes.push_back({pixelFormat, width, height, rate});
            break;
        }
    }
    if (modes.size() == before)
        modes.push_back({pixelFormat, width, height, {0, 0}});
}

std::vector<NativeMode> nativeModes(int fd)
{
    std::vector<NativeMode> modes;
    v4l2_fmtdesc format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    for (format.index = 0; v4l2::control(fd, VIDIOC_ENUM_FMT, &format) == 0; ++format.index) {
        v4l2_frmsizeenum size{};
        size.pixel_format = format.pixelformat;
        for (size.index = 0; v4l2::control(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                addIntervals(fd, format.pixelformat, size.discrete.width, size.discrete.height, modes);
            } else {
                // A range of sizes: its largest, and the standard sizes inside it.
                const v4l2_frmsize_stepwise& range = size.stepwise;
                addIntervals(fd, format.pixelformat, range.max_width, range.max_height, modes);
                for (const auto& [width, height] : kStandardSizes)
                    if ((width != range.max_width || height != range.max_height)
                        && inSteps(width, range.min_width, range.max_width, range.step_width)
                        && inSteps(height, range.min_height, range.max_height, range.step_height))
                        addIntervals(fd, format.pixelformat, width, height, modes);
                break;
            }
        }
    }
    return modes;
}

std::vector<CaptureModeCandidate> candidatesOf(const std::vector<NativeMode>& modes)
{
    std::vector<CaptureModeCandidate> candidates;
    for (size_t i = 0; i < modes.size(); ++i) {
        const NativeMode& mode = modes[i];
        CaptureModeCandidate candidate;
        candidate.subtype = subtypeOf(mode.pixelFormat);
        candidate.width = static_cast<int>(mode.width);
        candidate.height = static_cast<int>(mode.height);
        candidate.fps = mode.fps();
        candidate.nativeIndex = static_cast<int>(i);
        candidates.push_back(candidate);
    }
    return candidates;
}

CaptureFailure failureOf(int error)
{
    return {std::strerror(error), error == EBUSY};
}

// 0 when the device took the format as asked; else the request's error, or EINVAL when the
// device chose another format.
int setFormat(int fd, uint32_t pixelFormat, uint32_t width, uint32_t height)
{
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.pixelformat = pixelFormat;
    format.fmt.pix.width = width;
    format.fmt.pix.height = height;
    format.fmt.pix.field = V4L2_FIELD_ANY;
    if (v4l2::control(fd, VIDIOC_S_FMT, &format) < 0)
        return errno;
    const bool taken =
        format.fmt.pix.pixelformat == pixelFormat && format.fmt.pix.width == width && format.fmt.pix.height == height;
    return taken ? 0 : EINVAL;
}

// A refused mode is logged and capture goes on in the current one, unless another program holds
// the device (EBUSY): then nothing can be started.
bool chooseMode(int fd, const std::string& deviceName, CaptureFailure& failure)
{
    const std::vector<NativeMode> modes = nativeModes(fd);
    const int chosen = chooseCaptureMode(candidatesOf(modes), preferredCaptureRate());
    if (chosen < 0)
        return true;
    const NativeMode& mode = modes[static_cast<size_t>(chosen)];
    int error = setFormat(fd, mode.pixelFormat, mode.width, mode.height);
    if (error == 0 && mode.timePerFrame.numerator != 0) {
        v4l2_streamparm parameters{};
        parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        parameters.parm.capture.timeperframe = mode.timePerFrame;
        error = v4l2::control(fd, VIDIOC_S_PARM, &parameters) == 0 ? 0 : errno;
    }
    if (error == EBUSY) {
        failure = failureOf(error);
        return false;
    }
    log("capture", "'{}': {}x{} @ {:.2f} fps {}{}", logSafe(deviceName), mode.width, mode.height, mode.fps(),
        labelOf(subtypeOf(mode.pixelFormat)), error == 0 ? "" : " (device refused it)");
    return true;
}

// The format the device delivers now; a device left in an encoding capture cannot use is asked
// for NV12, then for YUYV.
bool settleFormat(int fd, CaptureFormat& captureFormat, CaptureFailure& failure)
{
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (v4l2::control(fd, VIDIOC_G_FMT, &format) < 0) {
        failure.reason = kNoUsableFormat;
        return false;
    }
    v4l2_selection selection{};
    selection.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    selection.target = V4L2_SEL_TGT_COMPOSE;
    const bool hasVisible = v4l2::control(fd, VIDIOC_G_SELECTION, &selection) == 0;
    if (!readCaptureFormat(format.fmt.pix, hasVisible ? &selection.r : nullptr, captureFormat)) {
        const uint32_t width = format.fmt.pix.width;
        const uint32_t height = format.fmt.pix.height;
        int error = setFormat(fd, V4L2_PIX_FMT_NV12, width, height);
        if (error != 0 && error != EBUSY)
            error = setFormat(fd, V4L2_PIX_FMT_YUYV, width, height);
        if (error == EBUSY) {
            failure = failureOf(error);
            return false;
        }
        if (error != 0 || v4l2::control(fd, VIDIOC_G_FMT, &format) < 0 ||
            !readCaptureFormat(format.fmt.pix, hasVisible ? &selection.r : nullptr, captureFormat)) {
            failure.reason = kNoUsableFormat;
            return false;
        }
    }
    v4l2_streamparm parameters{};
    parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (v4l2::control(fd, VIDIOC_G_PARM, &parameters) == 0)
        readFrameInterval(parameters.parm.capture.timeperframe, captureFormat);
    return true;
}

struct MappedBuffer {
    void* start = MAP_FAILED;
    size_t length = 0;
};

// The node, its mapped buffers and the stream, released in reverse.
class Stream {
public:
    explicit Stream(int fd) : fd_(fd) {}
    ~Stream()
    {
        if (streaming_) {
            int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            v4l2::control(fd_, VIDIOC_STREAMOFF, &type);
        }
        for (const MappedBuffer& buffer : buffers_)
            if (buffer.start != MAP_FAILED)
                ::munmap(buffer.start, buffer.length);
        if (!buffers_.empty()) {
            v4l2_requestbuffers release{};
            release.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            release.memory = V4L2_MEMORY_MMAP;
            v4l2::control(fd_, VIDIOC_REQBUFS, &release);
        }
        ::close(fd_);
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    int fd() const { return fd_; }

    // 0 once streaming; else the error of the request that failed.
    int start()
    {
        v4l2_requestbuffers request{};
        request.count = kBufferCount;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        if (v4l2::control(fd_, VIDIOC_REQBUFS, &request) < 0)
            return errno;
        if (request.count == 0)
            return ENOMEM;
        buffers_.resize(request.count);
        for (uint32_t i = 0; i < request.count; ++i) {
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            buffer.index = i;
            if (v4l2::control(fd_, VIDIOC_QUERYBUF, &buffer) < 0)
                return errno;
            buffers_[i].length = buffer.length;
            buffers_[i].start = ::mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buffer.m.offset);
            if (buffers_[i].start == MAP_FAILED || !queue(i))
                return errno;
        }
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        streaming_ = v4l2::control(fd_, VIDIOC_STREAMON, &type) == 0;
        return streaming_ ? 0 : errno;
    }

    bool queue(uint32_t index)
    {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = index;
        return v4l2::control(fd_, VIDIOC_QBUF, &buffer) == 0;
    }

    const MappedBuffer* mapped(uint32_t index) const { return index < buffers_.size() ? &buffers_[index] : nullptr; }

private:
    int fd_;
    std::vector<MappedBuffer> buffers_;
    bool streaming_ = false;
};

std::string errorText(int error)
{
    return std::strerror(error);
}

// Until stop or until the device stops delivering.
CaptureEnd stream(Stream& stream, const CaptureFormat& format, const StopEvent& stop, io::CpuBufferPool& pool,
                  MjpegDecoder* decoder, const CaptureSessionHooks& hooks)
{
    while (true) {
        pollfd waits[2] = {{stop.fd(), POLLIN, 0}, {stream.fd(), POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0 && errno != EINTR) {
            log("capture", "Capture stream ended ({})", errorText(errno));
            return CaptureEnd::lost;
        }
        if (stop.requested())
            return CaptureEnd::stopped;
        if (waits[1].revents == 0)
            continue;
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        if (v4l2::control(stream.fd(), VIDIOC_DQBUF, &buffer) < 0) {
            if (errno == EAGAIN && !(waits[1].revents & (POLLERR | POLLHUP | POLLNVAL)))
                continue;
            log("capture", "Capture stream ended ({}, poll 0x{:X})", errorText(errno), waits[1].revents);
            return CaptureEnd::lost;
        }
        const int64_t timestamp = MonotonicClock::ticks();
        const MappedBuffer* mapped = stream.mapped(buffer.index);
        if (mapped && !(buffer.flags & V4L2_BUF_FLAG_ERROR)) {
            const auto* data = static_cast<const uint8_t*>(mapped->start);
            const size_t bytes = std::min<size_t>(buffer.bytesused, mapped->length);
            std::shared_ptr<VideoFrame> frame = decoder ? decoder->decode(data, bytes, pool)
                                                        : copyCapturedPicture(format, data, bytes, pool, timestamp);
            if (frame) {
                frame->timestamp = timestamp;
                frame->fpsNum = format.fpsNum;
                frame->fpsDen = sanitizedFpsDen(format.fpsDen);
                hooks.onFrame(std::move(frame));
            }
        }
        if (!stream.queue(buffer.index)) {
            log("capture", "Capture stream ended ({})", errorText(errno));
            return CaptureEnd::lost;
        }
    }
}

} // namespace

CaptureEnd runCaptureSession(const CaptureDeviceInfo& device, const StopEvent& stop, io::CpuBufferPool& pool,
                             const CaptureSessionHooks& hooks, CaptureFailure& failure)
{
    const int fd = v4l2::openNode(device.devicePath);
    std::string card;
    if (fd < 0 || !v4l2::isCaptureNode(fd, card)) {
        failure = fd < 0 ? failureOf(errno) : CaptureFailure{"not a capture device"};
        if (fd >= 0)
            ::close(fd);
        return CaptureEnd::openFailed;
    }
    Stream session(fd);
    CaptureFormat format;
    if (!chooseMode(fd, device.name, failure) || !settleFormat(fd, format, failure))
        return CaptureEnd::startFailed;
    std::optional<MjpegDecoder> decoder;
    if (format.mjpeg && !decoder.emplace().open(failure.reason))
        return CaptureEnd::startFailed;
    if (const int error = session.start(); error != 0) {
        failure = failureOf(error);
        return CaptureEnd::startFailed;
    }
    hooks.onRunning();
    return stream(session, format, stop, pool, decoder ? &*decoder : nullptr, hooks);
}

} // namespace korvo
