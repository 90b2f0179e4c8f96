// The main window's own context beside the Gpu's: presenting never holds the Gpu's lock, and a
// texture the engine draws on the Gpu context shows in the window's frame. Under a private Xvfb.

#include "core/gpu.h"
#include "app/sdl_main_window.h"
#include "app/x11_probe.h"

#include "support/child_process.h"
#include "support/poll_until.h"
#include "support/xvfb_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

namespace korvo {
namespace {

using namespace std::chrono_literals;

struct Colour {
    uint8_t red, green, blue;
};

// A texture of one colour, drawn on the context current on this thread.
GLuint solidTexture(Colour colour)
{
    GLuint texture = 0, framebuffer = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 16, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glClearColor(colour.red / 255.0f, colour.green / 255.0f, colour.blue / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    return texture;
}

// Stretches a shared texture over part of the window, on the window's context: framebuffers
// are the context's own, so the texture is wrapped in one made here.
void blitToWindow(GLuint texture, int x0, int x1, int height)
{
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBlitFramebuffer(0, 0, 16, 16, x0, 0, x1, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
}

class WindowGpuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(xvfb.running()) << xvfb.error();
        ::setenv("DISPLAY", xvfb.display().c_str(), 1);
        std::string error;
        ASSERT_TRUE(video.open(&error)) << error;
        ASSERT_TRUE(gpu.initialize(GpuDisplay::x11)) << gpu.error();
        ASSERT_TRUE(window.create(gpu, ShowCommand::normal, &error)) << error;
        ASSERT_TRUE(window.createSurface(&error)) << error;
        window.sizeInPixels(width, height);
    }

    test::XvfbServer xvfb;
    // Declared in creation order: the window goes before the Gpu, the Gpu before SDL.
    SdlVideo video;
    Gpu gpu;
    SdlMainWindow window;
    int width = 0, height = 0;
};

// A display that holds the present back until another thread has taken the Gpu's lock: were the
// lock held around the present, that thread could never take it and the present would give up.
TEST_F(WindowGpuTest, PresentNeverHoldsTheGpuLock)
{
    std::atomic<bool> presenting{false}, renderThreadHadTheLock{false};
    bool lockTakenDuringPresent = false;
    window.setPresentHook([&] {
        presenting = true;
        lockTakenDuringPresent = test::pollUntil([&] { return renderThreadHadTheLock.load(); }, 10s);
    });
    std::thread renderThread([&] {
        if (!test::pollUntil([&] { return presenting.load(); }, 30s))
            return;
        std::lock_guard lock(gpu.contextLock);
        glFinish();
        renderThreadHadTheLock = true;
    });
    window.drawFrame([&] {
        {
            // Engine work in the middle of the UI's frame, as an upload does.
            std::lock_guard lock(gpu.contextLock);
            const GLuint texture = solidTexture({1, 2, 3});
            glDeleteTextures(1, &texture);
        }
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    });
    renderThread.join();
    EXPECT_TRUE(lockTakenDuringPresent);
}

TEST_F(WindowGpuTest, TexturesDrawnOnTheGpuContextShowInTheWindowsFrame)
{
    constexpr Colour fromRenderThread{200, 40, 90};
    constexpr Colour fromTheUiThread{30, 170, 60};

    // The render thread draws a texture and hands it over with a fence, as pane images go.
    struct Handed {
        GLuint texture;
        GLsync done;
    };
    const Handed handed = std::async(std::launch::async, [&] {
                              std::lock_guard lock(gpu.contextLock);
                              const GLuint texture = solidTexture(fromRenderThread);
                              const GLsync done = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
                              glFlush();
                              return Handed{texture, done};
                          }).get();

    bool windowContextBack = false;
    window.drawFrame([&] {
        // The UI thread makes a texture of its own under the lock in the middle of the frame;
        // the release puts the window's context and surface back.
        GLuint own = 0;
        GLsync ownDone = nullptr;
        {
            std::lock_guard lock(gpu.contextLock);
            own = solidTexture(fromTheUiThread);
            ownDone = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        }
        windowContextBack = eglGetCurrentContext() == window.context() && eglGetCurrentSurface(EGL_DRAW) != EGL_NO_SURFACE;
        glWaitSync(handed.done, 0, GL_TIMEOUT_IGNORED);
        glWaitSync(ownDone, 0, GL_TIMEOUT_IGNORED);
        glDeleteSync(handed.done);
        glDeleteSync(ownDone);
        blitToWindow(own, 0, width / 2, height);
        blitToWindow(handed.texture, width / 2, width, height);
        glDeleteTextures(1, &own);
        glDeleteTextures(1, &handed.texture);
    });
    EXPECT_TRUE(windowContextBack);

    test::X11Probe probe(xvfb.display());
    const unsigned long shown = probe.waitForWindow("Korvo", 30s);
    ASSERT_NE(shown, 0u);
    const test::WindowGeometry at = probe.geometry(shown);
    const auto shows = [&](int x, Colour colour) {
        const test::Rgb pixel = probe.screenPixel(at.x + x, at.y + at.height / 2);
        return pixel.red == colour.red && pixel.green == colour.green && pixel.blue == colour.blue;
    };
    EXPECT_TRUE(test::pollUntil([&] { return shows(width / 4, fromTheUiThread) && shows(width * 3 / 4, fromRenderThread); },
                                10s));
    // For a person to look at: the window as the screen shows it.
    test::runProgram({"import", "-display", xvfb.display(), "-window", "root",
                      (std::filesystem::current_path() / "window_gpu_frame.png").string()});
}

} // namespace
} // namespace korvo
