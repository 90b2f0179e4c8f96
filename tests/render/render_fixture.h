#pragma once
// A test that plays the render thread: it holds the Gpu's lock for its whole body, with the
// shaders compiled and the pass resources made, and helpers to make and read pictures.

#include "core/gpu.h"
#include "inputs/video_source.h"
#include "render/pass_resources.h"
#include "render/render_target.h"
#include "render/shader_library.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace korvo::test {

// A video source whose newest frame the test sets; counts how often it was asked for it.
class TestSource : public IVideoSource {
public:
    std::shared_ptr<const VideoFrame> latestFrame() override
    {
        ++calls;
        return frame;
    }
    std::shared_ptr<const VideoFrame> frame;
    int calls = 0;
};

class RenderTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A BGRA (or, with rgba, R G B A) texture of the picture, rows top first.
    GLuint makeTexture(const std::vector<uint8_t>& pixels, int width, int height, bool rgba = false);
    // A target of that size and format, made or failing the test.
    std::unique_ptr<RenderTarget> makeTarget(int width, int height, GLenum internalFormat = GL_RGBA8);
    void clearTarget(const RenderTarget& target, float r, float g, float b, float a);

    Gpu gpu;
    std::unique_ptr<ShaderLibrary> shaders;
    std::unique_ptr<PassResources> passes;

private:
    std::unique_lock<GpuContextLock> lock_;
    std::vector<GLuint> textures_;
};

// A texture's level 0 as B G R A bytes (R G B A with rgbaOrder), rows top first.
std::vector<uint8_t> readTexture(GLuint texture, int width, int height, bool rgbaOrder = false);

// The target's pixels, rows top first: B G R A bytes for RGBA8 (R G B A with rgbaOrder), one
// byte per pixel for R8.
std::vector<uint8_t> readTarget(const RenderTarget& target, bool rgbaOrder = false);

std::vector<uint8_t> randomBytes(size_t count, unsigned seed);

// Random premultiplied B G R A pixels, some fully transparent.
std::vector<uint8_t> randomPremultiplied(int width, int height, unsigned seed);

// Keeps a premultiplied BGRA picture as "<name>.png" in the build folder for a person to look at.
void keepPicture(const std::string& name, const std::vector<uint8_t>& bgra, int width, int height);

// The first byte that differs by more than `tolerance`, as text; empty when none does.
std::string firstDifference(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected, int tolerance,
                            int bytesPerPixel, int width);

} // namespace korvo::test
