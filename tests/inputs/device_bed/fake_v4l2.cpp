#include "device_bed/fake_v4l2.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace korvo::test {

namespace {

constexpr uint32_t kBufferBytesAlign = 4096;

struct Buffer {
    uint8_t* memory = nullptr; // mapped by the opener
    uint32_t length = 0;
    uint32_t bytesUsed = 0;
    bool queued = false;
};

struct Device {
    FakeNode node;
    bool unplugged = false;
    bool busy = false;
    int timesOpened = 0;
    v4l2_fract interval{0, 0};
    // The descriptor that holds the node's buffers, -1 when none does. As in the kernel, only it
    // may ask for buffers or stream, and nobody may change the format while it has them.
    int bufferOwner = -1;
};

struct Opener {
    std::shared_ptr<Device> device;
    std::vector<Buffer> buffers;
    std::deque<uint32_t> queued;
    std::deque<uint32_t> done;
    bool streaming = false;
};

struct Registry {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<Device>> devices;
    std::map<int, Opener> openers;
};

Registry& registry()
{
    static Registry* instance = new Registry; // never destroyed: callers may run at exit
    return *instance;
}

// Set once the first node is added. Until then every call goes straight on: the thread
// sanitizer's start-up makes some before it can take instrumented code, lock or guarded static.
bool anyNode = false;

[[gnu::no_sanitize_thread]] bool nodesInUse()
{
    return __atomic_load_n(&anyNode, __ATOMIC_ACQUIRE);
}

// What the interposed calls decide before the registry, whose code is instrumented: the thread
// sanitizer's report symbolizer opens and maps files through these very calls, and instrumented
// code run inside a report deadlocks on the sanitizer's own lock. Only a path under /dev/ can name
// a fake node, and only a descriptor marked here is one.
constexpr int kFakeDescriptorSlots = 65536;
bool fakeDescriptor[kFakeDescriptorSlots] = {};

[[gnu::no_sanitize_thread]] bool isFakeDescriptor(int fd)
{
    return fd >= 0 && fd < kFakeDescriptorSlots && __atomic_load_n(&fakeDescriptor[fd], __ATOMIC_ACQUIRE);
}

[[gnu::no_sanitize_thread]] void markFakeDescriptor(int fd, bool fake)
{
    __atomic_store_n(&fakeDescriptor[fd], fake, __ATOMIC_RELEASE);
}

[[gnu::no_sanitize_thread]] bool mayNameNode(const char* path)
{
    constexpr char prefix[] = "/dev/";
    for (size_t i = 0; i + 1 < sizeof prefix; ++i) {
        if (path[i] != prefix[i])
            return false;
    }
    return true;
}

// The next definition of a call, looked up once; without a guarded static, for the same reason.
template <typename Fn>
[[gnu::no_sanitize_thread]] Fn next(Fn& slot, const char* name)
{
    Fn fn = __atomic_load_n(&slot, __ATOMIC_ACQUIRE);
    if (!fn) {
        fn = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
        __atomic_store_n(&slot, fn, __ATOMIC_RELEASE);
    }
    return fn;
}

uint32_t packedBytesPerLine(const FakeNode& node)
{
    if (node.bytesPerLine)
        return node.bytesPerLine;
    return node.fourCc == V4L2_PIX_FMT_NV12 || node.fourCc == V4L2_PIX_FMT_MJPEG ? node.width : node.width * 2;
}

uint32_t imageBytes(const FakeNode& node)
{
    const uint32_t pitch = packedBytesPerLine(node);
    if (node.fourCc == V4L2_PIX_FMT_MJPEG)
        return node.width * node.height * 2;
    return node.fourCc == V4L2_PIX_FMT_NV12 ? pitch * node.height * 3 / 2 : pitch * node.height;
}

void fillFormat(const FakeNode& node, v4l2_pix_format& pix)
{
    pix = {};
    pix.pixelformat = node.fourCc;
    pix.width = node.width;
    pix.height = node.height;
    pix.bytesperline = node.fourCc == V4L2_PIX_FMT_MJPEG ? 0 : packedBytesPerLine(node);
    pix.sizeimage = imageBytes(node);
    pix.field = V4L2_FIELD_NONE;
    pix.colorspace = node.colourSpace;
    pix.quantization = node.quantization;
}

void wake(int fd)
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
}

void settle(int fd)
{
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(fd, &count, sizeof count);
}

int fail(int error)
{
    errno = error;
    return -1;
}

