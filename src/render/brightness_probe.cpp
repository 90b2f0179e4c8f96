// How bright an input's picture is, for the audio/video sync test: frames in memory are measured
// at once on the asking thread; frames only on the graphics card are reduced to 32 x 18 pixels
// and read back by the render thread every frame while someone asks, through a ring of two
// buffers so that the read never waits for the graphics card.

#include "render/output_compositor.h"

#include "core/monotonic_clock.h"
#include "inputs/input.h"
#include "inputs/video_source.h"
#include "render/frame_brightness.h"
#include "render/input_texture_cache.h"
#include "render/pass_resources.h"
#include "render/readback_ring.h"
#include "render/render_target.h"

namespace korvo {
namespace {

constexpr int probeWidth = 32;
constexpr int probeHeight = 18;

// The mean luma of a mapped B G R A picture.
double meanLuma(const ReadbackSlot& slot)
{
    double sum = 0;
    for (int y = 0; y < slot.height; ++y) {
        const uint8_t* row = slot.data + static_cast<size_t>(y) * slot.rowPitch;
        for (int x = 0; x < slot.width; ++x)
            sum += lumaOf(row[4 * x + 2] / 255.0, row[4 * x + 1] / 255.0, row[4 * x] / 255.0);
    }
    return sum / (slot.width * slot.height);
}

} // namespace

std::optional<double> OutputCompositor::inputBrightness(Input& input)
{
    IVideoSource* source = input.videoSource();
    const std::shared_ptr<const VideoFrame> frame = source ? source->latestFrame() : nullptr;
    if (!frame)
        return std::nullopt;
    if (frame->planes[0].data || !frame->texture)
        return measureFrameBrightness(*frame);
    std::lock_guard lock(probeLock_);
    auto& probe = probes_[input.id];
    if (!probe)
        probe = std::make_unique<BrightnessProbe>();
    probe->lastRequest = MonotonicClock::now();
    return probe->lastValue;
}

bool OutputCompositor::hasBrightnessProbes() const
{
    std::lock_guard lock(probeLock_);
    return !probes_.empty();
}

void OutputCompositor::runBrightnessProbes()
{
    std::lock_guard lock(probeLock_);
    bool submitted = false;
    for (auto it = probes_.begin(); it != probes_.end();) {
        BrightnessProbe& probe = *it->second;
        // The frame's snapshot keeps the input while it is measured: a reference of the render
        // thread's own could be the input's last, and end it inside the GPU lock.
        const InputEntry* entry = snapshot_ ? snapshot_->findEntry(it->first) : nullptr;
        Input* input = entry ? entry->input.get() : nullptr;
        if (!input || now_ - probe.lastRequest > probeLifetime) {
            it = probes_.erase(it);
            continue;
        }
        if (!probe.ring) {
            probe.ring = std::make_unique<ReadbackRing>(*gpu_);
            if (!probe.ring->ensure(probeWidth, probeHeight, ReadbackFormat::bgra, 2))
                probe.ring.reset();
        }
        if (probe.ring) {
            measureProbe(input->videoSource(), probe);
            submitted = submitted || probe.ring->hasCopyInFlight();
        }
        ++it;
    }
    // Fences are polled, never flushed by the ring: the copies must start now.
    if (submitted)
        glFlush();
}

void OutputCompositor::measureProbe(IVideoSource* source, BrightnessProbe& probe)
{
    ReadbackRing& ring = *probe.ring;
    std::vector<ReadbackHold> finished;
    ring.collectCompleted(*probeFence_, finished);
    for (ReadbackHold& hold : finished) {
        probe.lastValue = meanLuma(*hold.slot());
        hold.release();
    }
    ring.releaseUnmapped();

    const InputTexture* shown = source ? cache_->get(source) : nullptr;
    ReadbackSlot* slot = shown ? ring.freeSlot() : nullptr;
    RenderTarget* reduced = slot ? pool_->acquire(probeWidth, probeHeight, GL_RGBA8) : nullptr;
    if (!reduced)
        return;
    clear({reduced->framebuffer(), probeWidth, probeHeight, 0, 0}, {0, 0, 0, 1});
    const Rect whole{0, 0, probeWidth, probeHeight};
    draw({reduced->framebuffer(), probeWidth, probeHeight, 0, 0}, pictureLayer(*shown, whole, whole));
    slot->width = probeWidth;
    slot->height = probeHeight;
    slot->format = ReadbackFormat::bgra;
    ring.submit(*slot, *reduced, *probeFence_);
}

} // namespace korvo
