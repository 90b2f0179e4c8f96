/*
 * Reads the primary selection over a short-lived connection of its own. An unmapped window
 * receives the owner's reply: the conversion request names a property on it, polling waits for the
 * SelectionNotify event, and the property is then read. Failure after connecting still reaches the
 * cleanup and returns an empty optional.
 */
#include "x_selection.h"

#include "support/poll_until.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace korvo::test {

std::optional<std::string> primarySelection(const std::string& displayName, std::chrono::milliseconds limit)
{
    Display* display = XOpenDisplay(displayName.c_str());
    if (!display)
        return std::nullopt;
    // The owner writes the text to a property of a window of the asker's, then says so.
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom property = XInternAtom(display, "KORVO_SELECTION", False);
    XConvertSelection(display, XA_PRIMARY, utf8, property, window, CurrentTime);
    XFlush(display);
    XEvent event{};
    const bool answered =
        pollUntil([&] { return XCheckTypedWindowEvent(display, window, SelectionNotify, &event) == True; }, limit);
    std::optional<std::string> text;
    // A refused conversion, or a selection without an owner, is also answered, but with property
    // None.
    if (answered && event.xselection.property == property) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // The length counts 32-bit units, so at most 65536 * 4 = 262144 bytes are read.
        if (XGetWindowProperty(display, window, property, 0, 1 << 16, True, utf8, &type, &format, &count, &after,
                               &data) == Success &&
            type == utf8 && format == 8)
            text = std::string(reinterpret_cast<const char*>(data), count);
        // Xlib can allocate a buffer even when the type differs, so it is freed outside the check.
        if (data)
            XFree(data);
    }
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return text;
}

} // namespace korvo::test
