// Render targets and their pool: reuse by exact size and format, one target per acquire within
// a frame, release after 600 idle frames.

#include "render_fixture.h"

#include <array>

namespace korvo::test {
namespace {

using RenderTargetTest = RenderTest;

std::vector<uint8_t> toBytesOfColour(int pixels, std::array<uint8_t, 4> bgra)
{
    std::vector<uint8_t> bytes;
    for (int i = 0; i < pixels; ++i)
        bytes.insert(bytes.end(), bgra.begin(), bgra.end());
    return bytes;
}

TEST_F(RenderTargetTest, ATargetCanBeDrawnIntoAndSampled)
{
    const auto target = makeTarget(5, 3);
    EXPECT_EQ(target->width(), 5);
    EXPECT_EQ(target->internalFormat(), static_cast<GLenum>(GL_RGBA8));
    clearTarget(*target, 1, 0, 0, 1);
    EXPECT_EQ(readTexture(target->texture(), 5, 3), toBytesOfColour(5 * 3, {0, 0, 255, 255}));
}

TEST_F(RenderTargetTest, ImpossibleSizesLeaveTheTargetEmpty)
{
    RenderTarget target(gpu);
    ASSERT_TRUE(createRenderTarget(4, 4, GL_R8, target));
    const GLuint old = target.texture();
    for (const auto& [width, height] : {std::pair{0, 4}, std::pair{4, -1}, std::pair{1 << 20, 4}}) {
        EXPECT_FALSE(createRenderTarget(width, height, GL_RGBA8, target)) << width << "x" << height;
        EXPECT_EQ(target.texture(), 0u);
        EXPECT_EQ(target.framebuffer(), 0u);
        EXPECT_EQ(target.width(), 0);
        EXPECT_EQ(target.internalFormat(), 0u);
    }
    EXPECT_FALSE(glIsTexture(old));
    while (glGetError() != GL_NO_ERROR) {
    }
}

TEST_F(RenderTargetTest, PoolHandsOutOneTargetPerAcquireAndReusesThemNextFrame)
{
    RenderTargetPool pool(gpu);
    RenderTarget* first = pool.acquire(64, 32, GL_RGBA8);
    RenderTarget* second = pool.acquire(64, 32, GL_RGBA8);
    RenderTarget* nv12 = pool.acquire(64, 48, GL_R8);
    ASSERT_TRUE(first && second && nv12);
    EXPECT_NE(first, second);
    EXPECT_NE(first->texture(), second->texture());
    pool.endFrame();

    EXPECT_EQ(pool.acquire(64, 32, GL_RGBA8), first);
    EXPECT_EQ(pool.acquire(64, 32, GL_RGBA8), second);
    RenderTarget* third = pool.acquire(64, 32, GL_RGBA8);
    EXPECT_NE(third, first);
    EXPECT_NE(third, second);
    EXPECT_EQ(pool.acquire(64, 48, GL_R8), nv12);
    EXPECT_NE(pool.acquire(64, 32, GL_R8), nv12); // another size is another target
    EXPECT_EQ(pool.acquire(0, 32, GL_RGBA8), nullptr);
    pool.endFrame();
}

TEST_F(RenderTargetTest, PoolFreesATargetNotAcquiredForSixHundredFrames)
{
    RenderTargetPool pool(gpu);
    const GLuint stale = pool.acquire(32, 32, GL_RGBA8)->texture();
    RenderTarget* kept = pool.acquire(16, 16, GL_RGBA8);
    pool.endFrame();
    for (int frame = 1; frame <= RenderTargetPool::maxIdleFrames; ++frame) {
        EXPECT_EQ(pool.acquire(16, 16, GL_RGBA8), kept);
        pool.endFrame();
    }
    EXPECT_TRUE(glIsTexture(stale));
    EXPECT_EQ(pool.acquire(16, 16, GL_RGBA8), kept);
    pool.endFrame();
    EXPECT_FALSE(glIsTexture(stale));
    EXPECT_EQ(pool.acquire(16, 16, GL_RGBA8), kept);
}

} // namespace
} // namespace korvo::test
