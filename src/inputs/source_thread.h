#pragma once
// The one safe way for the threads of the source side (receive, capture, decode, finder threads)
// to tell the UI thread that an input changed. They name themselves with setCurrentThreadName
// (platform/thread_name.h).

#include <memory>

namespace korvo {

class Input;

namespace io {

// Posts the input's changed to the UI thread; nothing is emitted if the input is gone by then.
void postChanged(std::weak_ptr<Input> input);

} // namespace io
} // namespace korvo
