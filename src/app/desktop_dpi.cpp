#include "app/desktop_dpi.h"

#include <SDL2/SDL.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace korvo {
namespace {

// 0.25× to 10× of 96: anything outside is a broken setting, not a scale to draw at.
constexpr double lowestDpi = 24;
constexpr double highestDpi = 960;

std::optional<int> plausibleDpi(double dpi)
{
    if (!(dpi >= lowestDpi && dpi <= highestDpi))
        return std::nullopt;
    return static_cast<int>(std::lround(dpi));
}

std::optional<int> readXftDpi(Display* display)
{
    const char* resources = XResourceManagerString(display);
    if (!resources)
        return std::nullopt;
    XrmInitialize();
    XrmDatabase database = XrmGetStringDatabase(resources);
    if (!database)
        return std::nullopt;
    std::optional<int> dpi;
    char* type = nullptr;
    XrmValue value{};
    if (XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr) {
        const std::string text(value.addr, value.size);
        char* end = nullptr;
        const double parsed = std::strtod(text.c_str(), &end);
        if (end != text.c_str())
            dpi = plausibleDpi(parsed);
    }
    XrmDestroyDatabase(database);
    return dpi;
}

} // namespace

std::optional<int> xftDpi()
{
    // A connection of its own: Xlib reads the resources once per connection, so a fresh one has
    // them as they are now.
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return std::nullopt;
    const std::optional<int> dpi = readXftDpi(display);
    XCloseDisplay(display);
    return dpi;
}

int desktopDpi(int displayIndex)
{
    if (const std::optional<int> dpi = xftDpi())
        return *dpi;
    float vertical = 0;
    if (displayIndex >= 0 && SDL_GetDisplayDPI(displayIndex, nullptr, nullptr, &vertical) == 0) {
        if (const std::optional<int> dpi = plausibleDpi(vertical))
            return *dpi;
    }
    return 96;
}

} // namespace korvo
