#pragma once
// The fixed pipeline objects every pass uses — the linear clamp sampler, an empty vertex array
// (vertices come from the vertex id), the uniform buffers — and the ways of drawing: a layer
// of one or two slots into part of a target, a full-target pass, a clear and a copy of pixels.
//
// Owned by the compositor on the render thread. create, drawLayer and runPass run with the Gpu's
// lock held; each draw sets every piece of GL state it relies on, since the context is shared
// with the window and the uploads, and leaves its bindings at zero. The destructor takes the
// lock itself and must run before the Gpu goes.

#include "render/layer_slot.h"
#include "render/pass_constants.h"
#include "render/shader_library.h"

#include <epoxy/gl.h>

namespace korvo {

class Gpu;

class PassResources {
public:
    explicit PassResources(Gpu& gpu) : gpu_(gpu) {}
    ~PassResources();
    PassResources(const PassResources&) = delete;
    PassResources& operator=(const PassResources&) = delete;

    // The sampler, the vertex array and the uniform buffers; false at the first failure.
    bool create();

    // Draws slot 0 (and slot 1 when given and not none) weighted, with slot 0's border over them,
    // over what the target holds or replacing it, shading only the pixels of the slots' and the
    // border's clip rectangles. A slot whose picture is only in its planes and is not shown one to
    // one draws nothing.
    void drawLayer(const ShaderLibrary& shaders, const LayerTarget& target, const LayerSlot& first,
                   const LayerSlot* second, float firstWeight, float secondWeight, bool replace);

    // Runs one full-target pass into the framebuffer at width x height, replacing its pixels.
    void runPass(const ShaderLibrary& shaders, GLuint framebuffer, int width, int height, PassShader shader,
                 GLuint textureA, GLuint textureB, const PassCB& constants);

    // Fills the whole framebuffer with one premultiplied colour.
    void clear(GLuint framebuffer, const LayerColor& color);

    // Copies an area of one framebuffer into an area of another, filtered linearly when the two
    // differ in size; the caller keeps both areas inside their framebuffers.
    void copyPixels(GLuint from, const PixelRect& area, GLuint to, const PixelRect& destination);

private:
    void release();
    void bindPipeline(GLuint framebuffer, int width, int height, bool blendOver);
    void unbindPipeline(int textureUnits);

    Gpu& gpu_;
    GLuint sampler_ = 0;
    GLuint vertexArray_ = 0;
    GLuint layerBuffer_ = 0;
    GLuint passBuffer_ = 0;
    GLuint layerExtraBuffer_ = 0;
};

} // namespace korvo
