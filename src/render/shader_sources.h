#pragma once
// The GLSL texts of the compositor: the layer pass and the full-target passes, and the YUV
// decoding both use (compiled ahead of either). Each text holds several entry points;
// ShaderLibrary compiles one entry at a time.

namespace korvo::shader_sources {

extern const char* const yuvName;    // "Yuv.glsl": decodeYuv, chromaAt, planar420Rgb
extern const char* const yuv;

extern const char* const layerName;  // "Layer.glsl": VSQuad, PSLayer
extern const char* const layer;
extern const char* const passesName; // "Passes.glsl": VSFull and the full-target passes
extern const char* const passes;

} // namespace korvo::shader_sources
