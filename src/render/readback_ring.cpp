#include "render/readback_ring.h"

#include "core/gpu.h"
#include "core/monotonic_clock.h"
#include "render/gl_errors.h"
#include "render/render_target.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <utility>

namespace korvo {
namespace {

// How glReadPixels reads a target of the format into a buffer.
struct ReadLayout {
    int width = 0;
    int height = 0;
    GLenum targetFormat = GL_RGBA8;
    GLenum pixelFormat = GL_BGRA;
    int bytesPerTexel = 4;
};

ReadLayout readLayout(int width, int height, ReadbackFormat format)
{
    switch (format) {
    case ReadbackFormat::uyvy: return {(width + 1) / 2, height, GL_RGBA8, GL_RGBA, 4};
    case ReadbackFormat::nv12: return {width, height * 3 / 2, GL_R8, GL_RED, 1};
    case ReadbackFormat::bgra: break;
    }
    return {width, height, GL_RGBA8, GL_BGRA, 4};
}

} // namespace

ReadbackHold::ReadbackHold(ReadbackHold&& other) noexcept
    : slot_(std::exchange(other.slot_, nullptr))
{
}

ReadbackHold& ReadbackHold::operator=(ReadbackHold&& other) noexcept
{
    if (this != &other) {
        release();
        slot_ = std::exchange(other.slot_, nullptr);
    }
    return *this;
}

ReadbackHold ReadbackHold::share() const
{
    if (!slot_)
        return {};
    slot_->refs.fetch_add(1, std::memory_order_relaxed);
    return ReadbackHold(slot_);
}

void ReadbackHold::release()
{
    ReadbackSlot* slot = std::exchange(slot_, nullptr);
    if (slot && slot->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        slot->state.store(ReadbackState::released, std::memory_order_release);
}

ReadbackFence::~ReadbackFence()
{
    std::lock_guard lock(gpu_.contextLock);
    for (const auto& entry : pending_)
        glDeleteSync(entry.second);
}

uint64_t ReadbackFence::signal()
{
    pending_.emplace(++last_, glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0));
    return last_;
}

bool ReadbackFence::isComplete(uint64_t value)
{
    while (!pending_.empty() && pending_.begin()->first <= value) {
        GLint status = GL_UNSIGNALED;
        glGetSynciv(pending_.begin()->second, GL_SYNC_STATUS, 1, nullptr, &status);
        if (status != GL_SIGNALED)
            return false;
        glDeleteSync(pending_.begin()->second);
        pending_.erase(pending_.begin());
    }
    return true;
}

ReadbackRing::~ReadbackRing()
{
    std::lock_guard lock(gpu_.contextLock);
    for (auto& slot : slots_)
        destroy(*slot);
    for (auto& slot : retired_)
        destroy(*slot);
}

void ReadbackRing::destroy(ReadbackSlot& slot)
{
    if (slot.data) {
        glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.buffer);
        glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        slot.data = nullptr;
    }
    glDeleteBuffers(1, &slot.buffer);
    slot.buffer = 0;
}

template <typename Visit>
void ReadbackRing::forEachSlot(Visit&& visit) const
{
    for (const auto& slot : slots_)
        visit(*slot);
    for (const auto& slot : retired_)
        visit(*slot);
}

bool ReadbackRing::ensure(int width, int height, ReadbackFormat format, int count)
{
    if (!slots_.empty() && width == width_ && height == height_ && format == format_)
        return true;
    for (auto& slot : slots_)
        retired_.push_back(std::move(slot));
    slots_.clear();
    const ReadLayout layout = readLayout(width, height, format);
    if (layout.width < 1 || layout.height < 1 || count < 1)
        return false;

    clearGlErrors();
    std::vector<std::unique_ptr<ReadbackSlot>> made;
    for (int i = 0; i < count; ++i) {
        auto slot = std::make_unique<ReadbackSlot>();
        slot->bytes = static_cast<size_t>(layout.width) * static_cast<size_t>(layout.height) *
                      static_cast<size_t>(layout.bytesPerTexel);
        glGenBuffers(1, &slot->buffer);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, slot->buffer);
        glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(slot->bytes), nullptr, GL_STREAM_READ);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        made.push_back(std::move(slot));
        if (glGetError() != GL_NO_ERROR) {
            for (auto& failed : made)
                destroy(*failed);
            return false;
        }
    }
    slots_ = std::move(made);
    width_ = width;
    height_ = height;
    format_ = format;
    return true;
}

