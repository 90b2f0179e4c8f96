#include "inputs/capture/v4l2_node.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

namespace korvo::v4l2 {

int control(int fd, unsigned long request, void* argument)
{
    int result = 0;
    do {
        result = ::ioctl(fd, request, argument);
    } while (result == -1 && errno == EINTR);
    return result;
}

int openNode(const std::string& path)
{
    return ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

bool isCaptureNode(int fd, std::string& card)
{
    v4l2_capability capability{};
    if (control(fd, VIDIOC_QUERYCAP, &capability) < 0)
        return false;
    // Drivers with several nodes describe each node in device_caps.
    const uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps
                                                                            : capability.capabilities;
    const auto* text = reinterpret_cast<const char*>(capability.card);
    card.assign(text, strnlen(text, sizeof capability.card));
    return (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
}

} // namespace korvo::v4l2
