#include "app/x11_probe.h"

#include "support/poll_until.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>

namespace korvo::test {
namespace {

// The title as a window manager shows it: _NET_WM_NAME in UTF-8, else WM_NAME.
std::string titleOf(Display* display, Window window)
{
    XTextProperty property{};
    const Atom netWmName = XInternAtom(display, "_NET_WM_NAME", False);
    if (!XGetTextProperty(display, window, &property, netWmName) || !property.value) {
        if (!XGetWMName(display, window, &property) || !property.value)
            return {};
    }
    std::string title(reinterpret_cast<const char*>(property.value), property.nitems);
    XFree(property.value);
    return title;
}

unsigned long findMapped(Display* display, Window parent, const std::string& title)
{
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count))
        return 0;
    unsigned long found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (titleOf(display, children[i]) == title && XGetWindowAttributes(display, children[i], &attributes) &&
            attributes.map_state == IsViewable)
            found = children[i];
    }
    if (children)
        XFree(children);
    return found;
}

// Xlib's default handler ends the process: a window that closes between listing it and asking
// for its title would end the whole test binary. The error is reported and the call fails.
int reportXError(Display* display, XErrorEvent* error)
{
    char text[256] = {};
    XGetErrorText(display, error->error_code, text, sizeof text);
    std::fprintf(stderr, "X error (ignored by the test probe): %s\n", text);
    return 0;
}

} // namespace

X11Probe::X11Probe(const std::string& display)
    : display_(XOpenDisplay(display.c_str()))
{
    XSetErrorHandler(reportXError);
}

X11Probe::~X11Probe()
{
    if (display_)
        XCloseDisplay(display_);
}

unsigned long X11Probe::waitForWindow(const std::string& title, std::chrono::milliseconds limit)
{
    unsigned long window = 0;
    pollUntil([&] { return (window = findMapped(display_, DefaultRootWindow(display_), title)) != 0; }, limit,
              std::chrono::milliseconds(20));
    return window;
}

WindowGeometry X11Probe::geometry(unsigned long window)
{
    XWindowAttributes attributes;
    XGetWindowAttributes(display_, window, &attributes);
    Window child = 0;
    WindowGeometry result;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &result.x, &result.y, &child);
    result.width = attributes.width;
    result.height = attributes.height;
    return result;
}

WindowGeometry X11Probe::minimumSize(unsigned long window)
{
    WindowGeometry minimum;
    XSizeHints hints{};
    long supplied = 0;
    if (XGetWMNormalHints(display_, window, &hints, &supplied) && (hints.flags & PMinSize)) {
        minimum.width = hints.min_width;
        minimum.height = hints.min_height;
    }
    return minimum;
}

std::vector<std::string> X11Probe::netWmState(unsigned long window)
{
    std::vector<std::string> names;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom state = XInternAtom(display_, "_NET_WM_STATE", False);
    if (XGetWindowProperty(display_, window, state, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) !=
            Success ||
        !data)
        return names;
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) {
        char* name = XGetAtomName(display_, atoms[i]);
        names.emplace_back(name ? name : "");
        if (name)
            XFree(name);
    }
    XFree(data);
    return names;
}

Rgb X11Probe::screenPixel(int x, int y)
{
    Rgb rgb;
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return rgb;
    const unsigned long pixel = XGetPixel(image, 0, 0);
    rgb.red = static_cast<int>((pixel & image->red_mask) >> 16);
    rgb.green = static_cast<int>((pixel & image->green_mask) >> 8);
    rgb.blue = static_cast<int>(pixel & image->blue_mask);
    XDestroyImage(image);
    return rgb;
}

void X11Probe::requestClose(unsigned long window)
{
    if (window == 0)
        return; // no window was found: the caller's check has failed already
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
}

} // namespace korvo::test
