#pragma once
// What the library's callbacks of one playback or record stream tell the audio thread: the
// stream, its connection or its device went bad (`failed`), or there is something to do (`wake`).
// The callbacks run on the loop's thread; `failed` and `wake` may be read from any thread.

#include "platform/event_fd.h"
#include "audio/pulse_loop.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <string>

namespace korvo {

struct PulseStreamWatch {
    explicit PulseStreamWatch(const PulseLoop& pulseLoop) : loop(pulseLoop) {}

    const PulseLoop& loop;
    EventFd wake;
    std::atomic<bool> failed{false};
    // The device was suspended while followed: why the stream failed, also once it woke again.
    std::atomic<bool> suspended{false};

    void markFailed();

    // Lock held: follows the connection's state (set as soon as it exists).
    void watchContext(pa_context* context);
    // Lock held: follows the stream's state and its device's suspension.
    void watchStream(pa_stream* stream);
    // Lock held: stops following the stream, before it is disconnected.
    static void unwatchStream(pa_stream* stream);

    // Lock held: waits for a connecting stream to be ready on a device that is awake. On failure
    // error is "<step> timed out", "<step> <server's reason>" or "device suspended".
    bool waitUntilReady(pa_context* context, pa_stream* stream, const char* step, std::string& error) const;
};

} // namespace korvo
