#pragma once
// The engine's OpenGL context and everything that goes with it, on EGL. GPU.md beside this file
// says how it shares its objects with the windows' own contexts.
//
// Owned by `App` on the UI thread: initialize() and destruction run there while no other thread
// uses the GPU. Afterwards any thread may take `contextLock`; taking it makes the context current
// on that thread, so every GL call of the engine (creating textures included) runs under it: the
// engine's GPU work is one ordered command stream. A thread never waits for another thread's frame
// or event, nor for a present, while it holds the lock.

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <mutex>
#include <string>

namespace korvo {

// A recursive lock that makes its GPU's context current on the locking thread. Use it like any
// mutex (std::lock_guard, std::unique_lock): the outermost lock notes what the thread had current
// (a window's context, or nothing) and binds the GPU's context with no surface; the outermost
// unlock flushes it and puts the thread's own binding back, so another thread may take it and a
// window's drawing goes on where it was.
class GpuContextLock {
public:
    void lock();
    bool try_lock();
    void unlock();

private:
    friend class Gpu;
    void bind();
    void restore();

    struct Binding {
        EGLDisplay display = EGL_NO_DISPLAY;
        EGLSurface draw = EGL_NO_SURFACE;
        EGLSurface read = EGL_NO_SURFACE;
        EGLContext context = EGL_NO_CONTEXT;
    };

    std::recursive_mutex mutex_;
    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLContext context_ = EGL_NO_CONTEXT;
    int depth_ = 0;    // touched only by the holder
    Binding previous_; // what the holder had current before its outermost lock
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
    // A new context in this one's share group, with the same configuration and version, for a
    // window to draw and present with on its own thread (GPU.md). The caller destroys it with
    // eglDestroyContext; EGL_NO_CONTEXT when EGL refuses.
    EGLContext createSharedContext() const;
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
