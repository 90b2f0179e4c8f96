#include "app/sdl_main_window.h"

#include "app/desktop_dpi.h"
#include "app/window_icon.h"
#include "app/window_placement.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <fmt/format.h>

namespace korvo {
namespace {

std::string sdlError(std::string_view what)
{
    return fmt::format("{}: {}", what, SDL_GetError());
}

bool failWith(std::string* error, std::string reason)
{
    if (error)
        *error = std::move(reason);
    return false;
}

} // namespace

SdlVideo::~SdlVideo()
{
    // SDL_Quit rather than closing the subsystem: only it lets go of SDL's D-Bus connection.
    if (opened_)
        SDL_Quit();
}

bool SdlVideo::open(std::string* error)
{
    // Ctrl-C and SIGTERM reach the main loop through its own descriptor (QuitSignals).
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return failWith(error, sdlError("No display"));
    opened_ = true;
    // SDL falls back to drivers without windows; the window surface needs an X11 window.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::string_view(driver) != "x11")
        return failWith(error, fmt::format("No display: no X server (SDL video driver {})", driver ? driver : "none"));
    return true;
}

SdlMainWindow::~SdlMainWindow()
{
    destroy();
}

bool SdlMainWindow::create(Gpu& gpu, ShowCommand show, std::string* error)
{
    gpu_ = &gpu;
    // The window must use the visual of the Gpu's configuration, or no surface can draw to it.
    EGLint visual = 0;
    eglGetConfigAttrib(gpu.display(), gpu.config(), EGL_NATIVE_VISUAL_ID, &visual);
    SDL_SetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID, fmt::format("{:#x}", visual).c_str());

    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0)
        return failWith(error, sdlError("No primary display"));
    const int primaryDpi = desktopDpi(0);
    const WindowRect rect = initialWindowRect({usable.x, usable.y, usable.w, usable.h}, primaryDpi, primaryDpi);

    // Shown only once its size limit is set, so the window manager never sees it without.
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN;
    if (show == ShowCommand::showDefault || show == ShowCommand::maximized)
        flags |= SDL_WINDOW_MAXIMIZED;
    window_ = SDL_CreateWindow("Korvo", rect.x, rect.y, rect.width, rect.height, flags);
    if (!window_)
        return failWith(error, sdlError("Can't create the main window"));
    setMinimumSizeForDpi(primaryDpi);
    setWindowIcon(window_);
    SDL_ShowWindow(window_);
    if (show == ShowCommand::minimized)
        SDL_MinimizeWindow(window_);

    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window_, &info) || info.subsystem != SDL_SYSWM_X11)
        return failWith(error, "The main window is not an X11 window");
    connectionFd_ = ConnectionNumber(info.info.x11.display);
    return true;
}

bool SdlMainWindow::createSurface(std::string* error)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window_ || !SDL_GetWindowWMInfo(window_, &info))
        return failWith(error, "No main window");
    ::Window native = info.info.x11.window;
    surface_ = eglCreatePlatformWindowSurfaceEXT(gpu_->display(), gpu_->config(), &native, nullptr);
    if (surface_ == EGL_NO_SURFACE)
        return failWith(error, fmt::format("eglCreatePlatformWindowSurfaceEXT failed: 0x{:04X}", eglGetError()));
    context_ = gpu_->createSharedContext();
    if (context_ == EGL_NO_CONTEXT)
        return failWith(error, fmt::format("eglCreateContext for the main window failed: 0x{:04X}", eglGetError()));
    makeCurrent();
    eglSwapInterval(gpu_->display(), 1);
    return true;
}

void SdlMainWindow::destroy()
{
    if (context_ != EGL_NO_CONTEXT) {
        if (eglGetCurrentContext() == context_)
            eglMakeCurrent(gpu_->display(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(gpu_->display(), context_);
        context_ = EGL_NO_CONTEXT;
    }
    if (surface_ != EGL_NO_SURFACE) {
        eglDestroySurface(gpu_->display(), surface_);
        surface_ = EGL_NO_SURFACE;
    }
    if (window_) {
        SDL_DestroyWindow(window_);
        window_ = nullptr;
    }
    connectionFd_ = -1;
}

bool SdlMainWindow::hasQueuedEvents() const
{
    SDL_PumpEvents();
    return SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) == SDL_TRUE;
}

int SdlMainWindow::dpi() const
{
    return desktopDpi(SDL_GetWindowDisplayIndex(window_));
}

void SdlMainWindow::setMinimumSizeForDpi(int dpi)
{
    const WindowRect minimum = minimumWindowSize(dpi);
    SDL_SetWindowMinimumSize(window_, minimum.width, minimum.height);
}

bool SdlMainWindow::isMinimized() const
{
    return (SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) != 0;
}

void SdlMainWindow::sizeInPixels(int& width, int& height) const
{
    SDL_GetWindowSize(window_, &width, &height);
}

void SdlMainWindow::hide()
{
    SDL_HideWindow(window_);
}

void SdlMainWindow::bringToFront()
{
    if (isMinimized())
        SDL_RestoreWindow(window_);
    SDL_RaiseWindow(window_);
}

void SdlMainWindow::drawFrame(const std::function<void()>& draw)
{
    makeCurrent();
    draw();
    if (presentHook_)
        presentHook_();
    eglSwapBuffers(gpu_->display(), surface_);
}

void SdlMainWindow::makeCurrent()
{
    eglBindAPI(EGL_OPENGL_API);
    eglMakeCurrent(gpu_->display(), surface_, surface_, context_);
}

} // namespace korvo
