#pragma once
// What the layer pass draws (one or two slots) and where (a target showing part of a canvas).
// Plain values; rectangles are {x, y, width, height} in canvas pixels.

#include "render/geometry.h"
#include "render/pass_constants.h"

#include <epoxy/gl.h>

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

struct LayerSlot {
    LayerSlotKind kind = LayerSlotKind::none;
    GLuint texture = 0;   // none for solid, stroke and none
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

// Whether a visible rectangle covers every pixel of the target whole, so that the layer pass
// gives each of them full coverage.
inline bool coversTarget(const Rect& clip, const LayerTarget& target)
{
    return clip.x <= target.offsetX && clip.y <= target.offsetY && clip.right() >= target.offsetX + target.width &&
           clip.bottom() >= target.offsetY + target.height;
}

} // namespace korvo
