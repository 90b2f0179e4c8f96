#pragma once
// Recycles the frame textures of one size and pixel format that a decoder fills many times a
// second. The caller keeps the token with whatever uses the texture (a VideoFrame's owner); when
// its last copy goes, the texture returns to the pool, or is deleted when the pool has gone, has
// changed its key or is full. Any thread; the pool is destroyed by its owner, textures may
// outlive it but not the Gpu.

#include "inputs/frame_textures.h"

#include <cstddef>
#include <memory>

namespace korvo {
class Gpu;
}

namespace korvo::io {

class TexturePool {
public:
    TexturePool(Gpu* gpu, size_t maxPooled);
    ~TexturePool();
    TexturePool(const TexturePool&) = delete;
    TexturePool& operator=(const TexturePool&) = delete;

    // Fills texture with textures of that size and format (a reused one when the pool holds
    // one) and token with the owner that returns it. Asking for another size or format empties
    // the pool. False when no texture can be made.
    bool acquire(int width, int height, PixelFormat format, std::shared_ptr<FrameTextures>& texture,
                 std::shared_ptr<const void>& token);

    // How many free textures wait for reuse.
    size_t pooledTextures() const;

    struct State;

private:
    Gpu* gpu_;
    std::shared_ptr<State> state_;
};

} // namespace korvo::io
