#pragma once
// Taps carry one signal of the audio engine, block by block, from the render thread to one
// consumer on another thread.
//
// AudioTapReader is a single-writer single-reader ring of planar stereo float at 48 kHz addressed
// by absolute sample positions on the engine's time line. Threads: only the engine's render
// thread calls write; one consumer thread calls read, available and seek (its creator may seek
// before handing it on); writePosition may be read by anyone. No lock, no allocation after
// construction.

#include "core/uuid.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace korvo {

struct AudioTapSource {
    enum Kind : int32_t { programMix = 0, mainMix = 1, input = 2 };

    int32_t kind = programMix; // any other value carries silence
    Uuid inputId;              // for kind input: whose own audio (before any gain)
};

class AudioTapReader {
public:
    static constexpr int64_t kMinCapacity = 16384;
    // A minute: 23 MB of samples, an allocation that does not fail in practice.
    static constexpr int64_t kMaxCapacity = 60 * 48000;
    // Frames the reader keeps clear of the slots the writer is about to overwrite (85 ms).
    static constexpr int64_t kWriterHeadroom = 4096;

    // Holds requestedFrames, but at least kMinCapacity and at most kMaxCapacity frames.
    explicit AudioTapReader(int64_t requestedFrames);
    AudioTapReader(const AudioTapReader&) = delete;
    AudioTapReader& operator=(const AudioTapReader&) = delete;

    int64_t capacity() const { return capacity_; }

    // Render thread: stores frames p..p+n-1 and then publishes writePosition = p + n.
    void write(const float* left, const float* right, int frames, int64_t position);

    // Consumer: copies up to maxFrames frames in time-line order. A reader that was never
    // positioned starts at the newest frames; one that fell behind skips to the oldest readable
    // frame. start (if given) receives the absolute position of the first frame returned, or
    // max(read position, 0) when nothing is returned.
    int read(float* left, float* right, int maxFrames, int64_t* start);

    // Consumer: frames readable now (0 before the first write or while unpositioned).
    int64_t available() const;

    // Consumer: the next read begins at this absolute position (or at the oldest readable one).
    void seek(int64_t position);

    // One past the newest frame written; -1 before the first write.
    std::atomic<int64_t> writePosition{-1};

private:
    int64_t oldestReadable(int64_t writeEnd) const;
    void copyOut(int64_t from, int count, float* left, float* right) const;

    const int64_t capacity_;
    // Atomic samples: a consumer that lags by a whole ring may copy a slot while it is being
    // overwritten; read() discards such frames, and the atomics keep that overlap well-defined.
    std::unique_ptr<std::atomic<float>[]> left_;
    std::unique_ptr<std::atomic<float>[]> right_;
    // Written once by the writer before its first publication of writePosition, read by the
    // consumer only after it has seen that publication.
    std::atomic<int64_t> firstPosition_{-1};
    std::atomic<int64_t> readPosition_{-1};
    // Orders a read's copy against the writer's blocks (see read()).
    std::atomic<uint64_t> blockOrder_{0};
};

} // namespace korvo
