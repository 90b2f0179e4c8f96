#pragma once
// The main window on SDL2 (X11) and its EGL window surface, drawn with the Gpu's one context.
// UI thread only, like every SDL video call.

#include "app/gpu.h"

#include <string>

struct SDL_Window;

namespace korvo {

// How the window first appears. A normal start opens maximised.
enum class ShowCommand { showDefault, normal, maximized, minimized };

// SDL's video subsystem for the life of the object; open() fails where no display exists.
class SdlVideo {
public:
    SdlVideo() = default;
    ~SdlVideo();
    SdlVideo(const SdlVideo&) = delete;
    SdlVideo& operator=(const SdlVideo&) = delete;

    bool open(std::string* error);

private:
    bool opened_ = false;
};

class SdlMainWindow {
public:
    SdlMainWindow() = default;
    ~SdlMainWindow();
    SdlMainWindow(const SdlMainWindow&) = delete;
    SdlMainWindow& operator=(const SdlMainWindow&) = delete;

    // Opens the window, titled "Korvo", centred on the primary display's work area at the size
    // its DPI gives, and shows it as `show` says. False with the reason when it can't.
    bool create(Gpu& gpu, ShowCommand show, std::string* error);
    // The surface the Gpu's context draws the window with, presenting on every vertical blank.
    bool createSurface(std::string* error);
    void destroy();

    SDL_Window* handle() const { return window_; }
    EGLSurface surface() const { return surface_; }

    // The X server connection's descriptor: readable when window events arrive.
    int connectionFd() const { return connectionFd_; }
    // Reads what the X server sent; true when SDL then holds events not yet taken.
    bool hasQueuedEvents() const;

    // The DPI of the display the window is on (96 when the display doesn't say).
    int dpi() const;
    void setMinimumSizeForDpi(int dpi);
    bool isMinimized() const;
    void sizeInPixels(int& width, int& height) const;
    void hide();
    // Restores a minimised window and raises it above the others.
    void bringToFront();

    // Under the Gpu's contextLock, with the surface bound.
    void present();

private:
    Gpu* gpu_ = nullptr;
    SDL_Window* window_ = nullptr;
    EGLSurface surface_ = EGL_NO_SURFACE;
    int connectionFd_ = -1;
};

} // namespace korvo
