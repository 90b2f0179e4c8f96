#include "core/gpu.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace korvo {
namespace {

// Uploads a 2×2 BGRA picture and reads it back through a framebuffer, all under the lock.
std::vector<uint8_t> roundTripTexture(Gpu& gpu, const std::array<uint8_t, 16>& pixels)
{
    std::lock_guard lock(gpu.contextLock);
    GLuint texture = 0, framebuffer = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    std::vector<uint8_t> back(16);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, 2, 2, GL_BGRA, GL_UNSIGNED_BYTE, back.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    return back;
}

class GpuTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gpu.initialize()) << gpu.error(); }
    Gpu gpu;
};

TEST_F(GpuTest, HeadlessContextIsCoreOpenGlOnMesa)
{
    EXPECT_TRUE(gpu.glVersion() == 45 || gpu.glVersion() == 33) << gpu.glVersion();
    EXPECT_NE(gpu.renderer().find("llvmpipe"), std::string::npos) << gpu.renderer();
    std::lock_guard lock(gpu.contextLock);
    GLint profile = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    EXPECT_TRUE(profile & GL_CONTEXT_CORE_PROFILE_BIT);
}

TEST_F(GpuTest, TextureMadeUnderTheLockReadsBackUnchanged)
{
    const std::array<uint8_t, 16> pixels = {1, 2, 3, 255, 40, 50, 60, 255, 70, 80, 90, 128, 200, 210, 220, 0};
    const std::vector<uint8_t> back = roundTripTexture(gpu, pixels);
    EXPECT_EQ(back, std::vector<uint8_t>(pixels.begin(), pixels.end()));
}

TEST_F(GpuTest, LockMakesTheContextCurrentAndTheOutermostUnlockReleasesIt)
{
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    {
        std::lock_guard outer(gpu.contextLock);
        EXPECT_EQ(eglGetCurrentContext(), gpu.context());
        {
            std::lock_guard inner(gpu.contextLock); // same thread again: must not block
            EXPECT_EQ(eglGetCurrentContext(), gpu.context());
        }
        EXPECT_EQ(eglGetCurrentContext(), gpu.context());
    }
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
}

TEST_F(GpuTest, ThreadsTakeTheContextInTurn)
{
    // Each thread must find the context current when it holds the lock, and released when the
    // other one had it last: a context current on two threads at once fails in eglMakeCurrent.
    std::atomic<int> failures{0};
    auto worker = [&](uint8_t value) {
        for (int i = 0; i < 20; ++i) {
            const std::array<uint8_t, 16> pixels = {value, value, value, 255, value, value, value, 255,
                                                    value, value, value, 255, value, value, value, 255};
            if (roundTripTexture(gpu, pixels) != std::vector<uint8_t>(pixels.begin(), pixels.end()))
                ++failures;
            std::unique_lock lock(gpu.contextLock, std::try_to_lock);
            if (lock.owns_lock() && eglGetCurrentContext() != gpu.context())
                ++failures;
        }
    };
    std::thread a(worker, uint8_t{10});
    std::thread b(worker, uint8_t{20});
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(GpuLifecycle, InitializeAgainReplacesTheContext)
{
    Gpu gpu;
    ASSERT_TRUE(gpu.initialize()) << gpu.error();
    ASSERT_TRUE(gpu.initialize()) << gpu.error();
    const std::array<uint8_t, 16> pixels = {9, 8, 7, 255, 9, 8, 7, 255, 9, 8, 7, 255, 9, 8, 7, 255};
    EXPECT_EQ(roundTripTexture(gpu, pixels), std::vector<uint8_t>(pixels.begin(), pixels.end()));
}

} // namespace
} // namespace korvo
