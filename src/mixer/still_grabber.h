#pragma once
// Runs the still grabs of snapshots off the UI thread: each grab asks the input factory for a
// still of its source on a worker thread of its own and hands the result (null on failure) to
// its callback on that thread.
//
// Threads: grab and the destructor run on the UI thread; the workers call only the factory's
// stillFromInput and the callbacks. The destructor waits for every worker still running, so the
// factory must outlive the grabber; MixerState::factorySnapshotHook keeps the grabber inside the
// mixer's hook, which goes before the factory does.

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>

namespace korvo {

class Input;
class InputFactory;

class StillGrabber {
public:
    using Result = std::function<void(std::shared_ptr<Input>)>;

    explicit StillGrabber(InputFactory& factory);
    ~StillGrabber();
    StillGrabber(const StillGrabber&) = delete;
    StillGrabber& operator=(const StillGrabber&) = delete;

    // Starts a worker; when none can be started the result is null at once.
    void grab(std::shared_ptr<Input> source, std::string name, Result result);

private:
    struct Worker;
    // Joins the workers that have finished, so that a long show keeps no dead threads.
    void reapFinished();

    InputFactory& factory_;
    std::list<Worker> workers_;
};

} // namespace korvo
