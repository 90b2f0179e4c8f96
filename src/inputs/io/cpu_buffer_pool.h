#pragma once
// Recycles the 64-byte-aligned memory blocks of one size that a source fills with a new picture
// many times a second. A block goes back to the pool when its last holder (usually the last
// VideoFrame that uses it) lets go, or is freed when the pool has gone, has changed size or is
// full. Any thread; the pool is destroyed by its owner, and blocks may outlive it.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace korvo::io {

class CpuBufferPool {
public:
    explicit CpuBufferPool(size_t maxPooled);
    ~CpuBufferPool();
    CpuBufferPool(const CpuBufferPool&) = delete;
    CpuBufferPool& operator=(const CpuBufferPool&) = delete;

    // A block of at least one byte; asking for another size than before empties the pool.
    // Empty when memory is exhausted.
    std::shared_ptr<uint8_t> acquire(size_t bytes);

    // How many free blocks wait for reuse.
    size_t pooledBuffers() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace korvo::io
