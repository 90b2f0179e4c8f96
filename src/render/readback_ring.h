#pragma once
// Pictures leaving the graphics card: each output or tap owns a ring of pixel-pack buffers of one
// size and format. The render thread copies a finished target into a free buffer, learns from a
// fence sync object when the copy is done (polled, never waited for and never flushed), maps the
// buffer and hands the mapped picture on as a ReadbackHold. Consumers on other threads read the
// pixels in place and let go of their hold; the render thread then unmaps the buffer and reuses
// it. When every buffer is held or in flight, the producer skips the frame: the ring never waits.
//
// ReadbackFence and ReadbackRing belong to the render thread and run with the Gpu's lock held;
// their destructors take the lock themselves. Every hold must be released before its ring goes.
// ReadbackHold: any thread, one holder at a time.

#include "render/output_probe.h"

#include <epoxy/gl.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace korvo {

class Gpu;
class RenderTarget;

enum class ReadbackFormat : int {
    bgra = 0, // B G R A bytes per pixel; straight alpha when the picture has any
    uyvy = 1, // U Y0 V Y1 per pixel pair, (width + 1) / 2 pairs per row
    nv12 = 2, // height luma rows of width bytes, then height / 2 rows of interleaved Cb Cr
};

enum class ReadbackState : int { free = 0, copySubmitted = 1, mapped = 2, released = 3 };

struct ReadbackSlot {
    GLuint buffer = 0;
    size_t bytes = 0;
    std::atomic<ReadbackState> state{ReadbackState::free};
    std::atomic<int> refs{0};
    uint64_t fenceValue = 0;
    uint64_t sequence = 0;         // submission number within its ring, from 1
    const uint8_t* data = nullptr; // mapped pixels, rows top first; valid while held
    uint32_t rowPitch = 0;
    // The rest describe the picture; the producer sets them before submitting.
    int width = 0; // picture size (for nv12 the luma size)
    int height = 0;
    ReadbackFormat format = ReadbackFormat::bgra;
    bool hasAlpha = false;
    bool repeat = false;   // the frame repeats unchanged content
    int64_t frameTime = 0; // ticks the frame stands for
    ProbeSample sample;    // cleared when the slot is reused
    int64_t frameIndex = 0;
};

// One holder's claim on a mapped picture. Releasing twice, or after a move, does nothing, so
// a holder can never give up someone else's claim; destruction releases.
class ReadbackHold {
public:
    ReadbackHold() = default;
    ~ReadbackHold() { release(); }
    ReadbackHold(ReadbackHold&& other) noexcept;
    ReadbackHold& operator=(ReadbackHold&& other) noexcept;
    ReadbackHold(const ReadbackHold&) = delete;
    ReadbackHold& operator=(const ReadbackHold&) = delete;

    // A claim of its own for another consumer (an NDI and an OMT sender of one output): the
    // buffer returns to its ring when every claim is released. Empty when this hold is.
    ReadbackHold share() const;

    // The pixels must not be read after this.
    void release();

    const ReadbackSlot* slot() const { return slot_; }
    const ReadbackSlot* operator->() const { return slot_; }
    explicit operator bool() const { return slot_ != nullptr; }

private:
    friend class ReadbackRing;
    explicit ReadbackHold(ReadbackSlot* slot) : slot_(slot) {}

    ReadbackSlot* slot_ = nullptr;
};

// Numbers the copies in submission order and tells which have finished on the graphics card.
class ReadbackFence {
public:
    explicit ReadbackFence(Gpu& gpu) : gpu_(gpu) {}
    ~ReadbackFence();
    ReadbackFence(const ReadbackFence&) = delete;
    ReadbackFence& operator=(const ReadbackFence&) = delete;

    // Puts a fence after the commands issued so far; returns its value, counted from 1.
    uint64_t signal();
    // True when every fence up to this value has passed. Polls without flushing or waiting: the
    // caller flushes after submitting so that the copies start.
    bool isComplete(uint64_t value);

private:
    Gpu& gpu_;
    uint64_t last_ = 0;
    std::map<uint64_t, GLsync> pending_;
};

class ReadbackRing {
public:
    explicit ReadbackRing(Gpu& gpu) : gpu_(gpu) {}
    ~ReadbackRing();
    ReadbackRing(const ReadbackRing&) = delete;
    ReadbackRing& operator=(const ReadbackRing&) = delete;

    // Makes `count` buffers for pictures of this size and format, unless the ring already has
    // them. Buffers of an earlier size or format retire: held ones stay valid until released.
    // False, leaving the ring empty, when a buffer cannot be made.
    bool ensure(int width, int height, ReadbackFormat format, int count);

    // A buffer ready for the next copy; null when all are held or in flight (drop the frame).
    ReadbackSlot* freeSlot();

    // Starts copying the target into the slot. The target must be what the format reads: the
    // picture size in RGBA8 for bgra, (width + 1) / 2 x height in RGBA8 for uyvy, width x
    // height x 3 / 2 in R8 for nv12. False, leaving the slot free, when it is not.
    bool submit(ReadbackSlot& slot, const RenderTarget& source, ReadbackFence& fence);

    // Maps every finished copy, oldest submission first, and appends a hold for each.
    void collectCompleted(ReadbackFence& fence, std::vector<ReadbackHold>& out);

    // Unmaps the buffers every holder has released, making them free, and deletes released
    // buffers of an earlier size or format.
    void releaseUnmapped();

    bool hasCopyInFlight() const;
    bool hasBusySlot() const;
    // The smallest fence value of a copy in flight; the largest value when there is none.
    uint64_t oldestPendingFence() const;
    // Something to collect or unmap: a copy in flight (fences are polled) or a released buffer.
    bool needsService() const;

    int width() const { return width_; }
    int height() const { return height_; }
    ReadbackFormat format() const { return format_; }

private:
    void destroy(ReadbackSlot& slot);
    template <typename Visit>
    void forEachSlot(Visit&& visit) const;

    Gpu& gpu_;
    std::vector<std::unique_ptr<ReadbackSlot>> slots_;
    std::vector<std::unique_ptr<ReadbackSlot>> retired_;
    int width_ = 0;
    int height_ = 0;
    ReadbackFormat format_ = ReadbackFormat::bgra;
    uint64_t sequence_ = 0;
};

} // namespace korvo
