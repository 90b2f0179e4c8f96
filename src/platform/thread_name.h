#pragma once
// Names threads for debuggers, top and crash reports. Linux keeps at most 15 bytes of a name.

#include <string>
#include <string_view>

namespace korvo {

// Names the calling thread; a longer name is cut as shortenedThreadName does.
void setCurrentThreadName(std::string_view name);

// The name as Linux will keep it: at most 15 bytes, cut at a UTF-8 character boundary, with
// malformed UTF-8 made U+FFFD (as sanitizeUtf8 does) and each control character (C0, DEL, C1) '?'.
std::string shortenedThreadName(std::string_view name);

} // namespace korvo
