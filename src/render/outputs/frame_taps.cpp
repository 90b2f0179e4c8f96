// The frame taps of OutputManager: each has a ring of six read-back buffers that the render
// thread renders into once per due tick, and a thread of its own that hands the finished
// pictures to the subscriber. An input's own frame that can be used as it is goes to the
// subscriber at once, on the render thread, without rendering.

#include "core/gpu.h"
#include "inputs/input.h"
#include "inputs/still_image_input.h"
#include "inputs/video_source.h"
#include "render/output_compositor.h"
#include "render/output_geometry.h"
#include "render/outputs/output_manager_impl.h"
#include "platform/thread_name.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace korvo {
namespace {

constexpr int kTapRingSlots = 6;
// The most pixels a tap of an input reads, whatever size the input states (it comes from the
// network): DCI 4K's, so that UHD and DCI 4K pictures keep every pixel either way up.
constexpr double kLargestInputTapPixels = 4096.0 * 2160.0;

// The tap whose thread this is; null on every other thread.
thread_local const Tap* ownTapOfThisThread = nullptr;

// A frame the subscriber can take as it is: a plain picture in memory or on the graphics card.
bool passesThrough(const VideoFrame& frame)
{
    if (frame.width <= 0 || frame.height <= 0 || frame.rotation != 0 || frame.hasAlpha)
        return false;
    if (frame.texture)
        return true;
    return frame.planes[0].data &&
           (frame.format == PixelFormat::bgra || (frame.format == PixelFormat::nv12 && frame.chromaPlane().data) ||
            (frame.format == PixelFormat::i420 && frame.planes[1].data && frame.planes[2].data));
}

// The largest picture a tap reads: its numbered output's frame; the show's canvas for Program;
// for an input, the picture it delivers (the size asked while it states none), which an ISO
// records at its own size whatever the canvas, at most kLargestInputTapPixels.
FrameSize readSize(const OutputManager::TapRequest& request, const MixerSnapshot& snapshot)
{
    if (request.kind == TapKind::output)
        return outputFrameSize(snapshot, request.output);
    int width = 1920;
    int height = 1080;
    if (request.kind != TapKind::input) {
        canvasSize(snapshot.canvasMode, width, height);
        return {static_cast<double>(width), static_cast<double>(height)};
    }
    width = height = 0;
    if (const InputEntry* entry = snapshot.findEntry(request.input); entry && entry->input)
        entry->input->videoSize(width, height);
    if (width <= 0 || height <= 0) {
        width = request.width;
        height = request.height;
    }
    const double pixels = static_cast<double>(width) * static_cast<double>(height);
    const double scale = pixels > kLargestInputTapPixels ? std::sqrt(kLargestInputTapPixels / pixels) : 1.0;
    return {width * scale, height * scale};
}

// The size a tap renders at: what it asked for, made even, and brought (keeping its shape)
// within the picture it reads and what the graphics card can hold, before anything is made for
// it. An input's announced size comes from the network; NV12's read-back target is half as tall
// again.
std::pair<int, int> tapFrameSize(const OutputManager::TapRequest& request, const MixerSnapshot& snapshot,
                                 int maxTextureSide)
{
    int width = evenFrameSide(request.width);
    int height = evenFrameSide(request.height);
    const FrameSize read = readSize(request, snapshot);
    int maxWidth = evenFrameSide(read.width);
    int maxHeight = evenFrameSide(read.height);
    if (maxTextureSide > 0) {
        maxWidth = std::min(maxWidth, maxTextureSide);
        maxHeight = std::min(maxHeight, request.nv12 ? maxTextureSide * 2 / 3 : maxTextureSide);
    }
    if (width > maxWidth || height > maxHeight) {
        const double scale = std::min(static_cast<double>(maxWidth) / width, static_cast<double>(maxHeight) / height);
        width = evenFrameSide(static_cast<int>(width * scale));
        height = evenFrameSide(static_cast<int>(height * scale));
    }
    return {width, height};
}

OutputContent tapContent(const OutputManager::TapRequest& request, const MixerSnapshot& snapshot)
{
    switch (request.kind) {
    case TapKind::output: return resolveOutputBusContent(snapshot, request.output);
    case TapKind::input: return opaqueInputContent(request.input);
    default: return programContent(snapshot);
    }
}

} // namespace

uint64_t OutputManager::addTap(TapRequest request)
{
    Impl& d = *impl_;
    auto tap = std::make_shared<Tap>(*d.gpu);
    tap->request = std::move(request);
    uint64_t id = 0;
    {
        std::lock_guard lock(d.tapMutex);
        id = d.nextTapId++;
        tap->id = id;
        tap->thread = std::thread([&d, raw = tap.get()] { d.tapThread(*raw); });
        d.taps.push_back(std::move(tap));
    }
    d.wake.set();
    return id;
}

void OutputManager::removeTap(uint64_t id)
{
    Impl& d = *impl_;
    std::shared_ptr<Tap> tap;
    {
        std::lock_guard lock(d.tapMutex);
        const auto found = std::find_if(d.taps.begin(), d.taps.end(), [&](const auto& t) { return t->id == id; });
        if (found == d.taps.end())
            return;
        tap = *found;
    }
    Impl::stopTap(*tap);
    // Waits for a frame being passed through on the render thread; later ones see stopping.
    { std::lock_guard gate(tap->callbackGate); }
    Impl::joinTapThread(*tap);
    tap->removed = true;
    d.wake.set();
}

