#include "render/shader_sources.h"

namespace korvo::shader_sources {

// Each entry point is compiled on its own, with VERTEX_STAGE defined for the vertex shaders.
// Rows of every texture and target are stored top first, so target row y lies at clip
// y = y / height * 2 - 1 and gl_FragCoord.xy is the pixel centre counted from the top left.

const char* const yuvName = "Yuv.glsl";
const char* const yuv = R"glsl(
#ifndef VERTEX_STAGE
// Normalised code values to RGB: Y = (y - range.x) * range.y, C = (c - range.z) * range.w;
// R = Y + coef.x Cr, G = Y - coef.y Cb - coef.z Cr, B = Y + coef.w Cb, each clamped to 0..1.
vec3 decodeYuv(float y, float cb, float cr, vec4 coef, vec4 range)
{
    float Y = (y - range.x) * range.y;
    float Cb = (cb - range.z) * range.w;
    float Cr = (cr - range.z) * range.w;
    vec3 rgb = vec3(Y + coef.x * Cr, Y - coef.y * Cb - coef.z * Cr, Y + coef.w * Cb);
    return clamp(rgb, 0.0, 1.0);
}

// Linear filtering of a chroma plane of `size` texels at texel position `at` (texel centres at
// .5), edges repeated. Done by hand because some drivers filter 8-bit textures in 8 bits, an
// error the conversion to RGB doubles.
vec2 chromaAt(sampler2D plane, vec2 at, ivec2 size)
{
    vec2 position = at - 0.5;
    vec2 base = floor(position);
    vec2 f = position - base;
    ivec2 last = size - 1;
    ivec2 p0 = clamp(ivec2(base), ivec2(0), last);
    ivec2 p1 = clamp(ivec2(base) + 1, ivec2(0), last);
    vec2 top = mix(texelFetch(plane, ivec2(p0.x, p0.y), 0).rg, texelFetch(plane, ivec2(p1.x, p0.y), 0).rg, f.x);
    vec2 bottom = mix(texelFetch(plane, ivec2(p0.x, p1.y), 0).rg, texelFetch(plane, ivec2(p1.x, p1.y), 0).rg, f.x);
    return mix(top, bottom, f.y);
}

// The colour of luma texel p of a 4:2:0 picture in two planes (NV12, P010). Chroma is sited left
// and centred vertically between its two luma rows. params: chroma width and height, the factor
// that turns samples into normalised code values.
vec3 planar420Rgb(sampler2D luma, sampler2D chroma, ivec2 p, vec4 coef, vec4 range, vec4 params)
{
    float y = texelFetch(luma, p, 0).r * params.z;
    vec2 c = chromaAt(chroma, vec2(float(p.x) * 0.5 + 0.5, float(p.y) * 0.5 + 0.25), ivec2(params.xy)) * params.z;
    return decodeYuv(y, c.x, c.y, coef, range);
}
#endif
)glsl";

const char* const layerName = "Layer.glsl";
const char* const layer = R"glsl(
layout(std140) uniform LayerCB {
    vec4 gQuad;
    vec2 gRtSize;
    vec2 gCanvasOffset;
    vec4 gClip0;
    vec4 gPlace0;
    vec4 gUv0;
    vec4 gColor0;
    ivec4 gFlags0;
    vec4 gClip1;
    vec4 gPlace1;
    vec4 gUv1;
    ivec4 gFlags1;
    vec4 gWeights;
    vec4 gStrokeRect;
    vec4 gStrokeParams;
    vec4 gWrapMap;
};

// What only some variants read: the border drawn with slot 0, and the decoding of slots whose
// picture is still in its YUV planes (gTex0 and gTex1 then hold the luma).
layout(std140) uniform LayerExtraCB {
    vec4 gBorderClip; // x0, y0, x1, y1 in canvas pixels
    vec4 gBorderColor; // premultiplied
    vec4 gYuvCoef0;
    vec4 gYuvRange0;
    vec4 gYuvParams0; // chroma width and height, code scale
    vec4 gYuvCoef1;
    vec4 gYuvRange1;
    vec4 gYuvParams1;
};

