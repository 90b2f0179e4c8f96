#pragma once
// One numbered output shown full screen on a monitor: a borderless X11 window over the monitor's
// rectangle that never takes focus and lets every click through (its input shape is empty), with
// an EGL window surface and a context of its own in the Gpu's share group.
//
// The render thread draws the output into the window's back buffer, a texture in the Gpu's
// share group, under the Gpu's lock, and present() hands it (with a fence) to the window's present
// thread, which blits it to the surface and swaps on the vertical blank. So no present, and no
// wait for a vertical blank, ever happens under the Gpu's lock. The window takes its next frame
// once the present thread is idle again (readyForFrame, readyEvent).
//
// Threads: construction, placeTopmost and destruction on the UI thread; ensureBackBuffer,
// present and releaseBackBuffer on the render thread with the Gpu's lock held; the flags, the
// ready descriptor and the probe from any thread.

#include "platform/event_fd.h"
#include "render/output_probe.h"
#include "render/screens/display_list.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct _XDisplay;

namespace korvo {

class Gpu;
class RenderTarget;

class X11ScreenOutput final : public IScreenOutput {
public:
    // Opens the window on the display and starts its present thread; logs how it went. On
    // failure the object is inert (valid() false) and the owner drops it.
    X11ScreenOutput(int outputNumber, const DisplayInfo& display, Gpu& gpu);
    ~X11ScreenOutput() override;
    X11ScreenOutput(const X11ScreenOutput&) = delete;
    X11ScreenOutput& operator=(const X11ScreenOutput&) = delete;

    bool valid() const { return surface_ != EGL_NO_SURFACE; }
    int outputNumber() const override { return outputNumber_; }
    const std::string& displayId() const { return displayId_; }
    double scale() const override { return dpi_.load() / 96.0; }
    unsigned long window() const { return window_; }

    // Moves the window over the display's rectangle again (its id stays the same).
    void placeTopmost(const DisplayInfo& display) override;

    // The window may take a frame: its previous one has been presented.
    bool readyForFrame() const { return !busy_.load(); }
    // Becomes readable each time the present thread is done with a frame.
    int readyEvent() const override { return ready_.fd(); }
    bool takeReady() override { return ready_.clear(); }
    bool presented() const { return presented_.load(); }
    OutputProbe& probe() override { return probe_; }

    // The texture to draw the frame into, at the window's size (rows top first); null while the
    // window has no size. Gpu lock held.
    RenderTarget* ensureBackBuffer() override;
    // Hands what was drawn to the present thread. Gpu lock held; never waits. False without a
    // back buffer.
    bool present() override;
    // Lets go of the back buffer (before the window goes back to the UI thread). Gpu lock held.
    void releaseBackBuffer() override;

private:
    struct Frame {
        GLuint texture = 0;
        int width = 0;
        int height = 0;
        GLsync drawn = nullptr;
    };

    bool openWindow(const DisplayInfo& display);
    void presentThread();
    void showFrame(const Frame& frame, GLuint framebuffer);

    const int outputNumber_;
    const std::string displayId_;
    Gpu& gpu_;
    std::atomic<int> dpi_;
    std::atomic<int> clientWidth_{0};
    std::atomic<int> clientHeight_{0};
    OutputProbe probe_;

    _XDisplay* x11_ = nullptr;
    unsigned long window_ = 0;
    unsigned long colormap_ = 0;
    EGLSurface surface_ = EGL_NO_SURFACE;
    EGLContext context_ = EGL_NO_CONTEXT;

    std::unique_ptr<RenderTarget> backBuffer_; // render thread

    std::mutex lock_; // guards what follows
    std::condition_variable wake_;
    Frame pending_;
    bool hasPending_ = false;
    GLsync readDone_ = nullptr; // the last present read the back buffer up to here
    bool stopping_ = false;

    std::atomic<bool> busy_{false};
    std::atomic<bool> presented_{false};
    EventFd ready_;
    std::thread thread_;
};

} // namespace korvo
