#pragma once
// What the layer pass draws (one or two slots) and where (a target showing part of a canvas).
// Plain values; rectangles are {x, y, width, height} in canvas pixels.

#include "render/geometry.h"
#include "render/pass_constants.h"

#include <epoxy/gl.h>

#include <cmath>
#include <optional>

namespace korvo {

struct LayerColor {
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 0;
};

struct LayerUv {
    float u0 = 0;
    float v0 = 0;
    float du = 1;
    float dv = 1;
};

// A 4:2:0 picture (NV12, P010) still in its two planes, with what decodes it: the passes that
// read it convert it where they sample it, so its pixels are never written as RGB first.
struct YuvPlanes {
    GLuint luma = 0;
    GLuint chroma = 0;
    float coef[4] = {};  // as PassCB's yuvCoef
    float range[4] = {}; // as PassCB's yuvRange
    int chromaWidth = 0;
    int chromaHeight = 0;
    float codeScale = 1;
};

// A rounded-rectangle outline drawn over a slot's picture in the same draw.
struct LayerBorder {
    Rect clip;        // the outline's visible part
    Rect path;        // the path it is centred on
    float cornerRadius = 0;
    float halfLineWidth = 0;
    LayerColor color; // premultiplied
};

struct LayerSlot {
    LayerSlotKind kind = LayerSlotKind::none;
    GLuint texture = 0;   // none for solid, stroke and none, and for a picture only in its planes
    YuvPlanes planes;     // a picture not yet converted: drawn from these where shown one to one
    // The texture's pixel size, when the caller knows it: a slot that shows its texels one to one
    // (unscaled, unturned, on whole pixels) is then fetched instead of filtered, which is the same
    // picture for less work.
    int textureWidth = 0;
    int textureHeight = 0;
    int rotation = 0;     // quarter turns clockwise
    Rect place;           // where the whole displayed picture would lie
    Rect clip;            // the visible part
    LayerUv uv;           // the sub-rectangle of the displayed picture shown
    LayerColor color;     // premultiplied
    Rect strokeRect;      // the outline's path
    float cornerRadius = 0;
    float halfLineWidth = 0;
    GLuint wrapTexture = 0;             // the blurred background; none: no light wrap
    LayerUv wrapMap{0, 0, 1, 1};        // x, y, 1/width, 1/height of that background on the canvas
    float wrapAmount = 0;
    std::optional<LayerBorder> border;  // only on a single slot showing a picture
};

// The target's framebuffer and size; canvas position = target pixel + offset (a target showing
// the right half of a double-width canvas has offsetX = its own width).
struct LayerTarget {
    GLuint framebuffer = 0;
    int width = 0;
    int height = 0;
    double offsetX = 0;
    double offsetY = 0;
};

// Whether each pixel centre of the target falls on a texel centre of the slot's picture: unturned,
// at scale 1 and shifted by whole pixels. Such a slot is fetched rather than filtered.
inline bool showsTexelsOneToOne(const LayerSlot& slot, const LayerTarget& target)
{
    const auto isWhole = [](double value) { return std::abs(value - std::round(value)) < 1e-4; };
    if (slot.rotation != 0 || slot.textureWidth < 1 || slot.textureHeight < 1)
        return false;
    const double texelsX = static_cast<double>(slot.uv.du) * slot.textureWidth;
    const double texelsY = static_cast<double>(slot.uv.dv) * slot.textureHeight;
    return std::abs(texelsX - slot.place.width) < 1e-4 && std::abs(texelsY - slot.place.height) < 1e-4 &&
           isWhole(target.offsetX - slot.place.x + static_cast<double>(slot.uv.u0) * slot.textureWidth) &&
           isWhole(target.offsetY - slot.place.y + static_cast<double>(slot.uv.v0) * slot.textureHeight);
}

// Whether a visible rectangle covers every pixel of the target whole, so that the layer pass
// gives each of them full coverage.
inline bool coversTarget(const Rect& clip, const LayerTarget& target)
{
    return clip.x <= target.offsetX && clip.y <= target.offsetY && clip.right() >= target.offsetX + target.width &&
           clip.bottom() >= target.offsetY + target.height;
}

} // namespace korvo