// The lock is held.
int serve(int fd, Opener& opener, unsigned long request, void* argument)
{
    Device& device = *opener.device;
    FakeNode& node = device.node;
    if (device.unplugged)
        return fail(ENODEV);
    switch (request) {
    case VIDIOC_QUERYCAP: {
        auto* capability = static_cast<v4l2_capability*>(argument);
        *capability = {};
        std::strncpy(reinterpret_cast<char*>(capability->card), node.card.c_str(), sizeof capability->card - 1);
        std::strncpy(reinterpret_cast<char*>(capability->driver), "fakecam", sizeof capability->driver - 1);
        capability->device_caps = node.captures ? V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING : V4L2_CAP_META_CAPTURE;
        capability->capabilities = capability->device_caps | V4L2_CAP_DEVICE_CAPS;
        return 0;
    }
    case VIDIOC_ENUM_FMT: {
        auto* description = static_cast<v4l2_fmtdesc*>(argument);
        std::vector<uint32_t> fourCcs;
        for (const FakeMode& mode : node.modes)
            if (std::find(fourCcs.begin(), fourCcs.end(), mode.fourCc) == fourCcs.end())
                fourCcs.push_back(mode.fourCc);
        if (description->index >= fourCcs.size())
            return fail(EINVAL);
        description->pixelformat = fourCcs[description->index];
        return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
        auto* size = static_cast<v4l2_frmsizeenum*>(argument);
        uint32_t index = 0;
        for (const FakeMode& mode : node.modes) {
            if (mode.fourCc != size->pixel_format)
                continue;
            if (index++ == size->index) {
                if (mode.sizeRange) {
                    size->type = V4L2_FRMSIZE_TYPE_STEPWISE;
                    size->stepwise = *mode.sizeRange;
                } else {
                    size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
                    size->discrete = {mode.width, mode.height};
                }
                return 0;
            }
        }
        return fail(EINVAL);
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto* interval = static_cast<v4l2_frmivalenum*>(argument);
        for (const FakeMode& mode : node.modes) {
            const bool sizeListed = mode.sizeRange ? interval->width >= mode.sizeRange->min_width
                                                         && interval->width <= mode.sizeRange->max_width
                                                         && interval->height >= mode.sizeRange->min_height
                                                         && interval->height <= mode.sizeRange->max_height
                                                   : mode.width == interval->width && mode.height == interval->height;
            if (mode.fourCc != interval->pixel_format || !sizeListed)
                continue;
            if (mode.intervalRange && interval->index == 0) {
                interval->type = V4L2_FRMIVAL_TYPE_STEPWISE;
                interval->stepwise = *mode.intervalRange;
                return 0;
            }
            if (!mode.intervalRange && interval->index < mode.timesPerFrame.size()) {
                interval->type = V4L2_FRMIVAL_TYPE_DISCRETE;
                interval->discrete = mode.timesPerFrame[interval->index];
                return 0;
            }
        }
        return fail(EINVAL);
    }
    case VIDIOC_G_FMT:
        fillFormat(node, static_cast<v4l2_format*>(argument)->fmt.pix);
        return 0;
    case VIDIOC_S_FMT: {
        auto* format = static_cast<v4l2_format*>(argument);
        if (device.bufferOwner >= 0)
            return fail(EBUSY);
        if (node.refusesFormats)
            return fail(EINVAL);
        const uint32_t wanted = format->fmt.pix.pixelformat;
        if (std::find(node.refusedFourCcs.begin(), node.refusedFourCcs.end(), wanted) == node.refusedFourCcs.end()) {
            node.fourCc = wanted;
            node.width = format->fmt.pix.width;
            node.height = format->fmt.pix.height;
            node.bytesPerLine = 0;
        }
        fillFormat(node, format->fmt.pix);
        return 0;
    }
    case VIDIOC_G_SELECTION: {
        auto* selection = static_cast<v4l2_selection*>(argument);
        if (node.visible.width == 0 || selection->target != V4L2_SEL_TGT_COMPOSE)
            return fail(EINVAL);
        selection->r = node.visible;
        return 0;
    }
    case VIDIOC_G_PARM:
        static_cast<v4l2_streamparm*>(argument)->parm.capture.timeperframe = device.interval;
        return 0;
    case VIDIOC_S_PARM:
        device.interval = static_cast<v4l2_streamparm*>(argument)->parm.capture.timeperframe;
        return 0;
    case VIDIOC_REQBUFS: {
        const auto* buffers = static_cast<v4l2_requestbuffers*>(argument);
        if (device.bufferOwner >= 0 && device.bufferOwner != fd)
            return fail(EBUSY);
        device.bufferOwner = buffers->count > 0 ? fd : -1;
        opener.buffers.assign(buffers->count, Buffer{});
        const uint32_t length = (imageBytes(node) + kBufferBytesAlign - 1) / kBufferBytesAlign * kBufferBytesAlign;
        for (Buffer& buffer : opener.buffers)
            buffer.length = length;
        opener.queued.clear();
        opener.done.clear();
        return 0;
    }
    case VIDIOC_QUERYBUF: {
        auto* buffer = static_cast<v4l2_buffer*>(argument);
        if (buffer->index >= opener.buffers.size())
            return fail(EINVAL);
        buffer->length = opener.buffers[buffer->index].length;
        buffer->m.offset = buffer->index * opener.buffers[buffer->index].length;
        return 0;
    }
    case VIDIOC_QBUF: {
        auto* buffer = static_cast<v4l2_buffer*>(argument);
        if (buffer->index >= opener.buffers.size() || opener.buffers[buffer->index].queued)
            return fail(EINVAL);
        opener.buffers[buffer->index].queued = true;
        opener.queued.push_back(buffer->index);
        return 0;
    }
    case VIDIOC_DQBUF: {
        auto* buffer = static_cast<v4l2_buffer*>(argument);
        if (opener.done.empty()) {
            settle(fd);
            return fail(EAGAIN);
        }
        const uint32_t index = opener.done.front();
        opener.done.pop_front();
        if (opener.done.empty())
            settle(fd);
        opener.buffers[index].queued = false;
        buffer->index = index;
        buffer->bytesused = opener.buffers[index].bytesUsed;
        buffer->flags = 0;
        return 0;
    }
    case VIDIOC_STREAMON:
        if (device.bufferOwner != fd)
            return fail(EBUSY);
        opener.streaming = true;
        return 0;
    case VIDIOC_STREAMOFF:
        opener.streaming = false;
        return 0;
    default:
        return fail(ENOTTY);
    }
}

