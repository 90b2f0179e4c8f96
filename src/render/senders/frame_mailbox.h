#pragma once
// A one-slot hand-over of read-back pictures from the render thread to a sender's own worker
// thread: only the newest picture ever waits, so the worker always sends the newest and the
// read-back ring is never held up by a slow network or encoder. A picture replaced before the
// worker took it is released unsent and counted as a drop in the output's probe.
//
// Threads: post from the render thread; the handler runs on the mailbox's worker thread; start
// and close from the owner (close joins the worker, so it belongs outside the Gpu's lock).

#include "render/readback_ring.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace korvo {

class OutputProbe;

class FrameMailbox {
public:
    struct Letter {
        ReadbackHold picture;
        int rateNum = 25;
        int rateDen = 1;
    };

    // The handler gets each picture taken from the mailbox, on the worker thread.
    FrameMailbox(std::string threadName, OutputProbe* probe, std::function<void(Letter)> handler);
    ~FrameMailbox();
    FrameMailbox(const FrameMailbox&) = delete;
    FrameMailbox& operator=(const FrameMailbox&) = delete;

    // Starts the worker unless it runs or the mailbox is closed.
    void start();
    // Leaves the picture for the worker (starting it when asked); false once closed.
    bool post(ReadbackHold picture, int rateNum, int rateDen, bool startWorker = false);
    // Ends the worker after the picture it handles now and releases the one still waiting.
    void close();

private:
    void run();

    const std::string threadName_;
    OutputProbe* const probe_;
    const std::function<void(Letter)> handler_;
    std::mutex lock_; // guards what follows
    std::condition_variable changed_;
    Letter waiting_;
    bool closed_ = false;
    std::thread worker_;
};

} // namespace korvo
