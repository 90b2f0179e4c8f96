#include "render/senders/frame_mailbox.h"

#include "platform/thread_name.h"
#include "render/output_probe.h"

#include <utility>

namespace korvo {

FrameMailbox::FrameMailbox(std::string threadName, OutputProbe* probe, std::function<void(Letter)> handler)
    : threadName_(std::move(threadName))
    , probe_(probe)
    , handler_(std::move(handler))
{
}

FrameMailbox::~FrameMailbox()
{
    close();
}

void FrameMailbox::start()
{
    std::lock_guard guard(lock_);
    if (!closed_ && !worker_.joinable())
        worker_ = std::thread([this] { run(); });
}

bool FrameMailbox::post(ReadbackHold picture, int rateNum, int rateDen, bool startWorker)
{
    ReadbackHold replaced;
    {
        std::lock_guard guard(lock_);
        if (closed_)
            return false;
        if (startWorker && !worker_.joinable())
            worker_ = std::thread([this] { run(); });
        replaced = std::exchange(waiting_.picture, std::move(picture));
        waiting_.rateNum = rateNum;
        waiting_.rateDen = rateDen;
    }
    changed_.notify_one();
    if (replaced) {
        // A picture that never reached the network is a dropped frame.
        if (probe_)
            probe_->countDrop();
        replaced.release();
    }
    return true;
}

void FrameMailbox::close()
{
    {
        std::lock_guard guard(lock_);
        closed_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable())
        worker_.join();
    ReadbackHold left;
    {
        std::lock_guard guard(lock_);
        left = std::move(waiting_.picture);
    }
}

void FrameMailbox::run()
{
    setCurrentThreadName(threadName_);
    for (;;) {
        Letter letter;
        {
            std::unique_lock guard(lock_);
            changed_.wait(guard, [this] { return closed_ || waiting_.picture; });
            if (closed_)
                return;
            letter.picture = std::move(waiting_.picture);
            letter.rateNum = waiting_.rateNum;
            letter.rateDen = waiting_.rateDen;
        }
        handler_(std::move(letter));
    }
}

} // namespace korvo
