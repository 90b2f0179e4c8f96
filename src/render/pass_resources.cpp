#include "render/pass_resources.h"

#include "core/gpu.h"
#include "render/gl_errors.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace korvo {
namespace {

void setEdges(float out[4], const Rect& rect)
{
    out[0] = static_cast<float>(rect.x);
    out[1] = static_cast<float>(rect.y);
    out[2] = static_cast<float>(rect.right());
    out[3] = static_cast<float>(rect.bottom());
}

void setPlacement(float out[4], const Rect& rect)
{
    out[0] = static_cast<float>(rect.x);
    out[1] = static_cast<float>(rect.y);
    out[2] = rect.width > 0 ? static_cast<float>(1 / rect.width) : 0.0f;
    out[3] = rect.height > 0 ? static_cast<float>(1 / rect.height) : 0.0f;
}

void setUv(float out[4], const LayerUv& uv)
{
    out[0] = uv.u0;
    out[1] = uv.v0;
    out[2] = uv.du;
    out[3] = uv.dv;
}

void setFlags(int32_t out[4], const LayerSlot& slot)
{
    out[0] = static_cast<int32_t>(slot.kind);
    out[1] = slot.rotation;
    out[2] = slot.wrapTexture != 0 ? 1 : 0;
    out[3] = 0;
}

Rect boundingBox(const Rect& a, const Rect& b)
{
    const double left = std::min(a.x, b.x);
    const double top = std::min(a.y, b.y);
    return {left, top, std::max(a.right(), b.right()) - left, std::max(a.bottom(), b.bottom()) - top};
}

LayerFill fillOf(const LayerSlot& slot, const LayerTarget& target)
{
    switch (slot.kind) {
    case LayerSlotKind::none: return LayerFill::none;
    case LayerSlotKind::solid: return LayerFill::solid;
    case LayerSlotKind::stroke: return LayerFill::stroke;
    default:
        if (slot.texture)
            return showsTexelsOneToOne(slot, target) ? LayerFill::texels : LayerFill::texture;
        // A picture still in its planes is decoded where it is shown one to one; for any other
        // draw the compositor converts it first.
        return slot.planes.luma && showsTexelsOneToOne(slot, target) ? LayerFill::planes : LayerFill::none;
    }
}

void setDecode(float coef[4], float range[4], float params[4], const YuvPlanes& planes)
{
    std::copy(planes.coef, planes.coef + 4, coef);
    std::copy(planes.range, planes.range + 4, range);
    params[0] = static_cast<float>(planes.chromaWidth);
    params[1] = static_cast<float>(planes.chromaHeight);
    params[2] = planes.codeScale;
    params[3] = 0;
}

LayerExtraCB extraConstants(const LayerSlot& first, const LayerSlot* second)
{
    LayerExtraCB cb{};
    if (first.border) {
        setEdges(cb.borderClip, first.border->clip);
        const LayerColor& color = first.border->color;
        cb.borderColor[0] = color.r;
        cb.borderColor[1] = color.g;
        cb.borderColor[2] = color.b;
        cb.borderColor[3] = color.a;
    }
    setDecode(cb.yuvCoef0, cb.yuvRange0, cb.yuvParams0, first.planes);
    if (second)
        setDecode(cb.yuvCoef1, cb.yuvRange1, cb.yuvParams1, second->planes);
    return cb;
}

LayerCB layerConstants(const LayerTarget& target, const PixelRect& quad, const LayerSlot& first,
                       const LayerSlot* second, float firstWeight, float secondWeight)
{
    LayerCB cb{};
    cb.quad[0] = static_cast<float>(quad.left);
    cb.quad[1] = static_cast<float>(quad.top);
    cb.quad[2] = static_cast<float>(quad.right);
    cb.quad[3] = static_cast<float>(quad.bottom);
    cb.rtSize[0] = static_cast<float>(target.width);
    cb.rtSize[1] = static_cast<float>(target.height);
    cb.canvasOffset[0] = static_cast<float>(target.offsetX);
    cb.canvasOffset[1] = static_cast<float>(target.offsetY);
    setEdges(cb.clip0, first.clip);
    setPlacement(cb.place0, first.place);
    setUv(cb.uv0, first.uv);
    cb.color0[0] = first.color.r;
    cb.color0[1] = first.color.g;
    cb.color0[2] = first.color.b;
    cb.color0[3] = first.color.a;
    setFlags(cb.flags0, first);
    if (second) {
        setEdges(cb.clip1, second->clip);
        setPlacement(cb.place1, second->place);
        setUv(cb.uv1, second->uv);
        setFlags(cb.flags1, *second);
    } else {
        cb.flags1[0] = static_cast<int32_t>(LayerSlotKind::none);
    }
    cb.weights[0] = firstWeight;
    cb.weights[1] = secondWeight;
    cb.weights[2] = first.wrapAmount;
    // A slot showing a picture has no outline of its own; its border's path takes the place.
    setEdges(cb.strokeRect, first.border ? first.border->path : first.strokeRect);
    cb.strokeParams[0] = first.border ? first.border->cornerRadius : first.cornerRadius;
    cb.strokeParams[1] = first.border ? first.border->halfLineWidth : first.halfLineWidth;
    setUv(cb.wrapMap, first.wrapMap);
    return cb;
}

// Replaces the buffer's storage and contents at once, so a draw still reading the old contents
// is never waited for.
void updateConstantBuffer(GLuint buffer, const void* data, GLsizeiptr size)
{
    glBindBuffer(GL_UNIFORM_BUFFER, buffer);
    glBufferData(GL_UNIFORM_BUFFER, size, data, GL_STREAM_DRAW);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
}

void bindTexture(GLuint unit, GLuint texture, GLuint sampler)
{
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, texture);
    glBindSampler(unit, sampler);
}

} // namespace

