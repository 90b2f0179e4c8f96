#pragma once
// The text another program offers as the X primary selection. A GTK entry offers what is selected
// in it, which is how a test reads back what was typed into another program's field.

#include <chrono>
#include <optional>
#include <string>

namespace korvo::test {

// Asks the selection's owner for its text in UTF-8; nothing when no program owns it, its owner
// offers no text or does not answer within `limit`.
std::optional<std::string> primarySelection(const std::string& display, std::chrono::milliseconds limit);

} // namespace korvo::test
