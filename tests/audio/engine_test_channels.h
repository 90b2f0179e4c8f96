#pragma once
// Audio channels with known content for the engine's tests: constant channels that start at once
// and hold a long run of one value, so every rendered block is predictable, and a feeder thread
// that keeps a channel supplied as a live source would.

#include "core/monotonic_clock.h"
#include "audio/audio_channel.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

namespace korvo::test {

// An immediate channel at gain 1 holding `seconds` of a constant left and right value.
inline std::unique_ptr<AudioChannel> makeConstantChannel(float left, float right, double seconds = 2.0,
                                                         bool excludedFromMain = false)
{
    auto channel = std::make_unique<AudioChannel>("test", false, excludedFromMain);
    channel->setImmediate(true);
    channel->setGain(1.0f);
    const auto frames = static_cast<int>(seconds * 48000);
    std::vector<float> l(static_cast<size_t>(frames), left);
    std::vector<float> r(static_cast<size_t>(frames), right);
    const float* planes[] = {l.data(), r.data()};
    channel->push(planes, 2, frames, 48000, 0);
    return channel;
}

// Pushes 48 kHz stereo from its own thread, keeping at least 100 ms queued. sample(n) gives
// frame n of the signal (both sides).
class ChannelFeeder {
public:
    ChannelFeeder(AudioChannel& channel, std::function<float(int64_t)> sample)
        : thread_([this, &channel, sample = std::move(sample)] {
            std::vector<float> block(480);
            const float* planes[] = {block.data(), block.data()};
            int64_t frame = 0;
            while (!stop_.load()) {
                while (channel.backlog() < 4800) {
                    for (float& s : block)
                        s = sample(frame++);
                    channel.push(planes, 2, 480, 48000, MonotonicClock::ticks());
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        })
    {
    }
    ~ChannelFeeder()
    {
        stop_.store(true);
        thread_.join();
    }
    ChannelFeeder(const ChannelFeeder&) = delete;
    ChannelFeeder& operator=(const ChannelFeeder&) = delete;

    static std::function<float(int64_t)> constant(float value)
    {
        return [value](int64_t) { return value; };
    }
    static std::function<float(int64_t)> sine(double hz, double amplitude)
    {
        return [hz, amplitude](int64_t n) {
            return static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(n) / 48000));
        };
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace korvo::test
