#pragma once
// The pictures the user interface shows in its panes (Preview, Program, the downstream keys,
// input thumbnails, the outputs), rendered by the output side's render thread, and what the main
// loop needs of it: an event to wait on and a note after every presented UI frame. Implemented
// by the output manager.
//
// Threads: every call on the UI thread.

#include "core/uuid.h"

#include <epoxy/gl.h>

#include <optional>

namespace korvo {

enum class PaneKind : int {
    preview = 0,
    program = 1,
    dsk1 = 2,
    dsk2 = 3,
    input = 4,       // one input's thumbnail
    multiviewer = 5, // the multiviewer of an output
    output = 6,      // an output as its screen shows it, letterboxed in black
};

struct PaneRequest {
    PaneKind kind = PaneKind::program;
    int width = 0; // the pane's size in pixels; 0 or less is never rendered
    int height = 0;
    std::optional<Uuid> input; // for input
    int output = 0;            // for multiviewer and output: 1 to 5
};

// A finished pane picture: a premultiplied BGRA texture in the Gpu's share group, rows top first.
struct PaneImage {
    GLuint texture = 0;
    int width = 0;
    int height = 0;

    explicit operator bool() const { return texture != 0; }
};

class IPaneRenderer {
public:
    virtual ~IPaneRenderer() = default;

    // Asks for the pane's picture, keeping it rendered while asked for every frame (it stops
    // 0.5 s after the last request, once a presented frame has not asked for it). Answers the newest finished image, or an empty one until the
    // first is done. With a context current (the window's), it is made to wait on the graphics
    // card for the image's drawing, so the texture may be drawn at once. The texture stays valid
    // for at least one second after it was last answered.
    virtual PaneImage requestPane(const PaneRequest& request) = 0;

    // An eventfd the render thread sets when new pane images are ready; the loop reads it.
    virtual int paneReadyEvent() = 0;

    // After each present of the main window, with the window's context still current: the
    // render thread does not draw over an image before the frames that showed it are done.
    virtual void notePanesPresented() = 0;
};

} // namespace korvo