uniform sampler2D gTex0;
uniform sampler2D gTex1;
uniform sampler2D gWrapTex;
uniform sampler2D gChroma0;
uniform sampler2D gChroma1;

const int KIND_PREMUL = 0;
const int KIND_OPAQUE = 1;
const int KIND_STRAIGHT = 2;
const int KIND_SOLID = 3;
const int KIND_STROKE = 4;
const int KIND_NONE = 5;
const int KIND_TINT = 6;

#ifdef VERTEX_STAGE
void VSQuad()
{
    vec2 t = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    vec2 p = gQuad.xy + t * (gQuad.zw - gQuad.xy);
    gl_Position = vec4(p.x / gRtSize.x * 2.0 - 1.0, p.y / gRtSize.y * 2.0 - 1.0, 0.0, 1.0);
}
#else

// The share of the pixel footprint [q - 0.5, q + 0.5] inside the clip edges.
float coverage(vec2 q, vec4 clip)
{
    vec2 inside = clamp(min(q + 0.5, clip.zw) - max(q - 0.5, clip.xy), 0.0, 1.0);
    return inside.x * inside.y;
}

// A rounded-rectangle outline centred on the path, with a one-pixel soft edge.
float strokeCoverage(vec2 q)
{
    vec2 centre = (gStrokeRect.xy + gStrokeRect.zw) * 0.5;
    vec2 halfSize = (gStrokeRect.zw - gStrokeRect.xy) * 0.5;
    float radius = gStrokeParams.x;
    vec2 k = abs(q - centre) - (halfSize - radius);
    float d = length(max(k, 0.0)) + min(max(k.x, k.y), 0.0) - radius;
    return clamp(gStrokeParams.y + 0.5 - abs(d), 0.0, 1.0);
}

vec2 rotateUv(vec2 d, int quarterTurns)
{
    if (quarterTurns == 1)
        return vec2(d.y, 1.0 - d.x);
    if (quarterTurns == 2)
        return vec2(1.0 - d.x, 1.0 - d.y);
    if (quarterTurns == 3)
        return vec2(1.0 - d.y, d.x);
    return d;
}

vec4 applyKind(vec4 s, int kind, vec4 color)
{
    if (kind == KIND_OPAQUE)
        s.a = 1.0;
    else if (kind == KIND_STRAIGHT)
        s.rgb *= s.a;
    else if (kind == KIND_TINT)
        s *= color;
    return s;
}

// The slot's displayed-picture position at q.
vec2 pictureAt(vec2 q, vec4 place, vec4 uv)
{
    return uv.xy + (q - place.xy) * place.zw * uv.zw;
}

// A texture slot's premultiplied sample at q, before coverage.
vec4 textureFill(vec2 q, vec4 place, vec4 uv, ivec4 flags, vec4 color, sampler2D tex)
{
    vec4 s = textureLod(tex, rotateUv(pictureAt(q, place, uv), flags.y), 0.0);
    return applyKind(s, flags.x, color);
}

// The same for a slot that shows its texels one to one: the texel under q, unfiltered.
vec4 texelFill(vec2 q, vec4 place, vec4 uv, ivec4 flags, vec4 color, sampler2D tex)
{
    ivec2 size = textureSize(tex, 0);
    ivec2 texel = clamp(ivec2(floor(pictureAt(q, place, uv) * vec2(size))), ivec2(0), size - 1);
    return applyKind(texelFetch(tex, texel, 0), flags.x, color);
}

// The same for a 4:2:0 picture still in its planes, decoded here: opaque.
vec4 planarTexelFill(vec2 q, vec4 place, vec4 uv, sampler2D luma, sampler2D chroma, vec4 coef, vec4 range,
                     vec4 params)
{
    ivec2 size = textureSize(luma, 0);
    ivec2 texel = clamp(ivec2(floor(pictureAt(q, place, uv) * vec2(size))), ivec2(0), size - 1);
    return vec4(planar420Rgb(luma, chroma, texel, coef, range, params), 1.0);
}

