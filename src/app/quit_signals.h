#pragma once
// Ctrl-C (SIGINT), SIGTERM and SIGHUP end Korvo the way the close box does: nothing handles them
// asynchronously; they are blocked in every thread and the main loop reads them from a signalfd,
// so the outputs and recordings always stop in order.
//
// blockQuitSignals: once, on the main thread, before any thread starts (threads inherit the
// mask; a thread that does not block them would take the default action and end the process).
// QuitSignals: the UI thread that owns it.

#include <string>

namespace korvo {

void blockQuitSignals();

class QuitSignals {
public:
    QuitSignals(); // -1 as fd() when the descriptor can't be made: the signals then wait unread
    ~QuitSignals();
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // Readable when one of the signals arrived; the main loop polls it.
    int fd() const { return fd_; }
    // The name of a signal that arrived ("SIGTERM"), taking it; empty when none waits.
    std::string take();

private:
    int fd_ = -1;
};

} // namespace korvo