int openFake(const char* path, int flags, mode_t mode, int (*system)(const char*, int, ...))
{
    if (path) {
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        const auto found = r.devices.find(path);
        if (found != r.devices.end()) {
            if (found->second->unplugged)
                return fail(ENOENT);
            if (found->second->busy)
                return fail(EBUSY);
            const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
            if (fd >= kFakeDescriptorSlots) {
                ::close(fd);
                return fail(EMFILE);
            }
            if (fd >= 0) {
                r.openers[fd].device = found->second;
                ++found->second->timesOpened;
                markFakeDescriptor(fd, true);
            }
            return fd;
        }
    }
    return system(path, flags, mode);
}

} // namespace

namespace fakeV4l2 {

void add(const std::string& path, const FakeNode& node)
{
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    auto device = std::make_shared<Device>();
    device->node = node;
    r.devices[path] = device;
    __atomic_store_n(&anyNode, true, __ATOMIC_RELEASE);
}

void remove(const std::string& path)
{
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    r.devices.erase(path);
}

namespace {

template <typename Fn>
void forEachOpener(Registry& r, const std::string& path, Fn fn)
{
    const auto found = r.devices.find(path);
    if (found == r.devices.end())
        return;
    for (auto& [fd, opener] : r.openers)
        if (opener.device == found->second)
            fn(fd, opener);
}

} // namespace

v4l2_pix_format currentFormat(const std::string& path)
{
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    v4l2_pix_format pix{};
    if (const auto found = r.devices.find(path); found != r.devices.end())
        fillFormat(found->second->node, pix);
    return pix;
}

v4l2_fract currentInterval(const std::string& path)
{
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    const auto found = r.devices.find(path);
    return found == r.devices.end() ? v4l2_fract{0, 0} : found->second->interval;
}

int openCount(const std::string& path)
{
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    int count = 0;
    forEachOpener(r, path, [&](int, Opener&) { ++count; });
    return count;
}

int timesOpened(const std::string& path)
{
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    const auto found = r.devices.find(path);
    return found == r.devices.end() ? 0 : found->second->timesOpened;
}

bool streaming(const std::string& path)
{
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    bool any = false;
    forEachOpener(r, path, [&](int, Opener& opener) { any = any || opener.streaming; });
    return any;
}

bool deliver(const std::string& path, const std::vector<uint8_t>& bytes)
{
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    bool delivered = false;
    forEachOpener(r, path, [&](int fd, Opener& opener) {
        if (!opener.streaming || opener.queued.empty())
            return;
        const uint32_t index = opener.queued.front();
        Buffer& buffer = opener.buffers[index];
        if (!buffer.memory)
            return;
        opener.queued.pop_front();
        buffer.bytesUsed = static_cast<uint32_t>(std::min<size_t>(bytes.size(), buffer.length));
        std::memcpy(buffer.memory, bytes.data(), buffer.bytesUsed);
        opener.done.push_back(index);
        wake(fd);
        delivered = true;
    });
    return delivered;
}

void unplug(const std::string& path)
{
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    const auto found = r.devices.find(path);
    if (found == r.devices.end())
        return;
    found->second->unplugged = true;
    forEachOpener(r, path, [](int fd, Opener&) { wake(fd); });
}

void setBusy(const std::string& path, bool busy)
{
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    const auto found = r.devices.find(path);
    if (found != r.devices.end())
        found->second->busy = busy;
}

} // namespace fakeV4l2
} // namespace korvo::test

