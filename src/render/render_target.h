#pragma once
// A texture that passes draw into (through its framebuffer) and later passes sample, and the
// pool that reuses them from frame to frame. Rows are stored top first, like every texture here.
//
// A RenderTarget may be destroyed on any thread: it takes the Gpu's lock to delete its objects,
// and must go before the Gpu does. Creating one, drawing into it and the pool's calls need the
// Gpu's lock held by the caller; the pool belongs to the render thread.

#include <epoxy/gl.h>

#include <memory>
#include <vector>

namespace korvo {

class Gpu;

class RenderTarget {
public:
    explicit RenderTarget(Gpu& gpu) : gpu_(gpu) {}
    ~RenderTarget();
    RenderTarget(const RenderTarget&) = delete;
    RenderTarget& operator=(const RenderTarget&) = delete;

    GLuint texture() const { return texture_; }
    GLuint framebuffer() const { return framebuffer_; }
    int width() const { return width_; }
    int height() const { return height_; }
    GLenum internalFormat() const { return internalFormat_; } // 0 while empty

    // Pool bookkeeping: acquired in the current frame, frames since it was last acquired.
    bool inUse = false;
    int idleFrames = 0;

private:
    friend bool createRenderTarget(int width, int height, GLenum internalFormat, RenderTarget& target);

// Makes the target a framebuffer around someone else's texture of that size and 8-bit RGBA
// format, which the target never deletes. False, leaving the target empty, when GL refuses.
bool wrapTexture(GLuint texture, int width, int height, GLenum internalFormat, RenderTarget& target);
    friend bool wrapTexture(GLuint texture, int width, int height, GLenum internalFormat, RenderTarget& target);
    friend bool attachFramebuffer(RenderTarget& target, int width, int height, GLenum internalFormat);
    void release();

    Gpu& gpu_;
    GLuint texture_ = 0;
    GLuint framebuffer_ = 0;
    int width_ = 0;
    int height_ = 0;
    GLenum internalFormat_ = 0;
    bool ownsTexture_ = true; // false for a texture wrapped from elsewhere, which outlives the target
};

// Releases what the target held, then makes a texture of that size and internal format (GL_RGBA8,
// GL_R8, ...) with a complete framebuffer around it. False, leaving the target empty, for a size
// below 1 x 1 or when GL refuses. The caller holds the Gpu's lock.
bool createRenderTarget(int width, int height, GLenum internalFormat, RenderTarget& target);

// Makes the target a framebuffer around someone else's texture of that size and 8-bit RGBA
// format, which the target never deletes. False, leaving the target empty, when GL refuses.
bool wrapTexture(GLuint texture, int width, int height, GLenum internalFormat, RenderTarget& target);

class RenderTargetPool {
public:
    static constexpr int maxIdleFrames = 600;

    explicit RenderTargetPool(Gpu& gpu) : gpu_(gpu) {}

    // A target of exactly this size and format not yet acquired this frame, reused or made;
    // null when none can be made.
    RenderTarget* acquire(int width, int height, GLenum internalFormat);

    // A target that reads (and draws into) another owner's RGBA texture of this size, valid until
    // endFrame; null when it cannot be wrapped.
    RenderTarget* borrow(GLuint texture, int width, int height);

    // Ends the frame: every target is free again, and those not acquired for more than
    // maxIdleFrames frames are released.
    void endFrame();

private:
    Gpu& gpu_;
    std::vector<std::unique_ptr<RenderTarget>> targets_;
    std::vector<std::unique_ptr<RenderTarget>> borrowed_;
};

} // namespace korvo