vec4 sampleSlot(vec2 q, vec4 clip, vec4 place, vec4 uv, ivec4 flags, vec4 color, sampler2D tex)
{
    int kind = flags.x;
    if (kind == KIND_NONE)
        return vec4(0.0);
    float cov = coverage(q, clip);
    if (cov <= 0.0)
        return vec4(0.0);
    if (kind == KIND_SOLID)
        return color * cov;
    if (kind == KIND_STROKE)
        return color * cov * strokeCoverage(q);
    return textureFill(q, place, uv, flags, color, tex) * cov;
}

// LAYER_FIRST (0 nothing, 1 solid, 2 stroke, 3 filtered texture, 4 texels one to one, 5 YUV
// planes one to one), LAYER_WRAP, LAYER_BORDER and LAYER_SECOND (0 none, 1 any slot, 2 texels one
// to one, 3 YUV planes one to one) say what this variant of the pass draws; the compositor picks
// the variant that matches its slots.
vec4 PSLayer()
{
    vec2 q = gl_FragCoord.xy + gCanvasOffset;
    float cov = coverage(q, gClip0);
#if LAYER_FIRST == 1
    vec4 a = gColor0 * cov;
#elif LAYER_FIRST == 2
    vec4 a = gColor0 * cov * strokeCoverage(q);
#elif LAYER_FIRST == 3
    vec4 a = cov > 0.0 ? textureFill(q, gPlace0, gUv0, gFlags0, gColor0, gTex0) * cov : vec4(0.0);
#elif LAYER_FIRST == 4
    vec4 a = cov > 0.0 ? texelFill(q, gPlace0, gUv0, gFlags0, gColor0, gTex0) * cov : vec4(0.0);
#elif LAYER_FIRST == 5
    vec4 a = cov > 0.0 ? planarTexelFill(q, gPlace0, gUv0, gTex0, gChroma0, gYuvCoef0, gYuvRange0, gYuvParams0) * cov
                       : vec4(0.0);
#else
    vec4 a = vec4(0.0);
#endif
#if LAYER_WRAP
    if (a.a > 0.0) {
        // The background is scaled by alpha so the result stays premultiplied; the wrap is
        // strongest on half-transparent edges and absent where alpha is 0 or 1.
        vec3 background = textureLod(gWrapTex, (q - gWrapMap.xy) * gWrapMap.zw, 0.0).rgb;
        float e = clamp(1.0 - abs(2.0 * a.a - 1.0), 0.0, 1.0) * gWeights.z * a.a;
        a.rgb = a.rgb + e * (background * a.a - a.rgb);
    }
#endif
    vec4 o = a * gWeights.x;
#if LAYER_SECOND == 1
    o += sampleSlot(q, gClip1, gPlace1, gUv1, gFlags1, gColor0, gTex1) * gWeights.y;
#elif LAYER_SECOND == 2
    float cov1 = coverage(q, gClip1);
    o += (cov1 > 0.0 ? texelFill(q, gPlace1, gUv1, gFlags1, gColor0, gTex1) * cov1 : vec4(0.0)) * gWeights.y;
#elif LAYER_SECOND == 3
    float cov1 = coverage(q, gClip1);
    o += (cov1 > 0.0 ? planarTexelFill(q, gPlace1, gUv1, gTex1, gChroma1, gYuvCoef1, gYuvRange1, gYuvParams1) * cov1
                     : vec4(0.0)) * gWeights.y;
#endif
#if LAYER_BORDER
    // The outline (gStrokeRect, gStrokeParams) laid over the slot in the same draw, as drawing
    // it afterwards would lay it over the blended result.
    vec4 border = gBorderColor * (coverage(q, gBorderClip) * strokeCoverage(q));
    o = border + o * (1.0 - border.a);
#endif
    return o;
}
#endif
)glsl";

