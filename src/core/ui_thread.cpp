#include "core/ui_thread.h"

#include "core/monotonic_clock.h"
#include "core/ui_doorbell.h"
#include "platform/event_fd.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace korvo {
namespace {

struct Dispatcher {
    std::mutex lock;
    std::vector<UiThread::Task> posted;
    std::map<uint64_t, UiThread::Timer> timers;
    // The timers by due time, ties by id (creation order): the next one due is found and taken in
    // logarithmic time, however many are pending.
    std::set<std::pair<double, uint64_t>> byDue;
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
    const double due = MonotonicClock::now() + seconds;
    d.timers.emplace(id, UiThread::Timer{due, period, std::move(fn)});
    d.byDue.emplace(due, id);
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
    // Only the repeating timers that ran this turn are passed over: a few at most.
    auto entry = d.byDue.begin();
    while (entry != d.byDue.end() && entry->first <= now &&
           std::find(ranThisTurn.begin(), ranThisTurn.end(), entry->second) != ranThisTurn.end())
        ++entry;
    if (entry == d.byDue.end() || entry->first > now)
        return {};
    const auto next = d.timers.find(entry->second);
    d.byDue.erase(entry);
    UiThread::Timer& timer = next->second;
    if (timer.period > 0) {
        // Skip every missed period at once, staying on the timer's grid.
        const double missed = std::floor((now - timer.due) / timer.period) + 1;
        timer.due += missed * timer.period;
        if (timer.due <= now)
            timer.due += timer.period;
        d.byDue.emplace(timer.due, next->first);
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
    // The UI thread works out its next wait after what it is running now, so a timer it sets
    // itself needs no wake-up; a burst of them (a light's sends after each of thousands of cuts)
    // would otherwise cost a system call each.
    if (id != 0 && !isCurrent())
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
    d.byDue.erase({it->second.due, id});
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
    if (d.byDue.empty())
        return 1e9;
    return std::max(d.byDue.begin()->first - MonotonicClock::now(), 0.0);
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
        d.byDue.clear();
    }
    drainWake();
}

} // namespace korvo
