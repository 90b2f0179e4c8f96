#include "app/sdl_drop_events.h"

#include "ui/main_window.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstring>
#include <utility>

namespace korvo {
namespace {

bool isAtom(Display* display, Atom atom, const char* name)
{
    return atom != None && atom == XInternAtom(display, name, True);
}

// The types a drag offers: up to three in the message, or all of them in the source's type list.
bool offersFileNames(Display* display, const XClientMessageEvent& enter)
{
    const Atom uriList = XInternAtom(display, "text/uri-list", False);
    if ((enter.data.l[1] & 1) == 0) {
        for (int i = 2; i <= 4; ++i) {
            if (static_cast<Atom>(enter.data.l[i]) == uriList)
                return true;
        }
        return false;
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    const auto source = static_cast<Window>(enter.data.l[0]);
    if (XGetWindowProperty(display, source, XInternAtom(display, "XdndTypeList", False), 0, 1024, False, XA_ATOM,
                           &type, &format, &count, &remaining, &data) != Success ||
        !data)
        return false;
    bool found = false;
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count && !found; ++i)
        found = atoms[i] == uriList;
    XFree(data);
    return found;
}

// SDL answers every position of a drag it can read as accepted, text included; this answer,
// sent after SDL's, is the one the drag source keeps, and its cursor then shows the refusal.
void refuseDrag(Display* display, const XClientMessageEvent& position)
{
    XClientMessageEvent status{};
    status.type = ClientMessage;
    status.display = display;
    status.window = static_cast<Window>(position.data.l[0]);
    status.message_type = XInternAtom(display, "XdndStatus", False);
    status.format = 32;
    status.data.l[0] = static_cast<long>(position.window);
    status.data.l[1] = 0; // not accepted; no rectangle to stay quiet in
    status.data.l[4] = None;
    XSendEvent(display, status.window, False, NoEventMask, reinterpret_cast<XEvent*>(&status));
    XFlush(display);
}

} // namespace

SdlDropEvents::SdlDropEvents()
{
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    SDL_EventState(SDL_DROPTEXT, SDL_ENABLE);
    SDL_EventState(SDL_DROPBEGIN, SDL_ENABLE);
    SDL_EventState(SDL_DROPCOMPLETE, SDL_ENABLE);
}

void SdlDropEvents::deliver(ui::MainWindow* window)
{
    std::vector<std::string> names = std::exchange(names_, {});
    if (window) {
        window->setDragHover(false);
        if (!names.empty())
            window->dropFiles(std::move(names));
    }
}

void SdlDropEvents::handle(const SDL_Event& event, ui::MainWindow* window)
{
    switch (event.type) {
    case SDL_DROPBEGIN:
        collecting_ = true;
        names_.clear();
        break;
    case SDL_DROPFILE:
        // SDL hands over its copy of the name: it is freed here whatever becomes of it.
        if (event.drop.file) {
            names_.emplace_back(event.drop.file);
            SDL_free(event.drop.file);
        }
        if (!collecting_)
            deliver(window);
        break;
    case SDL_DROPTEXT:
        SDL_free(event.drop.file); // dragged text adds nothing
        break;
    case SDL_DROPCOMPLETE:
        collecting_ = false;
        deliver(window);
        break;
    case SDL_SYSWMEVENT:
        if (window)
            handleX11(event, *window);
        break;
    default:
        break;
    }
}

void SdlDropEvents::handleX11(const SDL_Event& event, ui::MainWindow& window)
{
    const SDL_SysWMmsg* message = event.syswm.msg;
    if (!message || message->subsystem != SDL_SYSWM_X11 || message->msg.x11.event.type != ClientMessage)
        return;
    const XClientMessageEvent& client = message->msg.x11.event.xclient;
    Display* display = client.display;
    if (isAtom(display, client.message_type, "XdndEnter")) {
        refusing_ = !offersFileNames(display, client);
        window.setDragHover(!refusing_);
    } else if (isAtom(display, client.message_type, "XdndPosition")) {
        if (refusing_)
            refuseDrag(display, client);
    } else if (isAtom(display, client.message_type, "XdndLeave") || isAtom(display, client.message_type, "XdndDrop")) {
        refusing_ = false;
        window.setDragHover(false);
    }
}

} // namespace korvo
