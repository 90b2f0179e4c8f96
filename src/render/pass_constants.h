#pragma once
// The uniform blocks of the layer pass and the full-target passes, laid out as GLSL's std140
// places them (every field on a 16-byte boundary except the tail of PassCB), and the slot kinds
// the layer shader knows. Plain values.

#include <cstddef>
#include <cstdint>

namespace korvo {

// What one slot of the layer pass contributes.
enum class LayerSlotKind : int32_t {
    premultiplied = 0, // premultiplied RGBA texture
    opaque = 1,        // texture with alpha forced to 1
    straight = 2,      // straight-alpha texture, premultiplied in the shader
    solid = 3,         // solid colour
    stroke = 4,        // rounded-rectangle outline
    none = 5,          // nothing
    tint = 6,          // premultiplied texture multiplied by the slot colour
};

// Rectangles as (x0, y0, x1, y1) are edges; placements as (x, y, 1/width, 1/height); all in pixels.
struct LayerCB {
    float quad[4];         // the drawn quad in target pixels
    float rtSize[2];       // target width and height
    float canvasOffset[2]; // canvas position = target pixel + this
    float clip0[4];
    float place0[4];
    float uv0[4];    // u0, v0, du, dv of the displayed picture
    float color0[4]; // premultiplied
    int32_t flags0[4]; // kind, quarter turns clockwise, light wrap on, 0
    float clip1[4];
    float place1[4];
    float uv1[4];
    int32_t flags1[4];
    float weights[4];      // slot 0 weight, slot 1 weight, light-wrap amount
    float strokeRect[4];   // stroke path edges in canvas pixels
    float strokeParams[4]; // corner radius, half line width
    float wrapMap[4];      // blurred background placement in canvas pixels
};
static_assert(sizeof(LayerCB) == 240);
static_assert(offsetof(LayerCB, clip0) == 32 && offsetof(LayerCB, flags1) == 160 && offsetof(LayerCB, wrapMap) == 224);

// What only some layer variants read: the outline laid over slot 0 and the decoding of slots
// drawn from a 4:2:0 picture's planes.
struct LayerExtraCB {
    float borderClip[4];  // edges in canvas pixels
    float borderColor[4]; // premultiplied
    float yuvCoef0[4];    // as PassCB's yuvCoef, yuvRange
    float yuvRange0[4];
    float yuvParams0[4];  // chroma width and height, code scale
    float yuvCoef1[4];
    float yuvRange1[4];
    float yuvParams1[4];
};
static_assert(sizeof(LayerExtraCB) == 128);

struct PassCB {
    float yuvCoef[4];   // R = Y + x Cr; G = Y - y Cb - z Cr; B = Y + w Cb
    float yuvRange[4];  // Y = (y - x) * y; C = (c - z) * w, on normalised code values
    float srcSize[4];   // luma (or source) width and height, chroma width and height
    float encKr[4];     // Kr, Kg, Kb of the encoders
    float keyColor[4];  // key colour, tolerance
    float keyParams[4]; // edge softness, spill suppression, source kind (0 premultiplied, 1 opaque, 2 straight)
    float blur[4];      // sigma, radius in taps, direction
    float codeScale;    // texture sample to normalised code value
    int32_t layout;     // packed 4:2:2 byte order: 0 UYVY, 1 YUY2
    float pad[2];
};
static_assert(sizeof(PassCB) == 128);
static_assert(offsetof(PassCB, codeScale) == 112 && offsetof(PassCB, layout) == 116);

} // namespace korvo
