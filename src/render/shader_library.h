#pragma once
// The compositor's shaders, compiled from GLSL at start: the layer program (VSQuad with PSLayer)
// and one program per full-target pass (VSFull with that pass's fragment entry).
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
};
inline constexpr int passShaderCount = 7;

// Texture units and uniform-block bindings the programs are linked with.
inline constexpr GLuint layerBlockBinding = 0;
inline constexpr GLuint passBlockBinding = 1;

class ShaderLibrary {
public:
    explicit ShaderLibrary(Gpu& gpu) : gpu_(gpu) {}
    ~ShaderLibrary();
    ShaderLibrary(const ShaderLibrary&) = delete;
    ShaderLibrary& operator=(const ShaderLibrary&) = delete;

    // Compiles VSQuad, PSLayer, VSFull and the seven passes in that order and links the
    // programs, stopping at the first failure: then false, with "<file>:<entry>: " and the
    // driver's log in error. Programs made before the failure stay.
    bool compileAll(std::string& error);

    // Compiles one entry point of a source text as a shader of that stage; 0 on failure, with
    // "<fileName>:<entry>: " and the driver's log in error. Needs the Gpu's lock.
    static GLuint compile(const char* source, const char* fileName, const char* entry, GLenum stage,
                          std::string& error);

    GLuint layerProgram() const { return layerProgram_; }
    GLuint passProgram(PassShader shader) const { return passPrograms_[static_cast<size_t>(shader)]; }

private:
    void release();

    Gpu& gpu_;
    GLuint layerProgram_ = 0;
    std::array<GLuint, passShaderCount> passPrograms_{};
};

} // namespace korvo
