#pragma once
// Which installed file holds a font: the one font lookup of the compositor's text, the window's
// fonts and the show's text. fontconfig's configuration is loaded once, the first time a font is
// asked for (a few milliseconds with a few hundred fonts installed); callable from any thread.

#include <optional>
#include <string>

namespace korvo {

// A family and its weight on the OpenType scale (400 regular, 600 semibold, 700 bold, 900 black).
// A family that is not installed is replaced by the system's nearest choice unless exactFamily.
struct FontChoice {
    std::string family;
    int weight = 400;
    bool exactFamily = false;
    bool italic = false;
};

struct FontFile {
    std::string path;
    int index = 0;      // of the face within the file
    std::string family; // the face's first family name
};

// The scalable font fontconfig matches to the choice; empty when there is none (or, with
// exactFamily, when none carries that family name).
std::optional<FontFile> findFontFile(const FontChoice& choice);

} // namespace korvo
