#pragma once
// The engine clock: the absolute 48 kHz sample position of the block being mixed and the
// MonotonicClock tick at which it was mixed, published by the render thread under a sequence lock
// so that any thread reads a consistent pair without locking.

#include <atomic>
#include <cstdint>

namespace korvo {

struct EngineClock {
    int64_t samplePosition = 0; // 48 kHz frames since the engine was created
    int64_t ticks = 0;          // MonotonicClock ticks (ns) when that block was mixed
};

// One writer (the render thread); any number of readers.
class RenderClock {
public:
    // Every access is sequentially consistent: a handful of them per block costs nothing, and
    // the one total order keeps a reader from mixing the fields of two blocks without fences.
    void publish(int64_t samplePosition, int64_t ticks)
    {
        sequence_.fetch_add(1);
        samplePosition_.store(samplePosition);
        ticks_.store(ticks);
        sequence_.fetch_add(1);
    }

    EngineClock read() const
    {
        for (;;) {
            const uint64_t before = sequence_.load();
            if (before & 1)
                continue;
            const EngineClock clock{samplePosition_.load(), ticks_.load()};
            if (sequence_.load() == before)
                return clock;
        }
    }

private:
    std::atomic<uint64_t> sequence_{0}; // odd while a pair is being written
    std::atomic<int64_t> samplePosition_{0};
    std::atomic<int64_t> ticks_{0};
};

} // namespace korvo