void OutputManager::Impl::stopTap(Tap& tap)
{
    std::deque<ReadbackHold> queued;
    {
        std::lock_guard lock(tap.mutex);
        tap.stopping = true;
        queued.swap(tap.queue);
    }
    tap.wake.notify_all();
}

void OutputManager::Impl::joinTapThread(Tap& tap)
{
    // A tap removed from its own callback cannot join itself: the render thread or stop joins it
    // once it has ended. Nor may it wait for joinMutex, which another remover may hold while it
    // joins this very thread.
    if (ownTapOfThisThread == &tap)
        return;
    std::lock_guard lock(tap.joinMutex);
    if (tap.thread.joinable())
        tap.thread.join();
}

void OutputManager::Impl::stopAllTaps()
{
    std::vector<std::shared_ptr<Tap>> stopped;
    {
        std::lock_guard lock(tapMutex);
        stopped.swap(taps);
    }
    for (const auto& tap : stopped) {
        stopTap(*tap);
        joinTapThread(*tap);
    }
}

void OutputManager::Impl::dropRemovedTaps()
{
    std::vector<std::shared_ptr<Tap>> dropped;
    {
        std::lock_guard lock(tapMutex);
        std::erase_if(taps, [&](const std::shared_ptr<Tap>& tap) {
            if (!tap->removed || !tap->threadDone || tap->ring.hasBusySlot())
                return false;
            dropped.push_back(tap);
            return true;
        });
    }
    for (const auto& tap : dropped)
        joinTapThread(*tap);
}

void OutputManager::Impl::tapThread(Tap& tap)
{
    setCurrentThreadName("Korvo frame tap");
    ownTapOfThisThread = &tap;
    for (;;) {
        ReadbackHold picture;
        {
            std::unique_lock lock(tap.mutex);
            tap.wake.wait(lock, [&] { return tap.stopping || !tap.queue.empty(); });
            if (tap.stopping)
                break;
            picture = std::move(tap.queue.front());
            tap.queue.pop_front();
        }
        const ReadbackSlot& slot = *picture.slot();
        TapFrame frame;
        frame.data = slot.data;
        frame.stride = static_cast<int>(slot.rowPitch);
        frame.width = slot.width;
        frame.height = slot.height;
        frame.nv12 = slot.format == ReadbackFormat::nv12;
        frame.frameTime = slot.frameTime;
        frame.arrival = slot.sample.arrival;
        frame.index = slot.frameIndex;
        if (tap.request.callback)
            tap.request.callback(frame);
    }
    {
        std::lock_guard lock(tap.mutex);
        tap.queue.clear();
    }
    tap.threadDone = true;
    wake.set();
}

void OutputManager::Impl::handOver(Tap& tap, ReadbackHold picture)
{
    {
        std::lock_guard lock(tap.mutex);
        if (tap.stopping)
            return; // the hold is released on the way out
        tap.queue.push_back(std::move(picture));
    }
    tap.wake.notify_one();
}

bool OutputManager::Impl::passThrough(Tap& tap, const MixerSnapshot& snap, int64_t tickTime, int64_t frameIndex)
{
    const auto& request = tap.request;
    if (request.kind != TapKind::input || !request.input || snap.hasCrop(*request.input))
        return false;
    const InputEntry* entry = snap.findEntry(request.input);
    // A colour card's frame is a few pixels of its colour: the tap gets the card drawn at its size.
    const auto* still = entry ? dynamic_cast<const StillImageInput*>(entry->input.get()) : nullptr;
    if (still && still->colour())
        return false;
    IVideoSource* source = entry && entry->input ? entry->input->videoSource() : nullptr;
    const std::shared_ptr<const VideoFrame> own = source ? source->latestFrame() : nullptr;
    if (!own || !passesThrough(*own))
        return false;
    std::lock_guard gate(tap.callbackGate);
    if (tap.stopping || !request.callback)
        return true;
    TapFrame frame;
    frame.width = own->width;
    frame.height = own->height;
    frame.frameTime = tickTime;
    frame.arrival = own->timestamp;
    frame.index = frameIndex;
    frame.frame = own;
    request.callback(frame);
    return true;
}

void OutputManager::Impl::renderTap(Tap& tap, const MixerSnapshot& snap, int64_t tickTime, int64_t frameIndex)
{
    if (tap.stopping)
        return;
    const ReadbackFormat format = tap.request.nv12 ? ReadbackFormat::nv12 : ReadbackFormat::bgra;
    const auto [width, height] = tapFrameSize(tap.request, snap, maxTextureSide);
    if (!prepareReadback(tap.ring, tap.target, width, height, format, kTapRingSlots))
        return;
    ReadbackSlot* readback = tap.ring.freeSlot();
    if (!readback)
        return;
    const RenderedContent rendered = compositor->renderContent(tapContent(tap.request, snap), width, height, 0.0);
    if (!rendered.renderTarget)
        return;
    const RenderTarget& read = convertForReadback(*compositor, rendered, tap.target, *readback, format, tickTime);
    readback->sample.arrival = rendered.newestTimestamp;
    readback->frameIndex = frameIndex;
    tap.ring.submit(*readback, read, *fence);
}

} // namespace korvo
