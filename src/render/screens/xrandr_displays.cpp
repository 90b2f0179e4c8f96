#include "render/screens/display_list.h"

#include "platform/thread_name.h"
#include "platform/xft_dpi.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <fmt/format.h>
#include <poll.h>

#include <memory>

namespace korvo {
namespace {

struct DisplayClose {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayClose>;

std::string atomName(Display* display, Atom atom)
{
    char* text = atom != None ? XGetAtomName(display, atom) : nullptr;
    std::string name = text ? text : "";
    if (text)
        XFree(text);
    return name;
}

} // namespace

std::string edidModelName(const unsigned char* edid, unsigned long length)
{
    if (length < 128)
        return {};
    for (int descriptor = 0; descriptor < 4; ++descriptor) {
        const unsigned char* d = edid + 54 + descriptor * 18;
        if (d[0] != 0 || d[1] != 0 || d[2] != 0 || d[3] != 0xFC)
            continue;
        std::string name;
        for (int i = 5; i < 18 && d[i] != 0x0A; ++i)
            name += static_cast<char>(d[i] >= 0x20 && d[i] < 0x7F ? d[i] : '?');
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        return name;
    }
    return {};
}

namespace {

std::string outputModelName(Display* display, RROutput output)
{
    const Atom edidAtom = XInternAtom(display, RR_PROPERTY_RANDR_EDID, True);
    if (edidAtom == None)
        return {};
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::string name;
    if (XRRGetOutputProperty(display, output, edidAtom, 0, 256, False, False, AnyPropertyType, &type, &format, &count,
                             &remaining, &data) == Success &&
        data && format == 8)
        name = edidModelName(data, count);
    if (data)
        XFree(data);
    return name;
}

} // namespace

std::vector<DisplayInfo> enumerateDisplays()
{
    std::vector<DisplayInfo> displays;
    const DisplayPtr display(XOpenDisplay(nullptr));
    int eventBase = 0, errorBase = 0;
    if (!display || !XRRQueryExtension(display.get(), &eventBase, &errorBase))
        return displays;
    // X11 gives no per-monitor scale: every monitor takes the desktop's, as the main window does.
    const int dpi = xftDpi().value_or(96);
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display.get(), DefaultRootWindow(display.get()), True, &count);
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& m = monitors[i];
        DisplayInfo info;
        info.id = atomName(display.get(), m.name);
        for (int output = 0; output < m.noutput && info.name.empty(); ++output)
            info.name = outputModelName(display.get(), m.outputs[output]);
        if (info.name.empty())
            info.name = fmt::format("Display {}", i + 1);
        info.x = m.x;
        info.y = m.y;
        info.width = m.width;
        info.height = m.height;
        info.primary = m.primary != 0;
        info.dpi = dpi;
        displays.push_back(std::move(info));
    }
    if (monitors)
        XRRFreeMonitors(monitors);
    return displays;
}

DisplayWatcher::DisplayWatcher(std::function<void()> changed)
    : changed_(std::move(changed))
{
    Display* display = XOpenDisplay(nullptr);
    int eventBase = 0, errorBase = 0;
    if (!display || !XRRQueryExtension(display, &eventBase, &errorBase) || stop_.fd() < 0) {
        if (display)
            XCloseDisplay(display);
        return;
    }
    const Window root = DefaultRootWindow(display);
    // Monitors set or deleted reach clients as a configure of the root window and a screen
    // change; outputs and CRTCs as their own notices.
    XSelectInput(display, root, StructureNotifyMask);
    XRRSelectInput(display, root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    XFlush(display);
    thread_ = std::thread([this, display] { run(display); });
}

DisplayWatcher::~DisplayWatcher()
{
    stop_.set();
    if (thread_.joinable())
        thread_.join();
}

void DisplayWatcher::run(void* handle)
{
    setCurrentThreadName("Korvo displays");
    const DisplayPtr display(static_cast<Display*>(handle));
    pollfd waits[2] = {{ConnectionNumber(display.get()), POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
    for (;;) {
        bool news = false;
        while (XPending(display.get()) > 0) {
            XEvent event;
            XNextEvent(display.get(), &event);
            news = true;
        }
        if (news && changed_)
            changed_();
        if (::poll(waits, 2, -1) < 0)
            continue;
        if ((waits[1].revents & POLLIN) || (waits[0].revents & (POLLERR | POLLHUP)))
            return;
    }
}

} // namespace korvo
