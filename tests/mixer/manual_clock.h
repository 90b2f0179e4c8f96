#pragma once
// A mixer clock that moves only when the test says so. Its timers run, in due order, while time
// passes, and after each the UI thread's posted work (the audio channels' fade completions) runs
// too, so a test steps through deadlines and fade ends exactly.

#include "core/ui_thread.h"
#include "mixer/mixer_clock.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace korvo::test {

// How often the mixer asks media whether it has prerolled.
constexpr double kPrerollPoll = 1.0 / 60.0;

class ManualClock final : public MixerClock {
public:
    // Any time will do; not 0, so a missing start is never mistaken for one.
    explicit ManualClock(double start = 1000.0)
        : now_(start)
    {
    }
    double now() override { return now_; }
    void after(double seconds, std::function<void()> fn) override
    {
        timers_.push_back(Timer{now_ + seconds, nextOrder_++, std::move(fn)});
    }

    // Moves time on by seconds, running every timer that falls due on the way at its due time.
    void pass(double seconds)
    {
        const double end = now_ + seconds;
        UiThread::runPending();
        for (;;) {
            auto next = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
                return a.due < b.due || (a.due == b.due && a.order < b.order);
            });
            if (next == timers_.end() || next->due > end)
                break;
            now_ = std::max(now_, next->due);
            std::function<void()> fn = std::move(next->fn);
            timers_.erase(next);
            fn();
            UiThread::runPending();
        }
        now_ = end;
    }

    size_t pendingTimers() const { return timers_.size(); }

private:
    struct Timer {
        double due;
        uint64_t order;
        std::function<void()> fn;
    };

    double now_;
    uint64_t nextOrder_ = 0;
    std::vector<Timer> timers_;
};

} // namespace korvo::test
