#include "app/window_icon.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>

namespace korvo {
namespace {

constexpr int iconSize = 64;
constexpr uint32_t backdrop = 0xFF1C1530;
constexpr uint32_t previewGreen = 0xFF2FB35A;
constexpr uint32_t programRed = 0xFFE0383C;
constexpr uint32_t barWhite = 0xFFF2F2F2;

struct Box {
    double left, top, right, bottom; // fractions of the icon's side
    uint32_t colour;
};

// The panes and the bar beneath them; later boxes paint over earlier ones.
constexpr Box boxes[] = {
    {0.12, 0.30, 0.47, 0.58, previewGreen},
    {0.53, 0.30, 0.88, 0.58, programRed},
    {0.25, 0.70, 0.75, 0.76, barWhite},
};

} // namespace

std::vector<uint32_t> windowIconPixels(int size)
{
    std::vector<uint32_t> pixels(static_cast<size_t>(std::max(size, 0)) * static_cast<size_t>(std::max(size, 0)), 0);
    const double radius = size * 0.18;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double cx = x + 0.5, cy = y + 0.5;
            // Rounded corners: outside the corner circles the icon is transparent.
            const double dx = std::max({radius - cx, cx - (size - radius), 0.0});
            const double dy = std::max({radius - cy, cy - (size - radius), 0.0});
            if (dx * dx + dy * dy > radius * radius)
                continue;
            uint32_t colour = backdrop;
            for (const Box& box : boxes) {
                if (cx >= box.left * size && cx < box.right * size && cy >= box.top * size && cy < box.bottom * size)
                    colour = box.colour;
            }
            pixels[static_cast<size_t>(y) * static_cast<size_t>(size) + static_cast<size_t>(x)] = colour;
        }
    }
    return pixels;
}

void setWindowIcon(SDL_Window* window)
{
    std::vector<uint32_t> pixels = windowIconPixels(iconSize);
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), iconSize, iconSize, 32,
                                                              iconSize * 4, SDL_PIXELFORMAT_ARGB8888);
    if (!surface)
        return;
    SDL_SetWindowIcon(window, surface); // SDL copies the pixels
    SDL_FreeSurface(surface);
}

} // namespace korvo
