#include "render/render_target.h"

#include "core/gpu.h"
#include "render/gl_errors.h"

#include <mutex>

namespace korvo {

RenderTarget::~RenderTarget()
{
    release();
}

void RenderTarget::release()
{
    if (texture_ || framebuffer_) {
        std::lock_guard lock(gpu_.contextLock);
        glDeleteFramebuffers(1, &framebuffer_);
        if (ownsTexture_)
            glDeleteTextures(1, &texture_);
    }
    ownsTexture_ = true;
    texture_ = 0;
    framebuffer_ = 0;
    width_ = 0;
    height_ = 0;
    internalFormat_ = 0;
}

// Puts a complete framebuffer around the target's texture; false, leaving the target empty, when
// GL refuses.
bool attachFramebuffer(RenderTarget& target, int width, int height, GLenum internalFormat)
{
    glGenFramebuffers(1, &target.framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.texture_, 0);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete || glGetError() != GL_NO_ERROR) {
        target.release();
        return false;
    }
    target.width_ = width;
    target.height_ = height;
    target.internalFormat_ = internalFormat;
    return true;
}

bool wrapTexture(GLuint texture, int width, int height, GLenum internalFormat, RenderTarget& target)
{
    target.release();
    if (!texture || width < 1 || height < 1)
        return false;
    clearGlErrors();
    target.texture_ = texture;
    target.ownsTexture_ = false;
    return attachFramebuffer(target, width, height, internalFormat);
}

bool createRenderTarget(int width, int height, GLenum internalFormat, RenderTarget& target)
{
    target.release();
    if (width < 1 || height < 1)
        return false;
    clearGlErrors();
    glGenTextures(1, &target.texture_);
    glBindTexture(GL_TEXTURE_2D, target.texture_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    // Any colour format and type may describe the (absent) data of a normalised texture.
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    return attachFramebuffer(target, width, height, internalFormat);
}

RenderTarget* RenderTargetPool::acquire(int width, int height, GLenum internalFormat)
{
    for (const auto& target : targets_) {
        if (!target->inUse && target->width() == width && target->height() == height &&
            target->internalFormat() == internalFormat) {
            target->inUse = true;
            target->idleFrames = 0;
            return target.get();
        }
    }
    auto made = std::make_unique<RenderTarget>(gpu_);
    if (!createRenderTarget(width, height, internalFormat, *made))
        return nullptr;
    made->inUse = true;
    targets_.push_back(std::move(made));
    return targets_.back().get();
}

RenderTarget* RenderTargetPool::borrow(GLuint texture, int width, int height)
{
    auto wrapped = std::make_unique<RenderTarget>(gpu_);
    if (!wrapTexture(texture, width, height, GL_RGBA8, *wrapped))
        return nullptr;
    borrowed_.push_back(std::move(wrapped));
    return borrowed_.back().get();
}

void RenderTargetPool::endFrame()
{
    // A borrowed texture may be deleted or reused by its owner once the frame is over.
    borrowed_.clear();
    for (const auto& target : targets_) {
        target->idleFrames = target->inUse ? 0 : target->idleFrames + 1;
        target->inUse = false;
    }
    std::erase_if(targets_, [](const auto& target) { return target->idleFrames > maxIdleFrames; });
}

} // namespace korvo
