#pragma once
// The compositor's shaders, compiled from GLSL at start: the layer programs (VSQuad with PSLayer)
// and one program per full-target pass (VSFull with that pass's fragment entry).
//
// The layer pass is compiled once for every combination of what a draw uses (how the first slot
// is filled, light wrap, a border, a second slot): a software rasteriser runs every branch of a
// shader for every pixel, so a solid fill must not pay for texture samples it does not take.
// Light wrap and the border come only with a single slot that shows a picture.
//
// Owned by the compositor on the render thread; compileAll runs with the Gpu's lock held. The
// destructor takes the lock itself and must run before the Gpu goes.

#include <epoxy/gl.h>

#include <array>
#include <string>

namespace korvo {

class Gpu;

enum class PassShader : int {
    packed422 = 0, // PSPacked422: UYVY or YUY2 to RGB
    planar420,     // PSPlanar420: NV12 or P010 to RGB
    toUyvy,        // PSToUyvy
    toNv12,        // PSToNv12
    unpremultiply, // PSUnpremultiply
    chromaKey,     // PSChromaKey
    blur,          // PSBlur
    chromaKeyPlanes, // PSChromaKey reading a 4:2:0 picture's two planes (luma A, chroma B)
};
inline constexpr int passShaderCount = 8;

// How a slot of a layer draw is filled: texture filters its picture, texels fetches a picture
// shown one to one, planes decodes a 4:2:0 picture shown one to one from its two planes.
enum class LayerFill : int { none = 0, solid = 1, stroke = 2, texture = 3, texels = 4, planes = 5 };

// The parts of the layer pass one draw uses.
struct LayerVariant {
    LayerFill first = LayerFill::texture;
    bool wrap = false;                  // the first slot has light wrap
    bool border = false;                // an outline is laid over the first slot
    LayerFill second = LayerFill::none; // none, texture (any kind), texels or planes
};
inline constexpr int layerVariantCount = 96; // every combination; only those a draw can use are made

// Uniform-block bindings the programs are linked with.
inline constexpr GLuint layerBlockBinding = 0;
inline constexpr GLuint passBlockBinding = 1;
inline constexpr GLuint layerExtraBlockBinding = 2;

class ShaderLibrary {
public:
    explicit ShaderLibrary(Gpu& gpu) : gpu_(gpu) {}
    ~ShaderLibrary();
    ShaderLibrary(const ShaderLibrary&) = delete;
    ShaderLibrary& operator=(const ShaderLibrary&) = delete;

    // Compiles VSQuad, every variant of PSLayer, VSFull and the eight passes in that order and
    // links the programs, stopping at the first failure: then false, with "<file>:<entry>: " and
    // the driver's log in error. Programs made before the failure stay.
    bool compileAll(std::string& error);

    // Compiles one entry point of a source text as a shader of that stage, with `defines` (lines
    // of "#define") and then `library` (functions the text calls) before the text; 0 on failure,
    // with "<fileName>:<entry>: " and the driver's log in error. Needs the Gpu's lock.
    static GLuint compile(const char* source, const char* fileName, const char* entry, GLenum stage,
                          std::string& error, const std::string& defines = {}, const char* library = "");

    // The program of a variant; 0 for one no draw can use (light wrap or a border with a second
    // slot, or on a slot that shows no picture).
    GLuint layerProgram(const LayerVariant& variant) const;
    GLuint passProgram(PassShader shader) const { return passPrograms_[static_cast<size_t>(shader)]; }

private:
    void release();

    Gpu& gpu_;
    std::array<GLuint, layerVariantCount> layerPrograms_{};
    std::array<GLuint, passShaderCount> passPrograms_{};
};

} // namespace korvo
