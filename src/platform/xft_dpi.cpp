#include "platform/xft_dpi.h"

#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace korvo {
namespace {

constexpr double lowestDpi = 24;
constexpr double highestDpi = 960;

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

std::optional<int> plausibleDpi(double dpi)
{
    if (!(dpi >= lowestDpi && dpi <= highestDpi))
        return std::nullopt;
    return static_cast<int>(std::lround(dpi));
}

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

} // namespace korvo
