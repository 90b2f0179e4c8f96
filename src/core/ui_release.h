#pragma once
// The end of objects the UI thread owns (inputs, their receivers and decoders) when another thread
// may hold their last reference: the renderer must never close a network receiver or join a
// decoder inside its GPU lock.

#include "core/ui_thread.h"

#include <memory>

namespace korvo {

// Any thread, with what may be the last reference: off the UI thread the reference is released
// on the UI thread (or right here once the UI thread has shut down).
template <typename T>
void releaseOnUiThread(std::shared_ptr<T> last)
{
    if (last && !UiThread::isCurrent())
        UiThread::post([held = std::move(last)] {});
}

} // namespace korvo
