#pragma once
// A numbered output shown full screen on a display: its window, and the list of displays the
// operator chooses from. The output manager owns every IScreenOutput through a shared pointer,
// makes and drops it on the UI thread through an IScreenHost, and hands it to the render thread,
// which draws into it and presents it.
//
// Threads: IScreenHost and placeTopmost on the UI thread; everything else of IScreenOutput on
// the render thread, except probe(), which any thread may read.

#include "render/output_probe.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvo {

class RenderTarget;

// One attached display.
struct DisplayInfo {
    std::string id;   // stable key under which an output's display is stored
    std::string name; // what the operator sees ("Display 2" when it has no name of its own)
    int x = 0;        // its rectangle on the desktop, in pixels
    int y = 0;
    int width = 0;
    int height = 0;
    int dpi = 96;
    bool primary = false;
};

class IScreenOutput {
public:
    virtual ~IScreenOutput() = default;

    virtual int outputNumber() const = 0;

    // Gpu lock held: the texture to draw the next frame into, with its framebuffer, sized as the
    // window is now; null when there is nothing to draw into (minimised, no window).
    virtual RenderTarget* ensureBackBuffer() = 0;
    // Gpu lock held, after the frame's drawing: hands the frame to the window. Never waits for
    // the display's refresh; the window is not ready for another frame until it has taken it.
    // False when the frame could not be handed over: it then counts as dropped, not shown.
    virtual bool present() = 0;
    // Lets go of the back buffer (before the window goes back to the UI thread, and when the
    // render thread ends). Gpu lock held.
    virtual void releaseBackBuffer() = 0;

    // Readable (an eventfd, or any descriptor poll() accepts) while the window can take another
    // frame; the render thread waits on it and reads it. -1: the window is always ready.
    virtual int readyEvent() const = 0;
    // True once; clears readyEvent. The render thread calls it when readyEvent polled readable.
    virtual bool takeReady() = 0;

    // The display's DPI / 96, which sizes text and lines drawn for it.
    virtual double scale() const = 0;

    // UI thread: moves the window over the display's (new) rectangle.
    virtual void placeTopmost(const DisplayInfo& display) = 0;

    virtual OutputProbe& probe() = 0;
};

// The displays and the windows on them. UI thread.
class IScreenHost {
public:
    virtual ~IScreenHost() = default;

    // The displays attached now, listed afresh on every call.
    virtual std::vector<DisplayInfo> displays() = 0;
    // The id of the display the main window is on; none without a main window.
    virtual std::optional<std::string> mainWindowDisplay() = 0;
    // A window for the output over the display; null when it could not be made (logged).
    // displayChanged is called (on the UI thread) when the display layout changes.
    virtual std::shared_ptr<IScreenOutput> open(int output, const DisplayInfo& display,
                                                std::function<void()> displayChanged) = 0;
};

} // namespace korvo