const char* const passesName = "Passes.glsl";
const char* const passes = R"glsl(
layout(std140) uniform PassCB {
    vec4 gYuvCoef;
    vec4 gYuvRange;
    vec4 gSrcSize;
    vec4 gEncKr;
    vec4 gKeyColor;
    vec4 gKeyParams;
    vec4 gBlur;
    float gCodeScale;
    int gLayout;
    vec2 gPad;
};

uniform sampler2D gTexA;
uniform sampler2D gTexB;

#ifdef VERTEX_STAGE
// One triangle covering the whole target.
void VSFull()
{
    vec2 t = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(t.x * 2.0 - 1.0, t.y * 2.0 - 1.0, 0.0, 1.0);
}
#else

ivec2 pixel()
{
    return ivec2(gl_FragCoord.xy);
}

vec3 yuvToRgb(float y, float cb, float cr)
{
    return decodeYuv(y, cb, cr, gYuvCoef, gYuvRange);
}

// The pass's decoding of a 4:2:0 picture: luma in gTexA, chroma in gTexB.
vec3 planarPixel(ivec2 p)
{
    return planar420Rgb(gTexA, gTexB, p, gYuvCoef, gYuvRange, vec4(gSrcSize.zw, gCodeScale, 0.0));
}

// Limited-range Y, Cb, Cr of a colour, normalised.
vec3 encodeYuv(vec3 rgb)
{
    float Y = dot(rgb, gEncKr.xyz);
    float Cb = (rgb.b - Y) / (2.0 * (1.0 - gEncKr.z));
    float Cr = (rgb.r - Y) / (2.0 * (1.0 - gEncKr.x));
    return vec3(16.0 / 255.0 + Y * 219.0 / 255.0, 128.0 / 255.0 + Cb * 224.0 / 255.0,
                128.0 / 255.0 + Cr * 224.0 / 255.0);
}

// A texel of a packed 4:2:2 picture as (U, Y0, V, Y1), whichever byte order it has.
vec4 packedTexel(int x, int y)
{
    vec4 t = texelFetch(gTexA, ivec2(x, y), 0);
    return gLayout == 0 ? t : t.grab;
}

// Chroma is sited with the even luma sample; odd pixels average it with the next pair's.
vec4 PSPacked422()
{
    ivec2 p = pixel();
    int pair = p.x >> 1;
    vec4 t = packedTexel(pair, p.y);
    if ((p.x & 1) == 0)
        return vec4(yuvToRgb(t.g, t.r, t.b), 1.0);
    vec4 next = packedTexel(min(pair + 1, int(gSrcSize.z) - 1), p.y);
    return vec4(yuvToRgb(t.a, (t.r + next.r) * 0.5, (t.b + next.b) * 0.5), 1.0);
}

vec4 PSPlanar420()
{
    return vec4(planarPixel(pixel()), 1.0);
}

vec3 sourceRgb(int x, int y)
{
    ivec2 last = ivec2(gSrcSize.xy) - 1;
    return texelFetch(gTexA, min(ivec2(x, y), last), 0).rgb;
}

// Target texel (x, y) holds U Y0 V Y1 of source pixels 2x and 2x + 1.
vec4 PSToUyvy()
{
    ivec2 p = pixel();
    vec3 c0 = encodeYuv(sourceRgb(2 * p.x, p.y));
    vec3 c1 = encodeYuv(sourceRgb(2 * p.x + 1, p.y));
    return vec4((c0.y + c1.y) * 0.5, c0.x, (c0.z + c1.z) * 0.5, c1.x);
}

