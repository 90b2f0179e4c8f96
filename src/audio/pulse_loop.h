#pragma once
// The plumbing shared by the PulseAudio back-end: a threaded main loop with its lock, waits with a
// time-out (so a server that stops answering ends in a failure, not a hang), and connecting a
// context. Every pa_* call on objects of a loop is made with its Lock held; callbacks run on the
// loop's thread with the lock already held.

#include <pulse/pulseaudio.h>

#include <functional>
#include <string>

namespace korvo {

class PulseLoop {
public:
    static constexpr int kTimeoutMilliseconds = 3000;

    PulseLoop(); // starts the loop's thread
    ~PulseLoop(); // stops it; every object of the loop must be gone by then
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
    // Lock held: sleeps until done() is true or the time-out passes; returns done().
    bool waitUntil(const std::function<bool()>& done, int timeoutMilliseconds = kTimeoutMilliseconds) const;
    // Lock held: waits for the operation (whose callback signals) and releases it; a late one is
    // cancelled so that its callback never runs. False when it did not finish.
    bool finish(pa_operation* operation) const;

private:
    pa_threaded_mainloop* loop_;
};

// Lock held: a context connected to the server (PULSE_SERVER or the user's own), or null with the
// reason in error ("Connect " followed by the server's text). Its state callback signals the loop.
pa_context* connectPulseContext(const PulseLoop& loop, const char* clientName, std::string& error);
// Lock held: disconnects and releases a context (null is fine).
void releasePulseContext(pa_context* context);

// The library's reason for the context's last failure.
std::string pulseErrorText(pa_context* context);

} // namespace korvo
