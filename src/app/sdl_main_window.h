#pragma once
// The main window on SDL2 (X11), its EGL window surface and the window's own OpenGL context in
// the Gpu's share group, current on the UI thread from createSurface() to destroy() (core/GPU.md).
// UI thread only, like every SDL video call.

#include "core/gpu.h"

#include <functional>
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
    // The surface and the window's context, made current on this thread; frames present on
    // every vertical blank.
    bool createSurface(std::string* error);
    void destroy();

    SDL_Window* handle() const { return window_; }
    EGLContext context() const { return context_; }

    // The X server connection's descriptor: readable when window events arrive.
    int connectionFd() const { return connectionFd_; }
    // Reads what the X server sent; true when SDL then holds events not yet taken.
    bool hasQueuedEvents() const;

    // The DPI the window is drawn at (desktopDpi of its display).
    int dpi() const;
    void setMinimumSizeForDpi(int dpi);
    bool isMinimized() const;
    void sizeInPixels(int& width, int& height) const;
    void hide();
    // Restores a minimised window and raises it above the others.
    void bringToFront();

    // One frame: `draw` runs with the window's context current (it may take the Gpu's lock for
    // engine work, which hands the context back on release), then the frame is presented. The
    // present may wait for the vertical blank, so it must not run under the Gpu's contextLock.
    void drawFrame(const std::function<void()>& draw);

    // Runs just before every present; tests stand in a display that holds the present back.
    void setPresentHook(std::function<void()> hook) { presentHook_ = std::move(hook); }

private:
    void makeCurrent();

    Gpu* gpu_ = nullptr;
    SDL_Window* window_ = nullptr;
    EGLSurface surface_ = EGL_NO_SURFACE;
    EGLContext context_ = EGL_NO_CONTEXT;
    int connectionFd_ = -1;
    std::function<void()> presentHook_;
};

} // namespace korvo
