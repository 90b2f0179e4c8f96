#include "inputs/io/texture_pool.h"

#include <mutex>
#include <new>
#include <vector>

namespace korvo::io {
namespace {

struct TextureKey {
    int width = 0;
    int height = 0;
    PixelFormat format = PixelFormat::bgra;
    friend bool operator==(const TextureKey&, const TextureKey&) = default;
};

} // namespace

struct TexturePool::State {
    std::mutex lock;
    std::vector<std::shared_ptr<FrameTextures>> free;
    TextureKey key;
    size_t maxPooled = 0;
};

namespace {

// Returns its texture to the pool when the last copy of the token goes.
class PoolToken {
public:
    PoolToken(std::weak_ptr<TexturePool::State> pool, TextureKey key, std::shared_ptr<FrameTextures> texture)
        : pool_(std::move(pool))
        , key_(key)
        , texture_(std::move(texture))
    {
    }

    ~PoolToken()
    {
        const auto state = pool_.lock();
        if (!state)
            return;
        std::lock_guard guard(state->lock);
        if (key_ == state->key && state->free.size() < state->maxPooled)
            state->free.push_back(std::move(texture_));
        // Otherwise the texture is deleted as texture_ goes, after the pool's lock is released.
    }

    PoolToken(const PoolToken&) = delete;
    PoolToken& operator=(const PoolToken&) = delete;

private:
    std::weak_ptr<TexturePool::State> pool_;
    TextureKey key_;
    std::shared_ptr<FrameTextures> texture_;
};

} // namespace

TexturePool::TexturePool(Gpu* gpu, size_t maxPooled)
    : gpu_(gpu)
    , state_(std::make_shared<State>())
{
    state_->maxPooled = maxPooled;
    // Reserved once so that returning a texture never allocates.
    state_->free.reserve(maxPooled);
}

TexturePool::~TexturePool() = default;

bool TexturePool::acquire(int width, int height, PixelFormat format, std::shared_ptr<FrameTextures>& texture,
                          std::shared_ptr<const void>& token)
{
    texture.reset();
    const TextureKey key{width, height, format};
    std::vector<std::shared_ptr<FrameTextures>> stale;
    stale.reserve(state_->maxPooled);
    {
        std::lock_guard guard(state_->lock);
        if (key == state_->key) {
            if (!state_->free.empty()) {
                texture = std::move(state_->free.back());
                state_->free.pop_back();
            }
        } else {
            // Deleting a texture takes the Gpu's lock: do it after letting go of the pool's.
            for (auto& old : state_->free)
                stale.push_back(std::move(old));
            state_->free.clear();
            state_->key = key;
        }
    }
    stale.clear();
    if (!texture) {
        if (!gpu_)
            return false;
        texture = FrameTextures::create(*gpu_, width, height, format);
        if (!texture)
            return false;
    }
    try {
        token = std::make_shared<PoolToken>(state_, key, texture);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

size_t TexturePool::pooledTextures() const
{
    std::lock_guard guard(state_->lock);
    return state_->free.size();
}

} // namespace korvo::io
