#include "render_fixture.h"

#include "core/paths.h"
#include "inputs/io/png_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>

namespace korvo::test {

void RenderTest::SetUp()
{
    ASSERT_TRUE(gpu.initialize()) << gpu.error();
    lock_ = std::unique_lock(gpu.contextLock);
    shaders = std::make_unique<ShaderLibrary>(gpu);
    std::string error;
    ASSERT_TRUE(shaders->compileAll(error)) << error;
    passes = std::make_unique<PassResources>(gpu);
    ASSERT_TRUE(passes->create());
}

void RenderTest::TearDown()
{
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    glDeleteTextures(static_cast<GLsizei>(textures_.size()), textures_.data());
    passes.reset();
    shaders.reset();
    lock_.unlock();
}

GLuint RenderTest::makeTexture(const std::vector<uint8_t>& pixels, int width, int height, bool rgba)
{
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, rgba ? GL_RGBA : GL_BGRA, GL_UNSIGNED_BYTE,
                 pixels.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    textures_.push_back(texture);
    return texture;
}

std::unique_ptr<RenderTarget> RenderTest::makeTarget(int width, int height, GLenum internalFormat)
{
    auto target = std::make_unique<RenderTarget>(gpu);
    EXPECT_TRUE(createRenderTarget(width, height, internalFormat, *target));
    return target;
}

void RenderTest::clearTarget(const RenderTarget& target, float r, float g, float b, float a)
{
    // Clearing obeys the scissor and the colour mask, which a test may have left set on purpose.
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    GLboolean mask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target.framebuffer());
    glClearColor(r, g, b, a);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glColorMask(mask[0], mask[1], mask[2], mask[3]);
    if (scissor)
        glEnable(GL_SCISSOR_TEST);
}

std::vector<uint8_t> readTarget(const RenderTarget& target, bool rgbaOrder)
{
    const bool singleChannel = target.internalFormat() == GL_R8;
    const size_t bytesPerPixel = singleChannel ? 1 : 4;
    std::vector<uint8_t> pixels(static_cast<size_t>(target.width()) * target.height() * bytesPerPixel);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, target.framebuffer());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, target.width(), target.height(), singleChannel ? GL_RED : rgbaOrder ? GL_RGBA : GL_BGRA,
                 GL_UNSIGNED_BYTE, pixels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return pixels;
}

std::vector<uint8_t> readTexture(GLuint texture, int width, int height, bool rgbaOrder)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, rgbaOrder ? GL_RGBA : GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    return pixels;
}

std::vector<uint8_t> randomBytes(size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count);
    for (auto& byte : bytes)
        byte = static_cast<uint8_t>(random());
    return bytes;
}

std::vector<uint8_t> randomPremultiplied(int width, int height, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> pixels;
    for (int i = 0; i < width * height; ++i) {
        const unsigned alpha = random() % 4 == 0 ? 0 : random() % 256;
        for (int c = 0; c < 3; ++c)
            pixels.push_back(static_cast<uint8_t>(alpha == 0 ? 0 : random() % (alpha + 1)));
        pixels.push_back(static_cast<uint8_t>(alpha));
    }
    return pixels;
}

void keepPicture(const std::string& name, const std::vector<uint8_t>& bgra, int width, int height)
{
    io::BgraImage straight{width, height, true, bgra};
    for (size_t i = 0; i + 3 < straight.pixels.size(); i += 4) {
        const unsigned alpha = straight.pixels[i + 3];
        for (size_t c = 0; c < 3 && alpha > 0; ++c)
            straight.pixels[i + c] = static_cast<uint8_t>(std::min(255u, (straight.pixels[i + c] * 255u + alpha / 2) / alpha));
    }
    std::string bytes, error;
    ASSERT_TRUE(io::encodePng(straight, bytes, error)) << error;
    const std::filesystem::path folder = KORVO_TEST_PICTURES;
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(writeFileAtomic(folder / (name + ".png"), bytes, &error)) << error;
}

std::string firstDifference(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected, int tolerance,
                            int bytesPerPixel, int width)
{
    if (actual.size() != expected.size())
        return fmt::format("{} bytes instead of {}", actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        if (std::abs(actual[i] - expected[i]) > tolerance) {
            const size_t pixel = i / static_cast<size_t>(bytesPerPixel);
            return fmt::format("pixel ({}, {}) byte {}: {} instead of {}", pixel % static_cast<size_t>(width),
                               pixel / static_cast<size_t>(width), i % static_cast<size_t>(bytesPerPixel), actual[i],
                               expected[i]);
        }
    }
    return {};
}

} // namespace korvo::test
