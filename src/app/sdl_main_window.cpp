#include "app/sdl_main_window.h"

#include "app/window_placement.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <fmt/format.h>

#include <cmath>
#include <mutex>

namespace korvo {
namespace {

int roundedDpi(float dpi)
{
    return dpi > 0 ? static_cast<int>(std::lround(dpi)) : 96;
}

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
    float horizontalDpi = 0, verticalDpi = 0;
    if (SDL_GetDisplayDPI(0, nullptr, &horizontalDpi, &verticalDpi) != 0)
        horizontalDpi = verticalDpi = 96;
    const WindowRect rect = initialWindowRect({usable.x, usable.y, usable.w, usable.h}, roundedDpi(horizontalDpi),
                                              roundedDpi(verticalDpi));

    Uint32 flags = SDL_WINDOW_RESIZABLE;
    if (show == ShowCommand::showDefault || show == ShowCommand::maximized)
        flags |= SDL_WINDOW_MAXIMIZED;
    else if (show == ShowCommand::minimized)
        flags |= SDL_WINDOW_MINIMIZED;
    window_ = SDL_CreateWindow("Korvo", rect.x, rect.y, rect.width, rect.height, flags);
    if (!window_)
        return failWith(error, sdlError("Can't create the main window"));
    setMinimumSizeForDpi(dpi());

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
    std::lock_guard lock(gpu_->contextLock);
    gpu_->contextLock.drawTo(surface_);
    eglSwapInterval(gpu_->display(), 1);
    return true;
}

void SdlMainWindow::destroy()
{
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
    float verticalDpi = 0;
    const int display = SDL_GetWindowDisplayIndex(window_);
    if (display < 0 || SDL_GetDisplayDPI(display, nullptr, nullptr, &verticalDpi) != 0)
        return 96;
    return roundedDpi(verticalDpi);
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

void SdlMainWindow::present()
{
    eglSwapBuffers(gpu_->display(), surface_);
}

} // namespace korvo
