#pragma once
// UTF-8 text from outside. No shared state: callable from any thread.

#include <string>
#include <string_view>

namespace korvo {

// Text from outside (file and device names) may hold invalid UTF-8: every malformed sequence
// becomes U+FFFD, so JSON writers and text shapers never see bytes they would reject.
std::string sanitizeUtf8(std::string_view text);

} // namespace korvo
