#pragma once
// Upper case of UTF-8 text by Unicode's simple case mapping, independent of the user's locale
// (the multiviewer's tile labels). Stateless; any thread.

#include <string>
#include <string_view>

namespace korvo {

// Invalid bytes become U+FFFD; characters without an upper-case form stay as they are. When no
// Unicode case table is available the text is returned unchanged.
std::string upperCase(std::string_view text);

} // namespace korvo
