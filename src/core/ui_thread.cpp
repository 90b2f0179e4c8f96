#include "core/ui_thread.h"

#include "core/monotonic_clock.h"
#include "core/ui_doorbell.h"
#include "platform/event_fd.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace korvo {
namespace {

struct Dispatcher {
    std::mutex lock;
    std::vector<UiThread::Task> posted;
    std::map<uint64_t, UiThread::Timer> timers;
    uint64_t nextId = 1;
    bool accepting = true;
    std::atomic<std::thread::id> uiThread{};
    EventFd wake;
    std::vector<UiDoorbell*> doorbells; // registered by their constructors, UI thread
};

Dispatcher& dispatcher()
{
    static Dispatcher instance;
    return instance;
}

void wake()
{
    dispatcher().wake.set();
}

void drainWake()
{
    dispatcher().wake.clear();
}

uint64_t addTimer(double seconds, double period, UiThread::Task fn)
{
    auto& d = dispatcher();
    std::unique_lock lock(d.lock);
    if (!d.accepting) {
        lock.unlock();
        return 0; // fn is released here, on the caller's thread
    }
    const uint64_t id = d.nextId++;
    d.timers.emplace(id, UiThread::Timer{MonotonicClock::now() + seconds, period, std::move(fn)});
    return id;
}

// Takes the next due timer's callable under the lock; empty when none is due. A repeating
// timer runs at most once per turn (`ranThisTurn`), or one shorter than a turn would keep the
// loop from ever drawing again.
UiThread::Task takeDueTimer(std::vector<uint64_t>& ranThisTurn)
{
    auto& d = dispatcher();
    std::lock_guard lock(d.lock);
    const double now = MonotonicClock::now();
    auto next = d.timers.end();
    for (auto it = d.timers.begin(); it != d.timers.end(); ++it) {
        if (it->second.due > now || std::find(ranThisTurn.begin(), ranThisTurn.end(), it->first) != ranThisTurn.end())
            continue;
        if (next == d.timers.end() || it->second.due < next->second.due)
            next = it;
    }
    if (next == d.timers.end())
        return {};
    UiThread::Timer& timer = next->second;
    if (timer.period > 0) {
        // Skip every missed period at once, staying on the timer's grid.
        const double missed = std::floor((now - timer.due) / timer.period) + 1;
        timer.due += missed * timer.period;
        if (timer.due <= now)
            timer.due += timer.period;
        ranThisTurn.push_back(next->first);
        return timer.fn;
    }
    UiThread::Task fn = std::move(timer.fn);
    d.timers.erase(next);
    return fn;
}

// The next registered bell that has rung and has not run this turn, its mark cleared; null when
// none. Taken one at a time, so a bell's task may destroy another bell.
UiDoorbell* takeRungDoorbell(std::vector<UiDoorbell*>& ranThisTurn)
{
    auto& d = dispatcher();
    std::lock_guard lock(d.lock);
    for (UiDoorbell* bell : d.doorbells) {
        if (std::find(ranThisTurn.begin(), ranThisTurn.end(), bell) == ranThisTurn.end() && bell->takeRing()) {
            ranThisTurn.push_back(bell);
            return bell;
        }
    }
    return nullptr;
}

} // namespace

UiDoorbell::UiDoorbell(std::function<void()> onRing) : onRing_(std::move(onRing))
{
    auto& d = dispatcher();
    std::lock_guard lock(d.lock);
    d.doorbells.push_back(this);
}

UiDoorbell::~UiDoorbell()
{
    auto& d = dispatcher();
    std::lock_guard lock(d.lock);
    std::erase(d.doorbells, this);
}

void UiDoorbell::ring() noexcept
{
    rung_.store(true, std::memory_order_release);
    wake();
}

void UiThread::attach()
{
    auto& d = dispatcher();
    d.uiThread = std::this_thread::get_id();
    std::lock_guard lock(d.lock);
    d.accepting = true;
}

bool UiThread::isCurrent()
{
    return dispatcher().uiThread.load() == std::this_thread::get_id();
}

void UiThread::post(Task task)
{
    auto& d = dispatcher();
    {
        std::unique_lock lock(d.lock);
        if (!d.accepting) {
            lock.unlock();
            return;
        }
        d.posted.push_back(std::move(task));
    }
    wake();
}

uint64_t UiThread::after(double seconds, Task fn)
{
    const uint64_t id = addTimer(seconds, 0, std::move(fn));
    if (id != 0)
        wake();
    return id;
}

uint64_t UiThread::every(double seconds, Task fn)
{
    return addTimer(seconds, seconds > 0 ? seconds : 0, std::move(fn));
}

void UiThread::cancel(uint64_t id)
{
    Task released;
    auto& d = dispatcher();
    std::lock_guard lock(d.lock);
    auto it = d.timers.find(id);
    if (it == d.timers.end())
        return;
    released = std::move(it->second.fn); // destroyed after the lock is released
    d.timers.erase(it);
}

void UiThread::runPending()
{
    auto& d = dispatcher();
    // Drained before the list is taken, so a post that lands after this still wakes the loop.
    drainWake();
    std::vector<Task> tasks;
    {
        std::lock_guard lock(d.lock);
        tasks.swap(d.posted);
    }
    for (auto& task : tasks) {
        task();
        task = nullptr;
    }
    std::vector<UiDoorbell*> rangThisTurn;
    while (UiDoorbell* bell = takeRungDoorbell(rangThisTurn))
        bell->runTask();
    std::vector<uint64_t> ranThisTurn;
    while (Task fn = takeDueTimer(ranThisTurn))
        fn();
}

double UiThread::secondsUntilNextTimer()
{
    auto& d = dispatcher();
    std::lock_guard lock(d.lock);
    if (!d.posted.empty())
        return 0;
    if (d.timers.empty())
        return 1e9;
    const double now = MonotonicClock::now();
    double soonest = 1e9;
    for (const auto& [id, timer] : d.timers)
        soonest = std::min(soonest, timer.due - now);
    return std::max(soonest, 0.0);
}

int UiThread::wakeFd()
{
    return dispatcher().wake.fd();
}

void UiThread::shutdown()
{
    auto& d = dispatcher();
    std::vector<Task> tasks;
    std::map<uint64_t, Timer> timers;
    {
        std::lock_guard lock(d.lock);
        d.accepting = false;
        tasks.swap(d.posted);
        timers.swap(d.timers);
    }
    drainWake();
}

} // namespace korvo
