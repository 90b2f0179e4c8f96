#include "app/window_placement.h"

#include <algorithm>
#include <cstdint>

namespace korvo {

int scaleForDpi(int value, int dpi)
{
    const int64_t product = static_cast<int64_t>(value) * dpi;
    return static_cast<int>((product + (product >= 0 ? 48 : -48)) / 96);
}

WindowRect initialWindowRect(const WindowRect& workArea, int dpiX, int dpiY)
{
    WindowRect rect;
    rect.width = std::min(workArea.width * 9 / 10, scaleForDpi(1600, dpiX));
    rect.height = std::min(workArea.height * 9 / 10, scaleForDpi(1000, dpiY));
    rect.x = workArea.x + (workArea.width - rect.width) / 2;
    rect.y = workArea.y + (workArea.height - rect.height) / 2;
    return rect;
}

WindowRect minimumWindowSize(int dpi)
{
    return {0, 0, scaleForDpi(1100, dpi), scaleForDpi(700, dpi)};
}

} // namespace korvo
