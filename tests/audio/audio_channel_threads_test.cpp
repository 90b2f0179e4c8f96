/*
 * Runs one channel from three threads at once and checks that sound, meter values and fade
 * completions all get through. The producer pushes a stereo sine, and the render thread pulls
 * blocks, measures them and stores the level and peak in the channel. The test's own thread edits
 * the channel, pumps the UI queue and reads those meters. Atomics carry the stop flag and block
 * counts between them.
 */
#include "audio/audio_channel.h"

#include "core/monotonic_clock.h"
#include "core/ui_thread.h"
#include "support/poll_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

namespace korvo {
namespace {

using namespace std::chrono_literals;

// A producer thread at 44.1 kHz and a render thread at 48 kHz, each paced on the clock in 10 ms
// steps, while the UI thread fades, changes the delay, flushes and reads the meters. Built under
// ThreadSanitizer too, where any unguarded sharing fails the run.
TEST(AudioChannelThreads, ProducerAndRenderRunTogetherWhileTheUiEdits)
{
    UiThread::attach();
    AudioChannel channel("Threads", true, false);
    channel.setGain(1.0f);
    std::atomic<bool> stop{false};
    std::atomic<int> renderedBlocks{0};
    std::atomic<int> audibleBlocks{0};

    std::thread producer([&] {
        std::vector<float> left(441), right(441);
        int64_t frame = 0;
        auto next = std::chrono::steady_clock::now();
        while (!stop.load()) {
            // `frame` runs on across blocks, so the sine has no phase jump at block edges.
            for (size_t k = 0; k < left.size(); ++k, ++frame) {
                left[k] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(frame) / 44100.0));
                right[k] = -left[k];
            }
            const float* planes[] = {left.data(), right.data()};
            channel.push(planes, 2, 441, 44100, MonotonicClock::ticks());
            // Deadlines advance from the previous deadline, not from the wake-up, so a late block
            // is caught up instead of slowing the average rate.
            next += 10ms;
            std::this_thread::sleep_until(next);
        }
    });

    std::thread render([&] {
        std::vector<float> left(480), right(480), gain(480);
        auto next = std::chrono::steady_clock::now();
        while (!stop.load()) {
            channel.render(left.data(), right.data(), 480, gain.data());
            double energy = 0;
            float peak = 0;
            for (size_t i = 0; i < left.size(); ++i) {
                energy += static_cast<double>(left[i]) * left[i] + static_cast<double>(right[i]) * right[i];
                peak = std::max({peak, std::abs(left[i]), std::abs(right[i])});
            }
            // 960 is 480 frames times two channels. A 0.5 sine at gain 0.3 gives about 0.106, just
            // above the 0.1 that counts as audible.
            const auto level = static_cast<float>(std::sqrt(energy / 960.0));
            channel.level.store(level, std::memory_order_relaxed);
            channel.peak.store(peak, std::memory_order_relaxed);
            if (level > 0.1f)
                audibleBlocks.fetch_add(1);
            renderedBlocks.fetch_add(1);
            next += 10ms;
            std::this_thread::sleep_until(next);
        }
    });

    int completions = 0;
    float loudest = 0;
    for (int round = 0; round < 12; ++round) {
        // Even rounds fade to 0.3 and odd ones to 1.0, so round 11, the last, leaves the target at
        // 1.0 for the final check.
        channel.fadeTo(round % 2 ? 1.0f : 0.3f, 0.04, [&] { ++completions; },
                       round % 3 ? AudioChannel::FadeCurve::equalPower : AudioChannel::FadeCurve::linear);
        channel.delayMs = static_cast<float>(round % 3) * 20.0f;
        if (round == 6)
            channel.flush();
        for (int tick = 0; tick < 10; ++tick) {
            std::this_thread::sleep_for(10ms);
            UiThread::runPending();
            loudest = std::max(loudest, channel.peak.load());
            EXPECT_GE(channel.level.load(), 0.0f);
            EXPECT_GE(channel.backlog(), 0);
            EXPECT_LE(channel.gain(), 1.0f);
        }
    }
    // The sound, its level and a fade's end reach the UI thread however slowly a loaded machine
    // runs the threads.
    const bool heard = test::pollUntil([&] {
        UiThread::runPending();
        // A peak above 0.3 needs a gain above about 0.6, as the tone's amplitude is 0.5.
        loudest = std::max(loudest, channel.peak.load());
        return renderedBlocks.load() > 30 && audibleBlocks.load() > 10 && loudest > 0.3f && completions >= 1;
    });
    // The result is only kept until both threads are joined: destroying a joinable std::thread
    // would terminate the program.
    stop = true;
    producer.join();
    render.join();
    UiThread::runPending();
    UiThread::shutdown();

    EXPECT_TRUE(heard);
    EXPECT_GT(renderedBlocks.load(), 30);
    EXPECT_GT(audibleBlocks.load(), 10);
    EXPECT_GT(loudest, 0.3f);
    EXPECT_GE(completions, 1);
    EXPECT_EQ(channel.targetGain(), 1.0f);
}

} // namespace
} // namespace korvo
