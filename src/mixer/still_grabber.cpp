#include "mixer/still_grabber.h"

#include "core/log.h"
#include "core/ui_thread.h"
#include "inputs/input.h"
#include "inputs/input_factory.h"
#include "platform/thread_name.h"

#include <atomic>
#include <exception>
#include <system_error>
#include <utility>

namespace korvo {

struct StillGrabber::Worker {
    std::thread thread;
    std::atomic<bool> finished{false};
};

StillGrabber::StillGrabber(InputFactory& factory)
    : factory_(factory)
{
}

StillGrabber::~StillGrabber()
{
    for (Worker& worker : workers_)
        worker.thread.join();
}

void StillGrabber::grab(std::shared_ptr<Input> source, std::string name, Result result)
{
    reapFinished();
    Worker& worker = workers_.emplace_back();
    auto job = [this, &worker, source = std::move(source), name, result]() mutable {
        setCurrentThreadName("Still grab");
        std::shared_ptr<Input> still;
        try {
            still = factory_.stillFromInput(*source, name);
        } catch (const std::exception& e) {
            // A picture too large for memory ends this grab, not the program.
            log("still", "Snapshot '{}' failed: {}", name, e.what());
        }
        result(std::move(still));
        // The source may have left the mixer meanwhile: its last reference goes on the UI
        // thread, which owns the inputs.
        UiThread::post([last = std::move(source)] {});
        worker.finished = true;
    };
    try {
        worker.thread = std::thread(std::move(job));
    } catch (const std::system_error& e) {
        workers_.pop_back();
        log("still", "Snapshot '{}' failed: no thread could be started ({})", name, e.what());
        result(nullptr);
    }
}

void StillGrabber::reapFinished()
{
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->finished) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace korvo
