// The numbered outputs' network senders on the render thread: switched as the snapshot says
// (the sender thread makes and drops them), their pictures composed into the read-back ring and
// handed on when the copy is done.

#include "core/monotonic_clock.h"
#include "render/output_compositor.h"
#include "render/output_geometry.h"
#include "render/outputs/output_manager_impl.h"

namespace korvo {
namespace {

constexpr int kSenderRingSlots = 4;

} // namespace

OutputProbe* dropProbe(OutputSlot& slot, const std::array<std::shared_ptr<IOutputSender>, 2>& senders)
{
    if (senders[senderIndex(SenderKind::ndi)])
        return &slot.probes[senderIndex(SenderKind::ndi)];
    if (senders[senderIndex(SenderKind::omt)])
        return &slot.probes[senderIndex(SenderKind::omt)];
    return nullptr;
}

void OutputManager::Impl::syncSenders(const MixerSnapshot& snap)
{
    SenderWishes wishes{};
    for (size_t i = 0; i < slots.size(); ++i) {
        for (SenderKind kind : {SenderKind::ndi, SenderKind::omt}) {
            const auto& switches = kind == SenderKind::ndi ? snap.outputNdiEnabled : snap.outputOmtEnabled;
            const auto on = switches.find(slots[i]->number);
            wishes[i][senderIndex(kind)] = on != switches.end() && on->second;
        }
    }
    wishSenders(wishes);
    for (const auto& slotPointer : slots) {
        OutputSlot& slot = *slotPointer;
        std::array<std::shared_ptr<IOutputSender>, 2> senders;
        {
            std::lock_guard lock(sendersMutex);
            senders = slot.senders;
        }
        if (const auto& ndi = senders[senderIndex(SenderKind::ndi)])
            ndi->wantCompressed(snap.ndiUseHX);
        if (!senders[0] && !senders[1])
            slot.stamp.valid = false;
    }
}

void OutputManager::Impl::deliverSenderFrame(OutputSlot& slot, ReadbackHold picture)
{
    std::array<std::shared_ptr<IOutputSender>, 2> senders;
    {
        std::lock_guard lock(sendersMutex);
        senders = slot.senders;
    }
    for (size_t kind = 0; kind < senders.size(); ++kind) {
        if (!senders[kind])
            continue;
        OutputProbe& probe = slot.probes[kind];
        if (senders[kind]->sendVideo(picture.share(), pacer.rateNum(), pacer.rateDen()))
            probe.countFrame();
        else
            probe.countDrop();
    }
}

void OutputManager::Impl::renderSenderOutput(OutputSlot& slot, const MixerSnapshot& snap, int64_t now, bool repeat,
                                             int64_t frameTime)
{
    const OutputContent content = resolveOutputBusContent(snap, slot.number);
    const FrameSize size = outputFrameSize(snap, slot.number);
    const int width = evenFrameSide(size.width);
    const int height = evenFrameSide(size.height);
    std::array<std::shared_ptr<IOutputSender>, 2> senders;
    {
        std::lock_guard lock(sendersMutex);
        senders = slot.senders;
    }
    const auto& ndi = senders[senderIndex(SenderKind::ndi)];
    ReadbackFormat format = ReadbackFormat::uyvy;
    if (ndi && ndi->wantsNv12())
        format = ReadbackFormat::nv12;
    else if (content.kind == ContentKind::dskOverlay || content.kind == ContentKind::input)
        format = ReadbackFormat::bgra;
    if (!prepareReadback(slot.ring, slot.target, width, height, format, kSenderRingSlots))
        return;
    ReadbackSlot* readback = slot.ring.freeSlot();
    if (!readback) {
        if (OutputProbe* probe = dropProbe(slot, senders))
            probe->countDrop();
        return;
    }
    const RenderedContent rendered = compositor->renderContent(content, width, height, 0.0);
    if (!rendered.renderTarget)
        return;
    const RenderTarget& read = convertForReadback(*compositor, rendered, slot.target, *readback, format, frameTime);
    readback->repeat = repeat;
    if (!repeat && rendered.newestTimestamp > slot.newestSampled) {
        readback->sample.arrival = rendered.newestTimestamp;
        readback->sample.upload = rendered.renderTicks;
        slot.newestSampled = rendered.newestTimestamp;
    }
    if (!slot.ring.submit(*readback, read, *fence))
        return;
    glFlush();
    if (readback->sample.arrival != 0)
        readback->sample.submit = MonotonicClock::ticks();
    slot.lastFormat = format;
    slot.stamp.record(snap, content, width, height, rendered);
    slot.lastRender = now;
    if (!repeat)
        slot.lastFresh = now;
}

bool prepareReadback(ReadbackRing& ring, RenderTarget& target, int width, int height, ReadbackFormat format,
                     int count)
{
    int targetWidth = width;
    int targetHeight = height;
    GLenum targetFormat = GL_RGBA8;
    if (format == ReadbackFormat::nv12) {
        targetHeight = height * 3 / 2;
        targetFormat = GL_R8;
    } else if (format == ReadbackFormat::uyvy) {
        targetWidth = (width + 1) / 2;
    }
    if (!ring.ensure(width, height, format, count))
        return false;
    return (target.width() == targetWidth && target.height() == targetHeight &&
            target.internalFormat() == targetFormat) ||
           createRenderTarget(targetWidth, targetHeight, targetFormat, target);
}

const RenderTarget& convertForReadback(OutputCompositor& compositor, const RenderedContent& rendered,
                                       RenderTarget& target, ReadbackSlot& slot, ReadbackFormat format,
                                       int64_t frameTime)
{
    const RenderTarget& picture = *rendered.renderTarget;
    const RenderTarget* read = &target;
    switch (format) {
    case ReadbackFormat::nv12: compositor.encodeNv12(picture, target); break;
    case ReadbackFormat::bgra:
        // Straight and premultiplied colour are the same where every pixel is opaque.
        if (rendered.opaque)
            read = &picture;
        else
            compositor.unpremultiply(picture, target);
        break;
    case ReadbackFormat::uyvy: compositor.encodeUyvy(picture, target); break;
    }
    slot.width = picture.width();
    slot.height = picture.height();
    slot.format = format;
    slot.hasAlpha = !rendered.opaque;
    slot.repeat = false;
    slot.frameTime = frameTime;
    slot.sample = {};
    return *read;
}

} // namespace korvo
