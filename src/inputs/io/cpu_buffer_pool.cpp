#include "inputs/io/cpu_buffer_pool.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

namespace korvo::io {
namespace {

constexpr std::align_val_t blockAlignment{64};

uint8_t* allocateBlock(size_t bytes)
{
    return static_cast<uint8_t*>(::operator new(std::max<size_t>(bytes, 1), blockAlignment, std::nothrow));
}

void freeBlock(uint8_t* block)
{
    ::operator delete(block, blockAlignment);
}

} // namespace

struct CpuBufferPool::State {
    std::mutex lock;
    std::vector<uint8_t*> free;
    size_t bufferSize = 0;
    size_t maxPooled = 0;

    ~State()
    {
        for (uint8_t* block : free)
            freeBlock(block);
    }
};

CpuBufferPool::CpuBufferPool(size_t maxPooled)
    : state_(std::make_shared<State>())
{
    state_->maxPooled = maxPooled;
    // Reserved once so that returning a block never allocates.
    state_->free.reserve(maxPooled);
}

CpuBufferPool::~CpuBufferPool() = default;

std::shared_ptr<uint8_t> CpuBufferPool::acquire(size_t bytes)
{
    uint8_t* block = nullptr;
    {
        std::lock_guard guard(state_->lock);
        if (bytes == state_->bufferSize) {
            if (!state_->free.empty()) {
                block = state_->free.back();
                state_->free.pop_back();
            }
        } else {
            for (uint8_t* stale : state_->free)
                freeBlock(stale);
            state_->free.clear();
            state_->bufferSize = bytes;
        }
    }
    if (!block)
        block = allocateBlock(bytes);
    if (!block)
        return {};

    const std::weak_ptr<State> pool = state_;
    auto release = [pool, bytes](uint8_t* returned) {
        if (const auto state = pool.lock()) {
            std::lock_guard guard(state->lock);
            if (bytes == state->bufferSize && state->free.size() < state->maxPooled) {
                state->free.push_back(returned);
                return;
            }
        }
        freeBlock(returned);
    };
    try {
        return std::shared_ptr<uint8_t>(block, release);
    } catch (const std::bad_alloc&) {
        // The shared pointer frees the block through release when it cannot be made.
        return {};
    }
}

size_t CpuBufferPool::pooledBuffers() const
{
    std::lock_guard guard(state_->lock);
    return state_->free.size();
}

} // namespace korvo::io
