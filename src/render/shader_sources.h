#pragma once
// The GLSL texts of the compositor: the layer pass and the full-target passes. Each text holds
// several entry points; ShaderLibrary compiles one entry at a time.

namespace korvo::shader_sources {

extern const char* const layerName;  // "Layer.glsl": VSQuad, PSLayer
extern const char* const layer;
extern const char* const passesName; // "Passes.glsl": VSFull and the seven full-target passes
extern const char* const passes;

} // namespace korvo::shader_sources
