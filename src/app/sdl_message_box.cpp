#include "app/error_message.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <string>

namespace korvo {

void showErrorMessage(std::string_view text, SDL_Window* owner)
{
    const std::string message(text);
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    // Without a display SDL fails at once, so a machine without a desktop never waits here.
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Korvo", message.c_str(), owner);
}

} // namespace korvo
