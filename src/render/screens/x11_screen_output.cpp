#include "render/screens/x11_screen_output.h"

#include "core/gpu.h"
#include "core/log.h"
#include "platform/thread_name.h"
#include "render/render_target.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <fmt/format.h>

#include <utility>

namespace korvo {

X11ScreenOutput::X11ScreenOutput(int outputNumber, const DisplayInfo& display, Gpu& gpu)
    : outputNumber_(outputNumber)
    , displayId_(display.id)
    , gpu_(gpu)
    , dpi_(display.dpi)
{
    if (!openWindow(display))
        return;
    ready_.set();
    thread_ = std::thread([this] { presentThread(); });
    log("screen", "Output {} on '{}' {}x{}", outputNumber_, display.name, display.width, display.height);
}

bool X11ScreenOutput::openWindow(const DisplayInfo& display)
{
    x11_ = XOpenDisplay(nullptr);
    if (!x11_ || gpu_.display() == EGL_NO_DISPLAY)
        return false;
    // The window's visual must be the one the Gpu's configuration renders for.
    EGLint visualId = 0;
    eglGetConfigAttrib(gpu_.display(), gpu_.config(), EGL_NATIVE_VISUAL_ID, &visualId);
    XVisualInfo wanted{};
    wanted.visualid = static_cast<VisualID>(visualId);
    int matches = 0;
    XVisualInfo* visual = XGetVisualInfo(x11_, VisualIDMask, &wanted, &matches);
    if (!visual) {
        log("screen", "Output {}: no X visual for the GPU's configuration", outputNumber_);
        return false;
    }
    const Window root = DefaultRootWindow(x11_);
    colormap_ = XCreateColormap(x11_, root, visual->visual, AllocNone);
    XSetWindowAttributes attributes{};
    // Override-redirect: no window manager frames, moves, focuses or closes it.
    attributes.override_redirect = True;
    attributes.colormap = colormap_;
    attributes.background_pixel = BlackPixel(x11_, DefaultScreen(x11_));
    attributes.border_pixel = 0;
    window_ = XCreateWindow(x11_, root, display.x, display.y, static_cast<unsigned>(display.width),
                            static_cast<unsigned>(display.height), 0, visual->depth, InputOutput, visual->visual,
                            CWOverrideRedirect | CWColormap | CWBackPixel | CWBorderPixel, &attributes);
    XFree(visual);
    if (!window_)
        return false;

    const std::string title = fmt::format("Korvo Output {}", outputNumber_);
    XStoreName(x11_, window_, title.c_str());
    XChangeProperty(x11_, window_, XInternAtom(x11_, "_NET_WM_NAME", False), XInternAtom(x11_, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
    XClassHint classHint{const_cast<char*>("korvo"), const_cast<char*>("KorvoOutputWindow")};
    XSetClassHint(x11_, window_, &classHint);
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = False;
    XSetWMHints(x11_, window_, &hints);
    // An empty input shape: every click goes to whatever lies beneath.
    XShapeCombineRectangles(x11_, window_, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    clientWidth_ = display.width;
    clientHeight_ = display.height;

    context_ = gpu_.createSharedContext();
    surface_ = context_ != EGL_NO_CONTEXT
                   ? eglCreateWindowSurface(gpu_.display(), gpu_.config(), static_cast<EGLNativeWindowType>(window_),
                                            nullptr)
                   : EGL_NO_SURFACE;
    if (surface_ == EGL_NO_SURFACE) {
        log("screen", "Output {}: window surface creation failed 0x{:04X}", outputNumber_, eglGetError());
        XSync(x11_, False);
        return false;
    }
    XMapRaised(x11_, window_);
    XSync(x11_, False);
    return true;
}

X11ScreenOutput::~X11ScreenOutput()
{
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    if (backBuffer_ || readDone_ || hasPending_) {
        std::lock_guard gpuLock(gpu_.contextLock);
        if (hasPending_ && pending_.drawn)
            glDeleteSync(pending_.drawn);
        if (readDone_)
            glDeleteSync(readDone_);
        backBuffer_.reset();
    }
    if (surface_ != EGL_NO_SURFACE)
        eglDestroySurface(gpu_.display(), surface_);
    if (context_ != EGL_NO_CONTEXT)
        eglDestroyContext(gpu_.display(), context_);
    if (x11_) {
        if (window_)
            XDestroyWindow(x11_, window_);
        if (colormap_)
            XFreeColormap(x11_, colormap_);
        XCloseDisplay(x11_);
    }
}

void X11ScreenOutput::placeTopmost(const DisplayInfo& display)
{
    dpi_ = display.dpi;
    if (!x11_ || !window_)
        return;
    XMoveResizeWindow(x11_, window_, display.x, display.y, static_cast<unsigned>(display.width),
                      static_cast<unsigned>(display.height));
    XRaiseWindow(x11_, window_);
    XSync(x11_, False);
    clientWidth_ = display.width;
    clientHeight_ = display.height;
}

RenderTarget* X11ScreenOutput::ensureBackBuffer()
{
    const int width = clientWidth_.load();
    const int height = clientHeight_.load();
    if (!valid() || width <= 0 || height <= 0)
        return nullptr;
    GLsync readDone = nullptr;
    {
        std::lock_guard guard(lock_);
        readDone = std::exchange(readDone_, nullptr);
    }
    // The graphics card, not this thread, waits until the last present has read the texture.
    if (readDone) {
        glWaitSync(readDone, 0, GL_TIMEOUT_IGNORED);
        glDeleteSync(readDone);
    }
    if (!backBuffer_ || backBuffer_->width() != width || backBuffer_->height() != height) {
        backBuffer_ = std::make_unique<RenderTarget>(gpu_);
        if (!createRenderTarget(width, height, GL_RGBA8, *backBuffer_)) {
            backBuffer_.reset();
            return nullptr;
        }
    }
    return backBuffer_.get();
}

bool X11ScreenOutput::present()
{
    if (!backBuffer_)
        return false;
    Frame frame{backBuffer_->texture(), backBuffer_->width(), backBuffer_->height(),
                glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0)};
    glFlush();
    GLsync replaced = nullptr;
    {
        std::lock_guard guard(lock_);
        if (hasPending_)
            replaced = pending_.drawn;
        pending_ = frame;
        hasPending_ = true;
        busy_ = true;
        ready_.clear();
    }
    if (replaced)
        glDeleteSync(replaced);
    wake_.notify_one();
    return true;
}

void X11ScreenOutput::releaseBackBuffer()
{
    backBuffer_.reset();
}

void X11ScreenOutput::presentThread()
{
    setCurrentThreadName(fmt::format("Korvo screen {}", outputNumber_));
    const EGLDisplay display = gpu_.display();
    if (!eglMakeCurrent(display, surface_, surface_, context_)) {
        log("screen", "Output {}: the window's context could not be made current 0x{:04X}", outputNumber_,
            eglGetError());
        return;
    }
    eglSwapInterval(display, 1);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    for (;;) {
        Frame frame;
        {
            std::unique_lock guard(lock_);
            wake_.wait(guard, [this] { return stopping_ || hasPending_; });
            if (stopping_)
                break;
            frame = pending_;
            hasPending_ = false;
        }
        showFrame(frame, framebuffer);
        presented_ = true;
        busy_ = false;
        ready_.set();
    }
    glDeleteFramebuffers(1, &framebuffer);
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

void X11ScreenOutput::showFrame(const Frame& frame, GLuint framebuffer)
{
    glWaitSync(frame.drawn, 0, GL_TIMEOUT_IGNORED);
    glDeleteSync(frame.drawn);
    EGLint width = 0, height = 0;
    eglQuerySurface(gpu_.display(), surface_, EGL_WIDTH, &width);
    eglQuerySurface(gpu_.display(), surface_, EGL_HEIGHT, &height);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, frame.texture, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // Textures keep row 0 at the top; the window's row 0 is at the bottom.
    glBlitFramebuffer(0, 0, frame.width, frame.height, 0, height, width, 0, GL_COLOR_BUFFER_BIT,
                      frame.width == width && frame.height == height ? GL_NEAREST : GL_LINEAR);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    GLsync readDone = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    glFlush();
    {
        std::lock_guard guard(lock_);
        if (readDone_)
            glDeleteSync(readDone_);
        readDone_ = readDone;
    }
    eglSwapBuffers(gpu_.display(), surface_);
}

} // namespace korvo
