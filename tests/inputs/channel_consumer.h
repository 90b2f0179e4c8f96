#pragma once
// Drains an AudioChannel from a thread of its own as an audio output would: 480-frame blocks on a
// fixed schedule, at 48 kHz times a speed factor (an output whose clock runs fast or slow). It
// counts the frames taken from the channel, keeps what it rendered, and can stall.

#include "audio/audio_channel.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace korvo::test {

class ChannelConsumer {
public:
    static constexpr int kBlock = 480;

    // What a block brought: the frames consumed so far, how many of this block came from the
    // channel (fewer: an underrun), its last sample on the left, and how many seconds after its
    // time it was rendered.
    struct Block {
        int64_t consumed = 0;
        int taken = 0;
        float lastLeft = 0;
        double late = 0;
    };
    using AfterBlock = std::function<void(const Block&)>;

    // afterBlock (may be empty) runs on the consumer thread after each block.
    explicit ChannelConsumer(AudioChannel& channel, double speed = 1.0, AfterBlock afterBlock = {})
        : channel_(channel)
        , period_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
              std::chrono::duration<double>(kBlock / (48000.0 * speed))))
        , afterBlock_(std::move(afterBlock))
        , thread_([this] { run(); })
    {
    }
    ~ChannelConsumer()
    {
        stop_ = true;
        thread_.join();
    }
    ChannelConsumer(const ChannelConsumer&) = delete;
    ChannelConsumer& operator=(const ChannelConsumer&) = delete;

    // Frames of the channel's own audio consumed so far.
    int64_t consumed() const { return consumed_.load(); }
    // Frames rendered so far, silence included: how far the channel's fades have run.
    int64_t renderedFrames() const { return renderedFrames_.load(); }
    // The frames the consumer rendered (silence included) as interleaved stereo, before gain.
    std::vector<float> rendered() const
    {
        std::lock_guard guard(lock_);
        return rendered_;
    }
    void stall(bool stalled) { stalled_ = stalled; }

private:
    void run()
    {
        // Outputs render with real-time priority where the system grants it (CI runs as root), so
        // a loaded machine does not make them late.
        sched_param priority{};
        priority.sched_priority = 20;
        pthread_setschedparam(pthread_self(), SCHED_RR, &priority);
        float left[kBlock];
        float right[kBlock];
        auto due = std::chrono::steady_clock::now();
        while (!stop_) {
            due += period_;
            std::this_thread::sleep_until(due);
            if (stalled_) {
                due = std::chrono::steady_clock::now();
                continue;
            }
            const int taken = channel_.render(left, right, kBlock, nullptr);
            consumed_ += taken;
            renderedFrames_ += kBlock;
            {
                std::lock_guard guard(lock_);
                for (int i = 0; i < kBlock; ++i) {
                    rendered_.push_back(left[i]);
                    rendered_.push_back(right[i]);
                }
            }
            if (afterBlock_)
                afterBlock_({consumed_.load(), taken, left[kBlock - 1],
                             std::chrono::duration<double>(std::chrono::steady_clock::now() - due).count()});
        }
    }

    AudioChannel& channel_;
    std::chrono::steady_clock::duration period_;
    AfterBlock afterBlock_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> stalled_{false};
    std::atomic<int64_t> consumed_{0};
    std::atomic<int64_t> renderedFrames_{0};
    mutable std::mutex lock_;
    std::vector<float> rendered_;
    std::thread thread_;
};

} // namespace korvo::test
