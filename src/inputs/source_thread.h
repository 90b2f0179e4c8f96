#pragma once
// Services for the threads of the source side (receive, capture, decode, finder threads) and
// the one safe way for them to tell the UI thread that an input changed.

#include <memory>
#include <string>
#include <string_view>

namespace korvo {

class Input;

// Names the calling thread for debuggers and top. Linux keeps at most 15 bytes, so longer
// names are cut at a UTF-8 character boundary.
void setCurrentThreadName(std::string_view name);

// The name as Linux will keep it.
std::string shortenedThreadName(std::string_view name);

namespace io {

// Posts the input's changed to the UI thread; nothing is emitted if the input is gone by then.
void postChanged(std::weak_ptr<Input> input);

} // namespace io
} // namespace korvo
