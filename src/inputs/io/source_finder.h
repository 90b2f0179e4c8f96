#pragma once
// Discovery of the sources on the network: a finder polls its runtime on a thread of its own,
// keeps the names it found in a stable order and tells the UI thread when the list changed.
//
// Threads: start, stop, rescanNow and destruction run on the UI thread; onChanged is set before
// start and runs only on the UI thread; contains and sources may be called from any thread. The
// finder thread alone writes the list. Subclasses call stop() in their own destructors, so the
// thread never calls into a half-destroyed finder.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace korvo::io {

// The names of current that fresh still holds, in their order, then the names of fresh that are
// new, in fresh's order; a name fresh holds twice enters once.
std::vector<std::string> mergeSourceList(const std::vector<std::string>& current, const std::vector<std::string>& fresh);

class SourceFinder {
public:
    virtual ~SourceFinder();
    SourceFinder(const SourceFinder&) = delete;
    SourceFinder& operator=(const SourceFinder&) = delete;

    // Starts the thread unless it runs; a thread that ended on its own is replaced.
    void start();
    // Ends and joins the thread; the list keeps its last names.
    void stop();
    // A finder waiting between polls polls at once.
    void rescanNow();

    // Byte for byte.
    bool contains(std::string_view name) const;
    std::vector<std::string> sources() const;

    // Called on the UI thread after the list changed, never after the finder has gone.
    std::function<void()> onChanged;

protected:
    SourceFinder() = default;

    // On the finder thread: open the discovery (false ends the thread), poll it, close it.
    virtual bool open() = 0;
    virtual void poll(std::vector<std::string>& out, int timeoutMs) = 0;
    virtual void close() = 0;
    virtual std::string threadName() const = 0;
    virtual const char* logTag() const = 0;
    // The pause between polls; 0 when poll's own wait paces the thread.
    virtual int rescanIntervalMs() const { return 1000; }

private:
    void run();
    void waitBetweenPolls();

    std::thread thread_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> finished_{false};
    std::mutex wakeLock_;
    std::condition_variable wake_;
    bool wakeRequested_ = false;
    mutable std::mutex listLock_;
    std::vector<std::string> sources_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace korvo::io
