#pragma once
// Hands fade completions from the audio render thread to the UI thread without a blocking lock
// or an allocation on the audio path: the render thread moves each completion into a fixed ring,
// and a helper thread of normal priority posts it with UiThread::post. Should the helper fail
// (an allocation in the post), completions go straight to UiThread::post until the next start.
//
// Threads: the engine owns a CompletionHandoff and runs start/stop from its own control calls;
// the render thread calls attachToCurrentThread/detachFromCurrentThread around its life.
// postCompletionToUi may be called from any thread.

#include "platform/event_fd.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>

namespace korvo {

// On a thread with an attached CompletionHandoff (the engine's render thread) the completion is
// queued lock-free; anywhere else it goes straight to UiThread::post.
void postCompletionToUi(std::function<void()> completion);

class CompletionHandoff {
public:
    CompletionHandoff();
    ~CompletionHandoff(); // stops the helper and posts what is still queued
    CompletionHandoff(const CompletionHandoff&) = delete;
    CompletionHandoff& operator=(const CompletionHandoff&) = delete;

    void start();
    void stop(); // joins the helper, then posts what is still queued

    void attachToCurrentThread();
    static void detachFromCurrentThread();

private:
    friend void postCompletionToUi(std::function<void()> completion);

    static constexpr size_t kSlots = 256;

    bool tryQueue(std::function<void()>& completion); // producer side; false when full
    void drain();                                     // consumer side
    void run();

    std::array<std::function<void()>, kSlots> slots_;
    std::atomic<size_t> head_{0}; // next slot the helper takes
    std::atomic<size_t> tail_{0}; // next slot the render thread fills
    std::atomic<bool> stopping_{false};
    std::atomic<bool> failed_{false}; // the helper ended after a failure
    EventFd wake_;
    std::thread helper_;
};

} // namespace korvo