PassResources::~PassResources()
{
    release();
}

void PassResources::release()
{
    std::lock_guard lock(gpu_.contextLock);
    glDeleteBuffers(1, &layerExtraBuffer_);
    glDeleteBuffers(1, &passBuffer_);
    glDeleteBuffers(1, &layerBuffer_);
    glDeleteVertexArrays(1, &vertexArray_);
    glDeleteSamplers(1, &sampler_);
    layerExtraBuffer_ = passBuffer_ = layerBuffer_ = vertexArray_ = sampler_ = 0;
}

bool PassResources::create()
{
    release();
    clearGlErrors();
    glGenSamplers(1, &sampler_);
    // Every texture here has one level, and a mipmapped minification filter would make a
    // one-level texture incomplete (it samples as black); level 0 is always what is read.
    glSamplerParameteri(sampler_, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glSamplerParameteri(sampler_, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    glSamplerParameterf(sampler_, GL_TEXTURE_LOD_BIAS, 0.0f);
    glSamplerParameteri(sampler_, GL_TEXTURE_COMPARE_MODE, GL_NONE);
    glSamplerParameterf(sampler_, GL_TEXTURE_MIN_LOD, 0.0f);
    glSamplerParameterf(sampler_, GL_TEXTURE_MAX_LOD, std::numeric_limits<float>::max());
    if (glGetError() != GL_NO_ERROR)
        return false;
    glGenVertexArrays(1, &vertexArray_);
    if (glGetError() != GL_NO_ERROR)
        return false;
    for (auto [buffer, size] : {std::pair{&layerBuffer_, sizeof(LayerCB)}, std::pair{&passBuffer_, sizeof(PassCB)},
                                std::pair{&layerExtraBuffer_, sizeof(LayerExtraCB)}}) {
        glGenBuffers(1, buffer);
        updateConstantBuffer(*buffer, nullptr, static_cast<GLsizeiptr>(size));
        if (glGetError() != GL_NO_ERROR)
            return false;
    }
    return true;
}

void PassResources::bindPipeline(GLuint framebuffer, int width, int height, bool blendOver)
{
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, width, height);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_RASTERIZER_DISCARD);
    glDisable(GL_MULTISAMPLE);
    glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    glDisable(GL_FRAMEBUFFER_SRGB);
    glDisable(GL_DITHER);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (blendOver) {
        // Premultiplied source over destination, colour and alpha alike.
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    } else {
        glDisable(GL_BLEND);
    }
    glBindVertexArray(vertexArray_);
}

