#pragma once
// The fixed pipeline objects every pass uses — the linear clamp sampler, an empty vertex array
// (vertices come from the vertex id), the two uniform buffers — and the two ways of drawing:
// a layer of one or two slots into part of a target, and a full-target pass.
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

    // The sampler, the vertex array and the two uniform buffers; false at the first failure.
    bool create();

    // Draws slot 0 (and slot 1 when given and not none) weighted, over what the target holds or
    // replacing it, shading only the pixels of the slots' clip rectangles.
    void drawLayer(const ShaderLibrary& shaders, const LayerTarget& target, const LayerSlot& first,
                   const LayerSlot* second, float firstWeight, float secondWeight, bool replace);

    // Runs one full-target pass into the framebuffer at width x height, replacing its pixels.
    void runPass(const ShaderLibrary& shaders, GLuint framebuffer, int width, int height, PassShader shader,
                 GLuint textureA, GLuint textureB, const PassCB& constants);

private:
    void release();
    void bindPipeline(GLuint framebuffer, int width, int height, bool blendOver);
    void unbindPipeline(int textureUnits);

    Gpu& gpu_;
    GLuint sampler_ = 0;
    GLuint vertexArray_ = 0;
    GLuint layerBuffer_ = 0;
    GLuint passBuffer_ = 0;
};

} // namespace korvo
