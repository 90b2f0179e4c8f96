#include "inputs/io/source_finder.h"

#include "core/log.h"
#include "core/ui_thread.h"
#include "platform/thread_name.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace korvo::io {

namespace {

constexpr int kPollTimeoutMs = 500;

bool holds(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

std::vector<std::string> mergeSourceList(const std::vector<std::string>& current, const std::vector<std::string>& fresh)
{
    std::vector<std::string> merged;
    for (const std::string& name : current)
        if (holds(fresh, name))
            merged.push_back(name);
    for (const std::string& name : fresh)
        if (!holds(merged, name))
            merged.push_back(name);
    return merged;
}

SourceFinder::~SourceFinder()
{
    stop();
    // A notification still queued on the UI thread now does nothing.
    alive_.reset();
}

void SourceFinder::start()
{
    if (thread_.joinable()) {
        if (!finished_)
            return;
        thread_.join();
    }
    stopRequested_ = false;
    finished_ = false;
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& error) {
        log(logTag(), "Couldn't start the {} thread: {}", threadName(), error.what());
    }
}

void SourceFinder::stop()
{
    if (!thread_.joinable())
        return;
    stopRequested_ = true;
    rescanNow();
    thread_.join();
}

void SourceFinder::rescanNow()
{
    {
        std::lock_guard guard(wakeLock_);
        wakeRequested_ = true;
    }
    wake_.notify_all();
}

bool SourceFinder::contains(std::string_view name) const
{
    std::lock_guard guard(listLock_);
    return std::find(sources_.begin(), sources_.end(), name) != sources_.end();
}

std::vector<std::string> SourceFinder::sources() const
{
    std::lock_guard guard(listLock_);
    return sources_;
}

void SourceFinder::run()
{
    setCurrentThreadName(threadName());
    if (open()) {
        while (!stopRequested_) {
            std::vector<std::string> fresh;
            poll(fresh, kPollTimeoutMs);
            if (stopRequested_)
                break;
            bool changed = false;
            {
                std::lock_guard guard(listLock_);
                auto merged = mergeSourceList(sources_, fresh);
                changed = merged != sources_;
                if (changed)
                    sources_ = std::move(merged);
            }
            if (changed)
                UiThread::post([this, alive = std::weak_ptr<int>(alive_)] {
                    if (alive.lock() && onChanged)
                        onChanged();
                });
            waitBetweenPolls();
        }
        close();
    }
    finished_ = true;
}

void SourceFinder::waitBetweenPolls()
{
    std::unique_lock guard(wakeLock_);
    if (const int interval = rescanIntervalMs(); interval > 0)
        wake_.wait_for(guard, std::chrono::milliseconds(interval), [this] { return wakeRequested_; });
    wakeRequested_ = false;
}

} // namespace korvo::io
