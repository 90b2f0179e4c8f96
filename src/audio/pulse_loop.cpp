/*
 * Runs the PulseAudio client library on one background loop shared by all PulseLoop objects, and
 * lets ordinary threads wait on it with a time-out and an optional stop. A caller takes the Lock,
 * starts something and waits; callbacks on the loop's thread signal, and the waiter checks its
 * condition again. Contexts are made and released under the same lock, and have to be released
 * before the PulseLoop they signal is destroyed.
 */
#include "audio/pulse_loop.h"

#include <sys/time.h>

#include <atomic>
#include <mutex>
#include <utility>

namespace korvo {

namespace {

// One value for the whole process, atomic because waits on different threads read it.
std::atomic<int> timeoutMilliseconds{PulseLoop::kTimeoutMilliseconds};

// The weak pointer does not keep the loop alive: it ends with its last user, and the next caller
// starts a new one. The mutex keeps two first callers from starting one each.
std::shared_ptr<pa_threaded_mainloop> sharedMainloop()
{
    static std::mutex mutex;
    static std::weak_ptr<pa_threaded_mainloop> current;
    std::lock_guard lock(mutex);
    std::shared_ptr<pa_threaded_mainloop> loop = current.lock();
    if (!loop) {
        loop.reset(pa_threaded_mainloop_new(), [](pa_threaded_mainloop* ending) {
            // Stopping joins the loop's thread, so the last owner must not hold the Lock when it
            // lets go.
            pa_threaded_mainloop_stop(ending);
            pa_threaded_mainloop_free(ending);
        });
        pa_threaded_mainloop_set_name(loop.get(), "Pulse");
        pa_threaded_mainloop_start(loop.get());
        current = loop;
    }
    return loop;
}

} // namespace

PulseLoop::PulseLoop(std::stop_token stop) : shared_(sharedMainloop()), loop_(shared_.get()), stop_(std::move(stop))
{
    if (!stop_.stop_possible())
        return;
    stopEvent_ = std::make_unique<StopEvent>(stop_);
    if (stopEvent_->fd() < 0)
        return; // waits then end by their time-out, as without a stop
    Lock lock(*this);
    stopWatch_ = api()->io_new(api(), stopEvent_->fd(), PA_IO_EVENT_INPUT, onStopRequested, this);
}

// Freed under the lock, so onStopRequested is not running now and cannot be called later with a
// dead object. The Lock ends before the members, and perhaps the loop itself, are destroyed.
PulseLoop::~PulseLoop()
{
    if (stopWatch_) {
        Lock lock(*this);
        api()->io_free(stopWatch_);
    }
}

void PulseLoop::onStopRequested(pa_mainloop_api* api, pa_io_event* event, int, pa_io_event_flags_t, void* userdata)
{
    // The event stays readable once set: stop watching it, or the loop would spin on it.
    api->io_enable(event, PA_IO_EVENT_NULL);
    static_cast<PulseLoop*>(userdata)->signal();
}

pa_mainloop_api* PulseLoop::api() const
{
    return pa_threaded_mainloop_get_api(loop_);
}

// Callbacks already run with this lock held and must not take it themselves.
PulseLoop::Lock::Lock(const PulseLoop& loop) : loop_(loop.loop_)
{
    pa_threaded_mainloop_lock(loop_);
}

PulseLoop::Lock::~Lock()
{
    pa_threaded_mainloop_unlock(loop_);
}

// Wakes the waiters of every PulseLoop, as they share one loop; each must therefore check its own
// condition again.
void PulseLoop::signal() const
{
    pa_threaded_mainloop_signal(loop_, 0);
}

namespace {

struct Deadline {
    const PulseLoop* loop;
    bool passed = false;
};

} // namespace

void PulseLoop::setTimeout(int milliseconds)
{
    timeoutMilliseconds.store(milliseconds);
}

// Call with the Lock held; it is released while sleeping. A condition that already holds wins over
// a stop request, and one that comes true together with the time-out still counts, since the
// result is asked afresh at the end.
bool PulseLoop::waitUntil(const std::function<bool()>& done) const
{
    if (done())
        return true;
    if (stop_.stop_requested())
        return false;
    Deadline deadline{this};
    timeval when{};
    pa_gettimeofday(&when);
    // A time-out of 250 ms becomes 250000 microseconds; the cast comes first so that the product
    // is computed in the wider type.
    pa_timeval_add(&when, static_cast<pa_usec_t>(timeoutMilliseconds.load()) * PA_USEC_PER_MSEC);
    pa_time_event* timer = api()->time_new(
        api(), &when,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
            auto* reached = static_cast<Deadline*>(userdata);
            reached->passed = true;
            reached->loop->signal();
        },
        &deadline);
    // A stop is requested before its event wakes the loop's thread, which signals under the lock:
    // a waiter that saw no request yet is already waiting by then.
    while (!done() && !deadline.passed && !stop_.stop_requested())
        pa_threaded_mainloop_wait(loop_);
    // Freed before the deadline on this stack frame goes, as the timer's callback writes to it.
    api()->time_free(timer);
    return done();
}

// Takes over the caller's reference to the operation. The operation's own callback has to signal
// the loop, or the wait may last until the time-out.
bool PulseLoop::finish(pa_operation* operation) const
{
    if (!operation)
        return false;
    waitUntil([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    // Once cancelled, the operation no longer calls back into the caller's data, and its state
    // makes the result false.
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_operation_cancel(operation);
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return done;
}

// On success the caller owns the context and ends it with releasePulseContext. The state callback
// stays installed, so a later loss of the connection also wakes waiters.
pa_context* connectPulseContext(const PulseLoop& loop, const char* clientName, std::string& error)
{
    pa_context* context = pa_context_new(loop.api(), clientName);
    if (!context) {
        error = "Connect failed";
        return nullptr;
    }
    pa_context_set_state_callback(
        context, [](pa_context*, void* userdata) { static_cast<const PulseLoop*>(userdata)->signal(); },
        const_cast<PulseLoop*>(&loop));
    // Never start a server of our own: the sound server belongs to the user's session.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        error = pulseConnectFailure(context);
        releasePulseContext(context);
        return nullptr;
    }
    const bool settled = loop.waitUntil([context] {
        const pa_context_state_t state = pa_context_get_state(context);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (!settled || pa_context_get_state(context) != PA_CONTEXT_READY) {
        error = settled ? pulseConnectFailure(context) : std::string("Connect timed out");
        releasePulseContext(context);
        return nullptr;
    }
    return context;
}

void releasePulseContext(pa_context* context)
{
    if (!context)
        return;
    // Callbacks go first, because disconnecting changes the state and would call into an owner
    // that may be closing down.
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
}

std::string pulseErrorText(pa_context* context)
{
    return pa_strerror(pa_context_errno(context));
}

// Reads the context's last error, so call it before releasing the context. "Access denied" becomes
// "Connect Access denied".
std::string pulseConnectFailure(pa_context* context)
{
    const std::string reason = pulseErrorText(context);
    // The library's own words often name the connection already ("Connection refused").
    return reason.starts_with("Connection") ? reason : "Connect " + reason;
}

} // namespace korvo