namespace korvo::test {
namespace {

// The mode argument is there only when a file may be created.
[[gnu::no_sanitize_thread]] int openWith(int (*&slot)(const char*, int, ...), const char* name, const char* path,
                                         int flags, va_list arguments)
{
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(arguments, mode_t) : 0;
    const auto system = next(slot, name);
    return nodesInUse() && path && mayNameNode(path) ? openFake(path, flags, mode, system) : system(path, flags, mode);
}

int (*systemOpen)(const char*, int, ...) = nullptr;
int (*systemOpen64)(const char*, int, ...) = nullptr;
int (*systemClose)(int) = nullptr;
int (*systemIoctl)(int, unsigned long, ...) = nullptr;
void* (*systemMmap)(void*, size_t, int, int, int, off_t) = nullptr;

void* mapFake(void* address, size_t length, int protection, int flags, int fd, off_t offset)
{
    {
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        const auto found = r.openers.find(fd);
        if (found != r.openers.end()) {
            for (Buffer& buffer : found->second.buffers) {
                const auto index = static_cast<off_t>(&buffer - found->second.buffers.data());
                if (index * buffer.length != offset || length > buffer.length)
                    continue;
                void* memory = systemMmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
                if (memory != MAP_FAILED)
                    buffer.memory = static_cast<uint8_t*>(memory);
                return memory;
            }
            errno = EINVAL;
            return MAP_FAILED;
        }
    }
    return systemMmap(address, length, protection, flags, fd, offset);
}

int closeFake(int fd)
{
    {
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        const auto found = r.openers.find(fd);
        if (found != r.openers.end()) {
            if (found->second.device->bufferOwner == fd)
                found->second.device->bufferOwner = -1;
            r.openers.erase(found);
            markFakeDescriptor(fd, false); // before the number can be given out again
        }
    }
    return systemClose(fd);
}

int ioctlFake(int fd, unsigned long request, void* argument)
{
    {
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        const auto found = r.openers.find(fd);
        if (found != r.openers.end())
            return serve(fd, found->second, request, argument);
    }
    return systemIoctl(fd, request, argument);
}

} // namespace
} // namespace korvo::test

// The interposed calls. Everything that is not a fake node goes on to the next definition (a
// sanitizer's, umockdev's, then the C library's). The calls themselves are not instrumented: the
// thread sanitizer's start-up makes them before it is ready, and its reports make them too.
extern "C" {

[[gnu::no_sanitize_thread]] int open(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const int fd = korvo::test::openWith(korvo::test::systemOpen, "open", path, flags, arguments);
    va_end(arguments);
    return fd;
}

[[gnu::no_sanitize_thread]] int open64(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const int fd = korvo::test::openWith(korvo::test::systemOpen64, "open64", path, flags, arguments);
    va_end(arguments);
    return fd;
}

[[gnu::no_sanitize_thread]] int close(int fd)
{
    const auto system = korvo::test::next(korvo::test::systemClose, "close");
    return korvo::test::isFakeDescriptor(fd) ? korvo::test::closeFake(fd) : system(fd);
}

[[gnu::no_sanitize_thread]] int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    const auto system = korvo::test::next(korvo::test::systemIoctl, "ioctl");
    return korvo::test::isFakeDescriptor(fd) ? korvo::test::ioctlFake(fd, request, argument)
                                             : system(fd, request, argument);
}

[[gnu::no_sanitize_thread]] void* mmap(void* address, size_t length, int protection, int flags, int fd,
                                       off_t offset) noexcept
{
    const auto system = korvo::test::next(korvo::test::systemMmap, "mmap");
    return korvo::test::isFakeDescriptor(fd) ? korvo::test::mapFake(address, length, protection, flags, fd, offset)
                                             : system(address, length, protection, flags, fd, offset);
}

[[gnu::no_sanitize_thread]] void* mmap64(void* address, size_t length, int protection, int flags, int fd,
                                         off_t offset) noexcept
{
    return mmap(address, length, protection, flags, fd, offset);
}

} // extern "C"
