#pragma once
// A wake-up for the UI thread that a real-time thread may ring: ring() takes no lock and
// allocates nothing (an atomic flag and an eventfd write), unlike UiThread::post. The next
// UiThread::runPending after a ring runs the bell's task once on the UI thread, after the posted
// tasks; rings that arrive meanwhile fold into that one run.
//
// Threads: made and destroyed on the UI thread; ring() from any thread, but never after the
// destructor has begun (its owner stops the ringing threads first).

#include <atomic>
#include <functional>

namespace korvo {

class UiDoorbell {
public:
    explicit UiDoorbell(std::function<void()> onRing);
    ~UiDoorbell();
    UiDoorbell(const UiDoorbell&) = delete;
    UiDoorbell& operator=(const UiDoorbell&) = delete;

    void ring() noexcept;

    // UiThread's side: true once per ring (or burst of rings), clearing the mark.
    bool takeRing() noexcept { return rung_.exchange(false, std::memory_order_acq_rel); }
    void runTask() const { onRing_(); }

private:
    std::function<void()> onRing_;
    std::atomic<bool> rung_{false};
};

} // namespace korvo
