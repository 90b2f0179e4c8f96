#pragma once
// Opens a web address in the desktop's browser through xdg-open. Only http and https addresses
// are opened; the address goes to xdg-open as one argument (no shell), and the child is reaped
// off the UI thread. UI thread.

#include <string_view>

namespace korvo::ui {

// False, without starting anything, for anything but an http(s) address without spaces or
// control characters, or when xdg-open could not be started.
bool openLink(std::string_view url);

} // namespace korvo::ui
