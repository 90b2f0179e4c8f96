#include "audio/pulse_stream_watch.h"

#include "platform/thread_priority.h"

namespace korvo {
namespace {

void onStreamState(pa_stream* stream, void* userdata)
{
    auto* watch = static_cast<PulseStreamWatch*>(userdata);
    // The loop's thread wakes the audio thread whenever the server asks or delivers, so it runs
    // at the same priority (best effort).
    if (pa_stream_get_state(stream) == PA_STREAM_READY)
        raiseCurrentThreadPriority(ThreadRole::soundRender);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
        watch->markFailed();
    watch->loop.signal();
}

void onContextState(pa_context* context, void* userdata)
{
    auto* watch = static_cast<PulseStreamWatch*>(userdata);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
        watch->markFailed();
    watch->loop.signal();
}

// A running stream keeps its device awake, so a suspension now is a deliberate one.
void onSuspended(pa_stream* stream, void* userdata)
{
    if (pa_stream_is_suspended(stream) != 1)
        return;
    auto* watch = static_cast<PulseStreamWatch*>(userdata);
    watch->suspended.store(true);
    watch->markFailed();
}

} // namespace

void PulseStreamWatch::markFailed()
{
    failed.store(true, std::memory_order_release);
    wake.set();
}

void PulseStreamWatch::watchContext(pa_context* context)
{
    pa_context_set_state_callback(context, onContextState, this);
}

void PulseStreamWatch::watchStream(pa_stream* stream)
{
    pa_stream_set_state_callback(stream, onStreamState, this);
    pa_stream_set_suspended_callback(stream, onSuspended, this);
}

void PulseStreamWatch::unwatchStream(pa_stream* stream)
{
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_suspended_callback(stream, nullptr, nullptr);
}

bool PulseStreamWatch::waitUntilReady(pa_context* context, pa_stream* stream, const char* step, std::string& error) const
{
    const bool settled = loop.waitUntil([stream] {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (!settled) {
        error = std::string(step) + " timed out";
        return false;
    }
    if (pa_stream_get_state(stream) != PA_STREAM_READY) {
        error = std::string(step) + " " + pulseErrorText(context);
        return false;
    }
    // A device asleep for being idle wakes up for a new stream; one that stays asleep was
    // suspended on purpose (pactl suspend-sink, a session switch) and would do nothing.
    if (pa_stream_is_suspended(stream) == 1) {
        error = "device suspended";
        return false;
    }
    return true;
}

} // namespace korvo
