#pragma once
// The one OpenGL context of the process and everything that goes with it, on EGL.
//
// Owned by `App` on the UI thread: initialize() and destruction run there while no other thread
// uses the GPU. Afterwards any thread may take `contextLock`; taking it makes the context current
// on that thread, so every GL call (creating textures included) runs under it. All GPU work is
// therefore one ordered command stream. A thread never waits for another thread's frame or event
// while it holds the lock.

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <mutex>
#include <string>

namespace korvo {

// A recursive lock that makes its GPU's context current on the locking thread. Use it like any
// mutex (std::lock_guard, std::unique_lock): the outermost lock binds the context with no
// surface, the outermost unlock flushes and unbinds it so another thread may take it.
class GpuContextLock {
public:
    void lock();
    bool try_lock();
    void unlock();

    // While held: draw to (and present) this window surface; EGL_NO_SURFACE returns to none.
    // The binding ends with the outermost unlock.
    void drawTo(EGLSurface surface);

private:
    friend class Gpu;
    void bind(EGLSurface surface);

    std::recursive_mutex mutex_;
    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLContext context_ = EGL_NO_CONTEXT;
    int depth_ = 0; // touched only by the holder
    EGLSurface surface_ = EGL_NO_SURFACE;
};

// Where the context's EGL display comes from: no window system at all (headless work, tests),
// or the X11 server named by $DISPLAY, whose windows can then be drawn to.
enum class GpuDisplay { surfaceless, x11 };

class Gpu {
public:
    Gpu() = default;
    ~Gpu();
    Gpu(const Gpu&) = delete;
    Gpu& operator=(const Gpu&) = delete;

    // Creates the display and an OpenGL 4.5 core context (3.3 core where 4.5 is missing) and logs
    // the adapter. Runs on a filled Gpu too: whatever it held is released first. False when no
    // usable OpenGL exists; the reason is logged and kept in error().
    bool initialize(GpuDisplay displayKind = GpuDisplay::surfaceless);

    EGLDisplay display() const { return display_; }
    // The framebuffer configuration of the context; window surfaces are created with it.
    EGLConfig config() const { return config_; }
    EGLContext context() const { return context_; }
    // Major * 10 + minor: 45 or 33.
    int glVersion() const { return glVersion_; }
    const std::string& renderer() const { return renderer_; }
    const std::string& error() const { return error_; }

    GpuContextLock contextLock;

private:
    void release();
    bool fail(std::string reason);

    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLConfig config_ = nullptr;
    EGLContext context_ = EGL_NO_CONTEXT;
    int glVersion_ = 0;
    std::string renderer_;
    std::string error_;
};

} // namespace korvo
