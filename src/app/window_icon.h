#pragma once
// Korvo's window icon, drawn in code so that no image file has to be found at start: two monitor
// panes, Preview in green and Program in red, on the window's dark backdrop. UI thread only.

#include <cstdint>
#include <vector>

struct SDL_Window;

namespace korvo {

// size x size pixels, row by row, each 0xAARRGGBB (straight alpha).
std::vector<uint32_t> windowIconPixels(int size);

void setWindowIcon(SDL_Window* window);

} // namespace korvo
