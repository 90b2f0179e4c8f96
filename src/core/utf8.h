#pragma once
// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. Pure functions, any thread.

#include <cstddef>
#include <string_view>

namespace korvo {

// How many bytes the well-formed sequence that starts at text[at] takes; 0 when none starts there
// (a stray continuation byte, a sequence cut short, an overlong form, a surrogate, past U+10FFFF).
size_t utf8SequenceLength(std::string_view text, size_t at);

bool isValidUtf8(std::string_view text);

} // namespace korvo