void PassResources::unbindPipeline(int textureUnits)
{
    for (int unit = textureUnits - 1; unit >= 0; --unit)
        bindTexture(static_cast<GLuint>(unit), 0, 0);
    glUseProgram(0);
    glBindVertexArray(0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

void PassResources::drawLayer(const ShaderLibrary& shaders, const LayerTarget& target, const LayerSlot& first,
                              const LayerSlot* second, float firstWeight, float secondWeight, bool replace)
{
    Rect area = first.kind == LayerSlotKind::none ? Rect{} : first.clip;
    if (first.border && !first.border->clip.isEmpty())
        area = area.isEmpty() ? first.border->clip : boundingBox(area, first.border->clip);
    if (second && second->kind != LayerSlotKind::none && !second->clip.isEmpty())
        area = area.isEmpty() ? second->clip : boundingBox(area, second->clip);
    if (area.isEmpty())
        return;
    const PixelRect quad = pixelRect(area.x - target.offsetX, area.y - target.offsetY, area.right() - target.offsetX,
                                     area.bottom() - target.offsetY, target.width, target.height);
    if (quad.isEmpty())
        return;
    // The second slot has no colour of its own: solid and stroke kinds there take the general path.
    LayerFill secondFill = second ? fillOf(*second, target) : LayerFill::none;
    if (secondFill == LayerFill::solid || secondFill == LayerFill::stroke)
        secondFill = LayerFill::texture;
    const LayerVariant variant{fillOf(first, target), first.wrapTexture != 0, first.border.has_value(), secondFill};
    const GLuint program = shaders.layerProgram(variant);
    if (!program)
        return;

    const LayerCB constants = layerConstants(target, quad, first, second, firstWeight, secondWeight);
    updateConstantBuffer(layerBuffer_, &constants, sizeof constants);
    const bool extras = variant.border || variant.first == LayerFill::planes || variant.second == LayerFill::planes;
    if (extras) {
        const LayerExtraCB extra = extraConstants(first, second);
        updateConstantBuffer(layerExtraBuffer_, &extra, sizeof extra);
    }
    bindPipeline(target.framebuffer, target.width, target.height, !replace);
    glBindBufferBase(GL_UNIFORM_BUFFER, layerBlockBinding, layerBuffer_);
    glBindBufferBase(GL_UNIFORM_BUFFER, layerExtraBlockBinding, layerExtraBuffer_);
    glUseProgram(program);
    bindTexture(0, variant.first == LayerFill::planes ? first.planes.luma : first.texture, sampler_);
    bindTexture(1, !second ? 0 : variant.second == LayerFill::planes ? second->planes.luma : second->texture, sampler_);
    bindTexture(2, first.wrapTexture, sampler_);
    bindTexture(3, first.planes.chroma, sampler_);
    bindTexture(4, second ? second->planes.chroma : 0, sampler_);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    unbindPipeline(5);
}

void PassResources::runPass(const ShaderLibrary& shaders, GLuint framebuffer, int width, int height,
                            PassShader shader, GLuint textureA, GLuint textureB, const PassCB& constants)
{
    updateConstantBuffer(passBuffer_, &constants, sizeof constants);
    bindPipeline(framebuffer, width, height, false);
    glBindBufferBase(GL_UNIFORM_BUFFER, passBlockBinding, passBuffer_);
    glUseProgram(shaders.passProgram(shader));
    bindTexture(0, textureA, sampler_);
    bindTexture(1, textureB, sampler_);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    unbindPipeline(2);
}

void PassResources::clear(GLuint framebuffer, const LayerColor& color)
{
    // Clears obey the scissor and the colour mask, which other users of the context may leave set.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_FRAMEBUFFER_SRGB);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(color.r, color.g, color.b, color.a);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

void PassResources::copyPixels(GLuint from, const PixelRect& area, GLuint to, const PixelRect& destination)
{
    const bool sameSize = area.right - area.left == destination.right - destination.left &&
                          area.bottom - area.top == destination.bottom - destination.top;
    // A blit passes only the scissor test and sRGB conversion of the fragment operations.
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_FRAMEBUFFER_SRGB);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, from);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to);
    glBlitFramebuffer(area.left, area.top, area.right, area.bottom, destination.left, destination.top,
                      destination.right, destination.bottom, GL_COLOR_BUFFER_BIT, sameSize ? GL_NEAREST : GL_LINEAR);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

} // namespace korvo
