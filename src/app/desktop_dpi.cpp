#include "app/desktop_dpi.h"

#include "platform/xft_dpi.h"

#include <SDL2/SDL.h>

namespace korvo {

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
