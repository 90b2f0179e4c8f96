#pragma once
// What the main loop needs of the output side's UI pane images: an event to wait on and a note
// after every presented UI frame. Implemented by the output manager; called on the UI thread.

namespace korvo {

class IPaneRenderer {
public:
    virtual ~IPaneRenderer() = default;
    // An eventfd the render thread signals when new pane images are ready; the loop reads it.
    virtual int paneReadyEvent() = 0;
    virtual void notePanesPresented() = 0;
};

} // namespace korvo
