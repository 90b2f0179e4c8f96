// The program composition: black, the background loop on the dual-4K canvas, the Program source
// placed by its aspect mode (dissolving from the outgoing source during a fade or a T-bar move),
// and the five picture-in-picture windows with crop, chroma key, light wrap and border; during a
// PIP transition the composition with the old windows dissolves into the one with the new.

#include "render/output_compositor.h"

#include "core/monotonic_clock.h"
#include "inputs/input.h"
#include "inputs/video_source.h"
#include "mixer/snapshot_views.h"
#include "render/input_texture_cache.h"
#include "render/pass_resources.h"
#include "render/render_target.h"

#include <algorithm>
#include <cmath>

namespace korvo {
namespace {

const LayerColor pipBorderColor{0.7f, 0.7f, 0.7f, 0.7f};

ChromaKeyParams keyParams(const ChromaKeyConfig& key)
{
    return {key.colorRed, key.colorGreen, key.colorBlue, key.tolerance, key.edgeSoftness, key.spillSuppression};
}

// The part of a picture's displayed size a rectangle of it covers, as the layer pass's uv.
LayerUv uvOf(const Rect& part, double width, double height)
{
    return {static_cast<float>(part.x / width), static_cast<float>(part.y / height),
            static_cast<float>(part.width / width), static_cast<float>(part.height / height)};
}

// A render target's whole picture, drawn over `area`.
LayerSlot targetLayer(const RenderTarget& source, const Rect& area)
{
    LayerSlot slot;
    slot.kind = LayerSlotKind::premultiplied;
    slot.texture = source.texture();
    slot.textureWidth = source.width();
    slot.textureHeight = source.height();
    slot.place = slot.clip = area;
    return slot;
}

Rect moved(const Rect& rect, double dx, double dy)
{
    return {rect.x + dx, rect.y + dy, rect.width, rect.height};
}
} // namespace

LayerSlot OutputCompositor::pictureLayer(const InputTexture& picture, const Rect& place, const Rect& clip)
{
    LayerSlot slot;
    slot.kind = picture.kind;
    slot.texture = picture.texture;
    slot.planes = picture.planes;
    slot.textureWidth = picture.pixelWidth;
    slot.textureHeight = picture.pixelHeight;
    slot.rotation = picture.quarterTurns;
    slot.place = place;
    slot.clip = clip;
    return slot;
}

void OutputCompositor::composeProgram(const LayerTarget& target, double canvasWidth, double canvasHeight,
                                      const std::optional<Uuid>& main, bool routed, RenderedContent& result)
{
    const MixerSnapshot& snapshot = *snapshot_;
    double progress = 1;
    if (pipTransitionActive(snapshot) && snapshot.pipTransitionDuration > 0)
        progress = std::clamp((now_ - *snapshot.pipTransitionStart) / snapshot.pipTransitionDuration, 0.0, 1.0);
    if (progress < 1 && snapshot.pipTransitionFrom) {
        result.animating = true;
        RenderTarget* before = pool_->acquire(target.width, target.height, GL_RGBA8);
        RenderTarget* after = pool_->acquire(target.width, target.height, GL_RGBA8);
        if (before && after) {
            LayerTarget old = target;
            old.framebuffer = before->framebuffer();
            composeProgramLayers(old, canvasWidth, canvasHeight, main, routed, *snapshot.pipTransitionFrom, result);
            LayerTarget current = target;
            current.framebuffer = after->framebuffer();
            composeProgramLayers(current, canvasWidth, canvasHeight, main, routed, snapshot.pictureInPictures, result);
            const Rect area{target.offsetX, target.offsetY, static_cast<double>(target.width),
                            static_cast<double>(target.height)};
            const LayerSlot first = targetLayer(*before, area);
            const LayerSlot second = targetLayer(*after, area);
            passes_->drawLayer(*shaders_, target, first, &second, static_cast<float>(1 - progress),
                               static_cast<float>(progress), true);
            return;
        }
    }
    composeProgramLayers(target, canvasWidth, canvasHeight, main, routed, snapshot.pictureInPictures, result);
}

void OutputCompositor::composeProgramLayers(const LayerTarget& target, double canvasWidth, double canvasHeight,
                                            const std::optional<Uuid>& main, bool routed, const PipSlots& pips,
                                            RenderedContent& result)
{
    const bool loopShown = snapshot_->canvasMode == CanvasMode::dual4k && snapshot_->backgroundLoop;
    if (loopShown) {
        clear(target, {0, 0, 0, 1});
        drawBackgroundLoop(target, canvasWidth, canvasHeight, result);
    }
    drawMainSources(target, canvasWidth, canvasHeight, main, routed, loopShown, result);
    for (const PictureInPictureConfig& pip : pips)
        drawPip(target, canvasWidth, canvasHeight, pip, result);
}

void OutputCompositor::drawBackgroundLoop(const LayerTarget& target, double canvasWidth, double canvasHeight,
                                          RenderedContent& result)
{
    const MixerSnapshot& snapshot = *snapshot_;
    if (snapshot.canvasMode != CanvasMode::dual4k || !snapshot.backgroundLoop)
        return;
    IVideoSource* source = snapshot.backgroundLoop->videoSource();
    const InputTexture* loop = source ? picture(source, result) : nullptr;
    if (!loop)
        return;
    const FittedRect fitted = fitRect(loop->width, loop->height, FitMode::fill, canvasWidth, canvasHeight);
    draw(target, pictureLayer(*loop, fitted.image, fitted.visible));
}

void OutputCompositor::drawMainSources(const LayerTarget& target, double canvasWidth, double canvasHeight,
                                       const std::optional<Uuid>& main, bool routed, bool drawnOver,
                                       RenderedContent& result)
{
    const MixerSnapshot& snapshot = *snapshot_;
    const std::optional<ChromaKeyConfig>& keying = snapshot.sceneKeying;
    const auto regionOf = [&](const Uuid& id) {
        const AspectMode aspect = snapshot.findEntry(id) ? snapshot.aspectModeFor(id) : AspectMode::crop;
        return programRegion(canvasWidth, canvasHeight, aspect);
    };
    Layer mainLayer;
    if (main)
        mainLayer = inputLayer(*main, regionOf(*main), true, keying, result);

    // A routed input never dissolves.
    double mix = 1;
    if (!routed && tBarActive(snapshot))
        mix = *snapshot.tBarPosition;
    else if (!routed && fadeActive(snapshot) && snapshot.fadeDuration > 0)
        mix = std::clamp((now_ - *snapshot.fadeStart) / snapshot.fadeDuration, 0.0, 1.0);

    Layer outgoing;
    if (mix < 1 && snapshot.fadeSource && snapshot.findEntry(snapshot.fadeSource)) {
        // The T-bar's picture changes only when the T-bar moves; a fade changes every frame.
        if (!tBarActive(snapshot))
            result.animating = true;
        outgoing = inputLayer(*snapshot.fadeSource, regionOf(*snapshot.fadeSource), true, keying, result);
    }

    readyToDraw(target, mainLayer);
    readyToDraw(target, outgoing);
    // Opaque pictures that cover the whole target hide what is under them: they replace it, with
    // neither a clear to black nor a blend.
    const auto covers = [&](const Layer& layer) {
        return !layer.valid || (layer.opaque && coversTarget(layer.slot.clip, target));
    };
    const bool replace = !drawnOver && (mainLayer.valid || outgoing.valid) && covers(mainLayer) && covers(outgoing);
    if (!drawnOver && !replace)
        clear(target, {0, 0, 0, 1});
    if (mainLayer.valid && outgoing.valid)
        passes_->drawLayer(*shaders_, target, outgoing.slot, &mainLayer.slot, static_cast<float>(1 - mix),
                           static_cast<float>(mix), replace);
    else if (mainLayer.valid || outgoing.valid)
        passes_->drawLayer(*shaders_, target, mainLayer.valid ? mainLayer.slot : outgoing.slot, nullptr, 1, 0, replace);
}

void OutputCompositor::drawPip(const LayerTarget& target, double canvasWidth, double canvasHeight,
                               const PictureInPictureConfig& pip, RenderedContent& result)
{
    const MixerSnapshot& snapshot = *snapshot_;
    if (!pip.isEnabled || !pip.inputKey)
        return;
    const std::shared_ptr<Input> input = snapshot.findInput(pip.inputKey);
    IVideoSource* source = input ? input->videoSource() : nullptr;
    if (!source)
        return;
    const bool keyed = pip.keying.isEnabled;
    // The keying pass reads a picture's planes itself; an unkeyed window is scaled, which needs RGB.
    const InputTexture* shown = picture(source, result, !keyed);
    if (!shown)
        return;

    const Rect crop = cropRect(shown->width, shown->height, snapshot.cropFor(*pip.inputKey));
    const double sourceWidth = keyed ? shown->width : crop.width;
    const double sourceHeight = keyed ? shown->height : crop.height;
    const PipPlacement placement = pipPlacement(canvasWidth, canvasHeight, pip, sourceWidth, sourceHeight,
                                                snapshot.aspectModeFor(*pip.inputKey), keyed);
    if (!placement.valid)
        return;

    LayerSlot slot;
    if (keyed) {
        // A keyed picture is stretched whole into its box; the input's crop does not apply.
        const InputTexture* key = cache_->chromaKeyed(*shown, keyParams(pip.keying));
        if (!key)
            return;
        slot = pictureLayer(*key, placement.image, placement.visible);
        if (pip.keying.lightWrap > 0) {
            // Taken before the PIP is drawn: it blurs what lies under the PIP.
            if (const auto wrap = applyLightWrap(target, placement.box, canvasHeight * 24 / 1080)) {
                slot.wrapTexture = wrap->texture;
                slot.wrapMap = wrap->mapping;
                slot.wrapAmount = static_cast<float>(pip.keying.lightWrap);
            }
        }
    } else {
        slot = pictureLayer(*shown, placement.image, placement.visible);
        slot.uv = uvOf(crop, shown->width, shown->height);
    }
    if (pip.showBorder) {
        // Drawn with the picture, over it, in the same pass.
        const Rect& box = placement.box;
        slot.border = LayerBorder{box, {box.x + 1, box.y + 1, box.width - 2, box.height - 2}, 4, 1, pipBorderColor};
    }
    draw(target, slot);
}

OutputCompositor::Layer OutputCompositor::inputLayer(const Uuid& id, const Rect& region, bool applyKeying,
                                                     const std::optional<ChromaKeyConfig>& keying,
                                                     RenderedContent& result, std::optional<FitMode> fitOverride)
{
    const std::shared_ptr<Input> input = snapshot_->findInput(id);
    IVideoSource* source = input ? input->videoSource() : nullptr;
    if (!source)
        return {};
    const InputTexture* shown = picture(source, result, false);
    if (!shown)
        return {};
    if (keying && applyKeying) {
        const InputTexture* key = cache_->chromaKeyed(*shown, keyParams(*keying));
        if (!key)
            return {};
        return {pictureLayer(*key, region, region), true, false};
    }
    const Rect crop = cropRect(shown->width, shown->height, snapshot_->cropFor(id));
    const FitMode fit = fitOverride.value_or(aspectFitMode(snapshot_->aspectModeFor(id)));
    const FittedRect fitted = fitRect(crop.width, crop.height, fit, region.width, region.height);
    LayerSlot slot = pictureLayer(*shown, moved(fitted.image, region.x, region.y), moved(fitted.visible, region.x, region.y));
    slot.uv = uvOf(crop, shown->width, shown->height);
    return {slot, true, !shown->hasAlpha, shown};
}

bool OutputCompositor::readyToDraw(const LayerTarget& target, Layer& layer)
{
    if (!layer.valid || layer.slot.texture || showsTexelsOneToOne(layer.slot, target))
        return layer.valid;
    const InputTexture* converted = layer.picture ? cache_->rgb(*layer.picture) : nullptr;
    layer.valid = converted != nullptr;
    if (converted)
        layer.slot.texture = converted->texture;
    return layer.valid;
}

std::optional<OutputCompositor::LightWrap> OutputCompositor::applyLightWrap(const LayerTarget& target, const Rect& box,
                                                                           double radius)
{
    if (!target.framebuffer)
        return std::nullopt;
    const double margin = 3 * radius;
    const PixelRect area = pixelRect(box.x - margin - target.offsetX, box.y - margin - target.offsetY,
                                     box.right() + margin - target.offsetX, box.bottom() + margin - target.offsetY,
                                     target.width, target.height);
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    if (width <= 0 || height <= 0)
        return std::nullopt;
    const int quarterWidth = std::max(1, (width + 3) / 4);
    const int quarterHeight = std::max(1, (height + 3) / 4);
    RenderTarget* quarter = pool_->acquire(quarterWidth, quarterHeight, GL_RGBA8);
    RenderTarget* across = pool_->acquire(quarterWidth, quarterHeight, GL_RGBA8);
    RenderTarget* blurred = pool_->acquire(quarterWidth, quarterHeight, GL_RGBA8);
    if (!quarter || !across || !blurred)
        return std::nullopt;

    // Reduced to a quarter in one filtered copy: each quarter pixel is the bilinear sample at its
    // centre, as drawing a full-size copy into it would give.
    passes_->copyPixels(target.framebuffer, area, quarter->framebuffer(), {0, 0, quarterWidth, quarterHeight});

    const double sigma = radius / 4;
    PassCB blur{};
    blur.srcSize[0] = static_cast<float>(quarterWidth);
    blur.srcSize[1] = static_cast<float>(quarterHeight);
    blur.blur[0] = static_cast<float>(sigma);
    blur.blur[1] = static_cast<float>(std::ceil(3 * sigma));
    blur.blur[2] = 1;
    passes_->runPass(*shaders_, across->framebuffer(), quarterWidth, quarterHeight, PassShader::blur,
                     quarter->texture(), 0, blur);
    blur.blur[2] = 0;
    blur.blur[3] = 1;
    passes_->runPass(*shaders_, blurred->framebuffer(), quarterWidth, quarterHeight, PassShader::blur,
                     across->texture(), 0, blur);

    return LightWrap{blurred->texture(),
                     {static_cast<float>(area.left + target.offsetX), static_cast<float>(area.top + target.offsetY),
                      1.0f / static_cast<float>(width), 1.0f / static_cast<float>(height)}};
}

const InputTexture* OutputCompositor::picture(IVideoSource* source, RenderedContent& result, bool asRgb)
{
    const InputTexture* shown = asRgb ? cache_->get(source) : cache_->getPlanes(source);
    if (shown)
        noteSourceUsed(result, *shown);
    else
        noteSourceMissing(result, source);
    return shown;
}

void OutputCompositor::noteSourceUsed(RenderedContent& result, const InputTexture& picture)
{
    const auto listed = [&](const SourceUse& use) { return use.source == picture.source; };
    if (std::any_of(result.sources.begin(), result.sources.end(), listed))
        return;
    result.sources.push_back({picture.source, picture.sequence});
    result.newestTimestamp = std::max(result.newestTimestamp, picture.timestamp);
    result.renderTicks = MonotonicClock::ticks();
}

void OutputCompositor::noteSourceMissing(RenderedContent& result, IVideoSource* source)
{
    const auto listed = [&](const SourceUse& use) { return use.source == source; };
    if (std::none_of(result.sources.begin(), result.sources.end(), listed))
        result.sources.push_back({source, 0});
}

} // namespace korvo
