/*
 * Sends synthetic pointer and key events over one X connection that the object owns from
 * constructor to destructor. The event methods use that connection unchecked, so ready() must be
 * true before they are called. Each one ends in XSync, which flushes the requests and waits until
 * the server has processed them.
 */
#include "x_pointer.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

namespace korvo::test {

XPointer::XPointer(const std::string& display)
    : display_(XOpenDisplay(display.c_str()))
{
    int event = 0, error = 0, major = 0, minor = 0;
    // Closing and nulling here makes ready() false and keeps the destructor from closing twice.
    if (display_ && !XTestQueryExtension(display_, &event, &error, &major, &minor)) {
        XCloseDisplay(display_);
        display_ = nullptr;
    }
}

XPointer::~XPointer()
{
    if (display_)
        XCloseDisplay(display_);
}

void XPointer::moveTo(int x, int y)
{
    // Screen -1 means the one the pointer is already on.
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSync(display_, False);
}

void XPointer::press(unsigned button)
{
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XSync(display_, False);
}

void XPointer::release(unsigned button)
{
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    XSync(display_, False);
}

void XPointer::key(unsigned long keysym, bool down)
{
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, keysym), down ? True : False, CurrentTime);
    XSync(display_, False);
}

int XPointer::typeCharacter(char c)
{
    // Printable ASCII characters are their own key symbols.
    const auto keysym = static_cast<KeySym>(static_cast<unsigned char>(c));
    const KeyCode code = XKeysymToKeycode(display_, keysym);
    // Level 0 is the key's unshifted symbol: 'a' matches it and makes 2 changes, while 'A' finds
    // the same key, differs, and makes 4.
    const bool shift = XkbKeycodeToKeysym(display_, code, 0, 0) != keysym;
    const KeyCode shiftCode = XKeysymToKeycode(display_, XK_Shift_L);
    if (shift)
        XTestFakeKeyEvent(display_, shiftCode, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    if (shift)
        XTestFakeKeyEvent(display_, shiftCode, False, CurrentTime);
    XSync(display_, False);
    return shift ? 4 : 2;
}

} // namespace korvo::test