// Luma rows, then the interleaved Cb Cr rows, each pair from the average of a 2 x 2 block.
vec4 PSToNv12()
{
    ivec2 p = pixel();
    int height = int(gSrcSize.y);
    if (p.y < height)
        return vec4(encodeYuv(sourceRgb(p.x, p.y)).x, 0.0, 0.0, 1.0);
    int x = (p.x >> 1) * 2;
    int y = (p.y - height) * 2;
    vec3 average = (sourceRgb(x, y) + sourceRgb(x + 1, y) + sourceRgb(x, y + 1) + sourceRgb(x + 1, y + 1)) * 0.25;
    vec3 c = encodeYuv(average);
    return vec4((p.x & 1) == 0 ? c.y : c.z, 0.0, 0.0, 1.0);
}

vec4 PSUnpremultiply()
{
    vec4 s = texelFetch(gTexA, pixel(), 0);
    if (s.a > 0.0)
        return vec4(clamp(s.rgb / s.a, 0.0, 1.0), s.a);
    return vec4(0.0);
}

// Keys on the chroma distance from the key colour, on gamma-encoded values, and pulls the
// key's colour out of what remains (spill) for green and blue keys. With KEY_FROM_PLANES the
// source is a 4:2:0 picture in its two planes, decoded here rather than in a pass of its own.
vec4 PSChromaKey()
{
#ifdef KEY_FROM_PLANES
    vec4 s = vec4(planarPixel(pixel()), 1.0);
#else
    vec4 s = texelFetch(gTexA, pixel(), 0);
#endif
    int kind = int(gKeyParams.z);
    if (kind == 1)
        s.a = 1.0;
    vec3 c = kind == 2 ? s.rgb : (s.a > 0.0 ? s.rgb / s.a : vec3(0.0));

    const vec3 weights = vec3(0.299, 0.587, 0.114);
    vec3 key = gKeyColor.rgb;
    float keyY = dot(key, weights);
    vec2 keyChroma = vec2(key.b - keyY, key.r - keyY);
    float Y = dot(c, weights);
    float d = distance(vec2(c.b - Y, c.r - Y), keyChroma);

    float tolerance = gKeyColor.w;
    float softness = gKeyParams.x;
    float alpha;
    if (softness <= 0.0) {
        alpha = d >= tolerance ? 1.0 : 0.0;
    } else {
        float t = clamp((d - tolerance) / softness, 0.0, 1.0);
        alpha = t * t * (3.0 - 2.0 * t);
    }

    vec3 o = c;
    if (key.g > key.r && key.g > key.b)
        o.g = c.g + gKeyParams.y * (min(c.g, max(c.r, c.b)) - c.g);
    else if (key.b > key.r && key.b > key.g)
        o.b = c.b + gKeyParams.y * (min(c.b, max(c.r, c.g)) - c.b);
    alpha *= s.a;
    return vec4(o * alpha, alpha);
}

// One direction of a separable Gaussian over a target of the source's size. The taps fall on
// texel centres, so they are fetched rather than filtered; clamping repeats the edge pixels.
vec4 PSBlur()
{
    // The centre texel, then each pair of neighbours on either side in one filtered fetch placed
    // between the two by their weights: the sum of both weighted texels, in half the fetches.
    // The sampler clamps to the edge, which repeats the edge texels as fetching them would.
    vec2 inv = 1.0 / gSrcSize.xy;
    vec2 dir = gBlur.zw;
    float sigma = max(gBlur.x, 0.001);
    int radius = int(gBlur.y);
    vec2 centre = vec2(pixel()) + 0.5;
    vec4 sum = texelFetch(gTexA, pixel(), 0);
    float total = 1.0;
    for (int i = 1; i <= radius; i += 2) {
        float near = exp(-0.5 * float(i * i) / (sigma * sigma));
        float far = i + 1 <= radius ? exp(-0.5 * float((i + 1) * (i + 1)) / (sigma * sigma)) : 0.0;
        float weight = near + far;
        vec2 offset = dir * (float(i) + far / weight);
        sum += weight * (texture(gTexA, (centre + offset) * inv) + texture(gTexA, (centre - offset) * inv));
        total += 2.0 * weight;
    }
    return sum / total;
}
#endif
)glsl";

} // namespace korvo::shader_sources