ReadbackSlot* ReadbackRing::freeSlot()
{
    for (const auto& slot : slots_) {
        if (slot->state.load(std::memory_order_acquire) == ReadbackState::free)
            return slot.get();
    }
    return nullptr;
}

bool ReadbackRing::submit(ReadbackSlot& slot, const RenderTarget& source, ReadbackFence& fence)
{
    const ReadLayout layout = readLayout(width_, height_, format_);
    if (source.width() != layout.width || source.height() != layout.height ||
        source.internalFormat() != layout.targetFormat)
        return false;
    GLint packAlignment = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, source.framebuffer());
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.buffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glReadPixels(0, 0, layout.width, layout.height, layout.pixelFormat, GL_UNSIGNED_BYTE, nullptr);
    glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);

    slot.rowPitch = static_cast<uint32_t>(layout.width * layout.bytesPerTexel);
    slot.fenceValue = fence.signal();
    slot.sequence = ++sequence_;
    slot.state.store(ReadbackState::copySubmitted, std::memory_order_relaxed);
    return true;
}

void ReadbackRing::collectCompleted(ReadbackFence& fence, std::vector<ReadbackHold>& out)
{
    std::vector<ReadbackSlot*> done;
    forEachSlot([&](ReadbackSlot& slot) {
        if (slot.state.load(std::memory_order_relaxed) == ReadbackState::copySubmitted &&
            fence.isComplete(slot.fenceValue))
            done.push_back(&slot);
    });
    std::sort(done.begin(), done.end(), [](const auto* a, const auto* b) { return a->sequence < b->sequence; });
    const int64_t now = MonotonicClock::ticks();
    for (ReadbackSlot* slot : done) {
        if (slot->sample.gpu == 0)
            slot->sample.gpu = now;
        glBindBuffer(GL_PIXEL_PACK_BUFFER, slot->buffer);
        const void* mapped =
            glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(slot->bytes), GL_MAP_READ_BIT);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        if (!mapped)
            continue; // tried again at the next collection
        slot->data = static_cast<const uint8_t*>(mapped);
        slot->sample.mapped = MonotonicClock::ticks();
        slot->refs.store(1, std::memory_order_relaxed);
        slot->state.store(ReadbackState::mapped, std::memory_order_release);
        out.push_back(ReadbackHold(slot));
    }
}

void ReadbackRing::releaseUnmapped()
{
    forEachSlot([&](ReadbackSlot& slot) {
        if (slot.state.load(std::memory_order_acquire) != ReadbackState::released)
            return;
        glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.buffer);
        glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        slot.data = nullptr;
        slot.sample = {};
        slot.repeat = false;
        slot.state.store(ReadbackState::free, std::memory_order_relaxed);
    });
    std::erase_if(retired_, [&](auto& slot) {
        if (slot->state.load(std::memory_order_relaxed) != ReadbackState::free)
            return false;
        destroy(*slot);
        return true;
    });
}

bool ReadbackRing::hasCopyInFlight() const
{
    bool inFlight = false;
    forEachSlot([&](const ReadbackSlot& slot) {
        inFlight = inFlight || slot.state.load(std::memory_order_relaxed) == ReadbackState::copySubmitted;
    });
    return inFlight;
}

bool ReadbackRing::hasBusySlot() const
{
    return !retired_.empty() || std::any_of(slots_.begin(), slots_.end(), [](const auto& slot) {
               return slot->state.load(std::memory_order_relaxed) != ReadbackState::free;
           });
}

uint64_t ReadbackRing::oldestPendingFence() const
{
    uint64_t oldest = std::numeric_limits<uint64_t>::max();
    forEachSlot([&](const ReadbackSlot& slot) {
        if (slot.state.load(std::memory_order_relaxed) == ReadbackState::copySubmitted)
            oldest = std::min(oldest, slot.fenceValue);
    });
    return oldest;
}

bool ReadbackRing::needsService() const
{
    bool needed = false;
    forEachSlot([&](const ReadbackSlot& slot) {
        const ReadbackState state = slot.state.load(std::memory_order_relaxed);
        needed = needed || state == ReadbackState::copySubmitted || state == ReadbackState::released;
    });
    return needed;
}

} // namespace korvo
