#pragma once
// Tells the operator why Korvo can't start: always on stderr, and in a message box titled
// "Korvo" where a display exists. Blocks until the box is closed. UI thread only.

#include <string_view>

struct SDL_Window;

namespace korvo {

void showErrorMessage(std::string_view text, SDL_Window* owner = nullptr);

} // namespace korvo
