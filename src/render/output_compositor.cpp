// The compositor's frame: its lifecycle, one content drawn per call, the downstream key's overlay,
// the read-back conversions and the hooks other threads set.

#include "render/output_compositor.h"

#include "core/gpu.h"
#include "core/log.h"
#include "core/monotonic_clock.h"
#include "inputs/io/ycbcr.h"
#include "inputs/video_source.h"
#include "render/input_texture_cache.h"
#include "render/pass_resources.h"
#include "render/readback_ring.h"
#include "render/render_target.h"
#include "render/text_renderer.h"

#include <algorithm>
#include <cmath>

namespace korvo {

OutputCompositor::OutputCompositor(Gpu* gpu)
    : gpu_(gpu)
{
}

OutputCompositor::~OutputCompositor()
{
    if (gpu_ && copyFramebuffer_) {
        std::lock_guard lock(gpu_->contextLock);
        glDeleteFramebuffers(1, &copyFramebuffer_);
    }
}

bool OutputCompositor::initialize(std::string& error)
{
    if (initialised_)
        return true;
    std::string reason;
    if (gpu_ && gpu_->context() != EGL_NO_CONTEXT) {
        std::lock_guard lock(gpu_->contextLock);
        auto shaders = std::make_unique<ShaderLibrary>(*gpu_);
        auto passes = std::make_unique<PassResources>(*gpu_);
        if (shaders->compileAll(reason) && passes->create()) {
            shaders_ = std::move(shaders);
            passes_ = std::move(passes);
            pool_ = std::make_unique<RenderTargetPool>(*gpu_);
            cache_ = std::make_unique<InputTextureCache>(*gpu_, *shaders_, *passes_);
            text_ = std::make_unique<TextRenderer>(*gpu_);
            probeFence_ = std::make_unique<ReadbackFence>(*gpu_);
            if (!copyFramebuffer_)
                glGenFramebuffers(1, &copyFramebuffer_);
            initialised_ = true;
            return true;
        }
    }
    error = reason.empty() ? "could not create compositor pipeline state" : reason;
    log("compositor", "Initialisation failed: {}", error);
    return false;
}

void OutputCompositor::beginFrame(std::shared_ptr<const MixerSnapshot> snapshot, int64_t frameTime)
{
    snapshot_ = std::move(snapshot);
    frameTime_ = frameTime;
    now_ = MonotonicClock::now();
    if (!initialised_)
        return;
    cache_->beginFrame();
    runBrightnessProbes();
}

void OutputCompositor::endFrame()
{
    if (!initialised_)
        return;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    cache_->endFrame();
    pool_->endFrame();
    text_->endFrame();
}

RenderedContent OutputCompositor::renderContent(const OutputContent& content, int width, int height, double scale)
{
    RenderedContent result;
    if (!initialised_ || !snapshot_ || width <= 0 || height <= 0)
        return result;
    result.renderTicks = MonotonicClock::ticks();
    const Rect whole{0, 0, static_cast<double>(width), static_cast<double>(height)};
    Layer input;
    if (content.kind == ContentKind::input && content.source) {
        input = inputLayer(*content.source, whole, false, std::nullopt, result);
        if (!timerShownOn(content.dskSlot) && handOver(input, width, height, result)) {
            result.opaque = false;
            return result;
        }
    }
    RenderTarget* target = pool_->acquire(width, height, GL_RGBA8);
    if (!target)
        return result;
    result.renderTarget = target;
    LayerTarget layer{target->framebuffer(), width, height, 0, 0};
    const double sizeScale = scale > 0 ? scale : height / 1080.0;

    switch (content.kind) {
    case ContentKind::black:
        clear(layer, {0, 0, 0, 1});
        break;
    case ContentKind::dskOverlay:
        clear(layer, {0, 0, 0, 0});
        result.opaque = false;
        drawDskOverlay(layer, content.dskSlot, result);
        break;
    case ContentKind::program:
        if (content.wide && !content.leftHalf)
            layer.offsetX = width;
        composeProgram(layer, content.wide ? 2.0 * width : width, height, content.source, content.routed, result);
        break;
    case ContentKind::input:
        drawOnBackground(layer, input, {0, 0, 0, 0});
        result.opaque = false;
        drawDskOverlay(layer, content.dskSlot, result);
        break;
    case ContentKind::opaqueInput:
        drawOnBackground(layer,
                         content.source ? inputLayer(*content.source, whole, false, std::nullopt, result, FitMode::fit)
                                        : Layer{},
                         {0, 0, 0, 1});
        break;
    case ContentKind::syncTestCard:
        drawSyncTestCard(layer, sizeScale, result);
        break;
    case ContentKind::multiviewer:
        drawMultiviewer(layer, content.outputNumber, sizeScale, result);
        break;
    }
    return result;
}

bool OutputCompositor::handOver(Layer& layer, int width, int height, RenderedContent& result)
{
    // Only a premultiplied picture of exactly the target's size, unturned and uncropped, is the
    // picture drawing it on transparent would make.
    const LayerSlot& slot = layer.slot;
    const bool whole = slot.uv.u0 == 0 && slot.uv.v0 == 0 && slot.uv.du == 1 && slot.uv.dv == 1;
    if (!layer.valid || !layer.picture || slot.kind != LayerSlotKind::premultiplied || slot.rotation != 0 || !whole ||
        layer.picture->pixelWidth != width || layer.picture->pixelHeight != height ||
        !coversTarget(slot.clip, {0, width, height, 0, 0}) || !showsTexelsOneToOne(slot, {0, width, height, 0, 0}))
        return false;
    const InputTexture* picture = cache_->rgb(*layer.picture);
    result.renderTarget = picture ? pool_->borrow(picture->texture, width, height) : nullptr;
    return result.renderTarget != nullptr;
}

bool OutputCompositor::timerShownOn(int dskSlot) const
{
    return (dskSlot == 1 || dskSlot == 2) && snapshot_->timerOnDsk[static_cast<size_t>(dskSlot - 1)] &&
           snapshot_->timerSource;
}

void OutputCompositor::drawDskOverlay(const LayerTarget& target, int slot, RenderedContent& result)
{
    if (!timerShownOn(slot))
        return;
    IVideoSource* source = snapshot_->timerSource->sourceForSize(target.width, target.height);
    if (!source)
        return;
    const InputTexture* clock = picture(source, result);
    if (!clock)
        return;
    const FittedRect fitted = fitRect(clock->width, clock->height, FitMode::fill, target.width, target.height);
    draw(target, pictureLayer(*clock, fitted.image, fitted.visible));
    // The full-screen clock is drawn on black of its own.
    if (!clock->hasAlpha)
        result.opaque = true;
}

void OutputCompositor::encode(PassShader shader, const RenderTarget& source, RenderTarget& destination,
                              bool encodeLuma)
{
    PassCB constants{};
    constants.srcSize[0] = static_cast<float>(source.width());
    constants.srcSize[1] = static_cast<float>(source.height());
    if (encodeLuma) {
        const auto [kr, kb] = io::lumaWeights(source.height() >= 720 ? ColorMatrix::bt709 : ColorMatrix::bt601);
        constants.encKr[0] = static_cast<float>(kr);
        constants.encKr[1] = static_cast<float>(1 - kr - kb);
        constants.encKr[2] = static_cast<float>(kb);
    }
    passes_->runPass(*shaders_, destination.framebuffer(), destination.width(), destination.height(), shader,
                     source.texture(), 0, constants);
}

void OutputCompositor::encodeNv12(const RenderTarget& source, RenderTarget& destination)
{
    if (initialised_)
        encode(PassShader::toNv12, source, destination, true);
}

void OutputCompositor::encodeUyvy(const RenderTarget& source, RenderTarget& destination)
{
    if (initialised_)
        encode(PassShader::toUyvy, source, destination, true);
}

void OutputCompositor::unpremultiply(const RenderTarget& source, RenderTarget& destination)
{
    if (initialised_)
        encode(PassShader::unpremultiply, source, destination, false);
}

void OutputCompositor::copyToTexture(const RenderTarget& target, GLuint texture, GLuint framebuffer, int x, int y,
                                     bool clearFirst)
{
    if (!initialised_ || !texture)
        return;
    if (clearFirst && framebuffer)
        passes_->clear(framebuffer, {0, 0, 0, 1});
    GLint width = 0;
    GLint height = 0;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (x < 0 || y < 0 || x >= width || y >= height)
        return;
    glBindFramebuffer(GL_FRAMEBUFFER, copyFramebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    const int copyWidth = std::min(width - x, target.width());
    const int copyHeight = std::min(height - y, target.height());
    passes_->copyPixels(target.framebuffer(), {0, 0, copyWidth, copyHeight}, copyFramebuffer_,
                        {x, y, x + copyWidth, y + copyHeight});
    glBindFramebuffer(GL_FRAMEBUFFER, copyFramebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void OutputCompositor::setInputNames(NameTable names)
{
    auto table = std::make_shared<const NameTable>(std::move(names));
    std::lock_guard lock(namesLock_);
    names_.swap(table);
    // The old table goes with `table` after the lock, or with its last reader.
}

std::shared_ptr<const OutputCompositor::NameTable> OutputCompositor::inputNames() const
{
    std::lock_guard lock(namesLock_);
    return names_;
}

void OutputCompositor::setFlashLevelSource(std::function<float(int64_t)> level)
{
    std::lock_guard lock(hookLock_);
    flashLevel_ = std::move(level);
}

void OutputCompositor::draw(const LayerTarget& target, const LayerSlot& slot, float weight)
{
    passes_->drawLayer(*shaders_, target, slot, nullptr, weight, 0, false);
}

void OutputCompositor::drawOnBackground(const LayerTarget& target, Layer layer, const LayerColor& background)
{
    readyToDraw(target, layer);
    // A layer covering the whole target gives the same pixels laid over a transparent background
    // as in place of it, and so does an opaque one over any colour: it replaces the target, with
    // neither a clear nor a blend.
    const bool replace = layer.valid && coversTarget(layer.slot.clip, target) && (background.a == 0 || layer.opaque);
    if (!replace)
        clear(target, background);
    if (layer.valid)
        passes_->drawLayer(*shaders_, target, layer.slot, nullptr, 1, 0, replace);
}

void OutputCompositor::drawStroke(const LayerTarget& target, const LayerSlot& stroke)
{
    // Only the bands along the path are shaded: farther from it than the half line width, a pixel
    // and the corner radius, the outline covers nothing. Band edges are whole pixels, so no pixel
    // is drawn twice and the clip's own edges keep their smoothing.
    const Rect& path = stroke.strokeRect;
    const double reach = stroke.halfLineWidth + stroke.cornerRadius + 1;
    const double left = std::floor(path.x - reach);
    const double top = std::floor(path.y - reach);
    const double right = std::ceil(path.right() + reach);
    const double bottom = std::ceil(path.bottom() + reach);
    const double innerLeft = std::ceil(path.x + reach);
    const double innerTop = std::ceil(path.y + reach);
    const double innerRight = std::floor(path.right() - reach);
    const double innerBottom = std::floor(path.bottom() - reach);
    if (innerLeft >= innerRight || innerTop >= innerBottom) {
        draw(target, stroke);
        return;
    }
    const Rect bands[] = {
        {left, top, right - left, innerTop - top},
        {left, innerBottom, right - left, bottom - innerBottom},
        {left, innerTop, innerLeft - left, innerBottom - innerTop},
        {innerRight, innerTop, right - innerRight, innerBottom - innerTop},
    };
    for (const Rect& band : bands) {
        LayerSlot part = stroke;
        part.clip = intersectRects(stroke.clip, band);
        draw(target, part);
    }
}

void OutputCompositor::fill(const LayerTarget& target, const Rect& rect, const LayerColor& color)
{
    LayerSlot solid;
    solid.kind = LayerSlotKind::solid;
    solid.clip = rect;
    solid.color = color;
    draw(target, solid);
}

void OutputCompositor::clear(const LayerTarget& target, const LayerColor& color)
{
    passes_->clear(target.framebuffer, color);
}

} // namespace korvo
