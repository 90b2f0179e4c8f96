#pragma once
// The plumbing shared by the PulseAudio back-end: the threaded main loop with its lock, waits with
// a time-out (so a server that stops answering ends in a failure, not a hang), and connecting a
// context. Every pa_* call on objects of the loop is made with its Lock held; callbacks run on the
// loop's thread with the lock already held.
//
// All PulseLoop objects of the process share one main loop (and its one thread), created with the
// first and ended with the last: the library's internal free lists are then only ever used by that
// thread or under its lock, and the process keeps one sound-server thread.

#include "platform/stop_event.h"

#include <pulse/pulseaudio.h>

#include <functional>
#include <memory>
#include <stop_token>
#include <string>

namespace korvo {

class PulseLoop {
public:
    static constexpr int kTimeoutMilliseconds = 3000;
    // The time-out of every wait from now on (kTimeoutMilliseconds unless set). Tests that hold a
    // server frozen set one beyond their own patience, so that only a stop can end a wait. Any
    // thread.
    static void setTimeout(int milliseconds);

    // Joins the shared loop, starting its thread when it is the first. A stop requested on stop
    // ends every wait of this handle at once, as a failure: the thread that owns the handle is
    // being stopped and must not wait out a server that does not answer.
    explicit PulseLoop(std::stop_token stop = {});
    ~PulseLoop(); // the last one stops it; every object made on this handle must be gone by then
                  // (never destroyed on the loop's own thread)
    PulseLoop(const PulseLoop&) = delete;
    PulseLoop& operator=(const PulseLoop&) = delete;

    pa_mainloop_api* api() const;

    class Lock {
    public:
        explicit Lock(const PulseLoop& loop);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    // Lock held: wakes every waitUntil (called from the loop's callbacks).
    void signal() const;
    // Lock held: sleeps until done() is true, the time-out passes or stop is requested; returns
    // done().
    bool waitUntil(const std::function<bool()>& done) const;
    // Lock held: waits for the operation (whose callback signals) and releases it; a late one is
    // cancelled so that its callback never runs. False when it did not finish.
    bool finish(pa_operation* operation) const;

private:
    static void onStopRequested(pa_mainloop_api* api, pa_io_event* event, int, pa_io_event_flags_t, void* userdata);

    std::shared_ptr<pa_threaded_mainloop> shared_;
    pa_threaded_mainloop* loop_;
    std::stop_token stop_;
    // When stop is possible: the loop's thread watches the request and wakes the waiters.
    std::unique_ptr<StopEvent> stopEvent_;
    pa_io_event* stopWatch_ = nullptr;
};

// Lock held: a context connected to the server (PULSE_SERVER or the user's own), or null with the
// reason in error (pulseConnectFailure, or "Connect timed out"). Its state callback signals the
// loop.
pa_context* connectPulseContext(const PulseLoop& loop, const char* clientName, std::string& error);
// Lock held: disconnects and releases a context (null is fine).
void releasePulseContext(pa_context* context);

// The library's reason for the context's last failure.
std::string pulseErrorText(pa_context* context);
// Why the context could not connect, or lost its connection, saying "Connect" once: the reason
// itself where it names the connection ("Connection refused"), else "Connect " followed by it.
std::string pulseConnectFailure(pa_context* context);

} // namespace korvo
