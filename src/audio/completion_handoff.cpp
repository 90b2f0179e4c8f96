#include "audio/completion_handoff.h"

#include "core/ui_thread.h"
#include "audio/thread_guard.h"
#include "platform/thread_name.h"

#include <poll.h>

namespace korvo {

namespace {

thread_local CompletionHandoff* t_attached = nullptr;

} // namespace

void postCompletionToUi(std::function<void()> completion)
{
    if (!completion)
        return;
    // A full ring (hundreds of fades ending within one helper wake-up) falls back to the
    // ordinary post rather than losing a completion.
    if (t_attached && t_attached->tryQueue(completion))
        return;
    UiThread::post(std::move(completion));
}

CompletionHandoff::CompletionHandoff() = default;

CompletionHandoff::~CompletionHandoff()
{
    stop();
}

void CompletionHandoff::start()
{
    if (helper_.joinable())
        return;
    stopping_.store(false);
    failed_.store(false);
    helper_ = std::thread([this] { run(); });
}

void CompletionHandoff::stop()
{
    if (helper_.joinable()) {
        stopping_.store(true);
        wake_.set();
        helper_.join();
    }
    drain();
}

void CompletionHandoff::attachToCurrentThread()
{
    t_attached = this;
}

void CompletionHandoff::detachFromCurrentThread()
{
    t_attached = nullptr;
}

bool CompletionHandoff::tryQueue(std::function<void()>& completion)
{
    const size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_.load(std::memory_order_acquire) == kSlots || failed_.load(std::memory_order_relaxed))
        return false;
    slots_[tail % kSlots] = std::move(completion);
    tail_.store(tail + 1, std::memory_order_release);
    wake_.set(); // non-blocking
    return true;
}

void CompletionHandoff::drain()
{
    size_t head = head_.load(std::memory_order_relaxed);
    const size_t tail = tail_.load(std::memory_order_acquire);
    for (; head != tail; ++head) {
        std::function<void()> completion = std::move(slots_[head % kSlots]);
        slots_[head % kSlots] = nullptr;
        head_.store(head + 1, std::memory_order_release);
        UiThread::post(std::move(completion));
    }
}

void CompletionHandoff::run()
{
    setCurrentThreadName("Audio handoff");
    const bool ended = runGuarded("completion hand-off", [this] {
        pollfd wake{wake_.fd(), POLLIN, 0};
        while (!stopping_.load()) {
            if (poll(&wake, 1, -1) > 0)
                wake_.clear();
            drain();
        }
    });
    // What is still queued is posted by stop.
    if (!ended)
        failed_.store(true);
}

} // namespace korvo
