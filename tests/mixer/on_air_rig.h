#pragma once
// The mixer with the real audio engine playing its main mix to a null sink of a private PulseAudio
// daemon, whose monitor the test records. Inputs added through addTile have their sound
// registered with the engine and unregistered before they go. The test's thread is the UI thread;
// pump and pumpUntil run its posted work while they wait, and bring the mixer's clock up to the
// process clock, running each of its timers at its own due time: the mixer's stamps and deadlines
// are then exact however late a loaded machine wakes the test.

#include "core/monotonic_clock.h"
#include "core/ui_thread.h"
#include "audio/audio_channel.h"
#include "audio/audio_engine.h"
#include "inputs/input.h"
#include "mixer/mixer_state.h"
#include "manual_clock.h"
#include "support/run_ui_until.h"
#include "support/pulse_server.h"
#include "support/stderr_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace korvo::test {

class OnAirRig : public ::testing::Test {
protected:
    static constexpr int kRate = 48000;

    void SetUp() override
    {
        ASSERT_TRUE(server.running()) << server.error();
        ASSERT_GE(server.loadNullSink("main"), 0);
        UiThread::shutdown();
        UiThread::attach();
        engine.setMainDevice("main");
        engine.start();
        // Generous: a sleeping null sink takes up to two seconds to start, and CI may be loaded.
        ASSERT_TRUE(pollUntil([&] { return logs.count("[audio] main output: main-output") > 0; },
                              std::chrono::seconds(15)))
            << logs.text();
    }

    void TearDown() override
    {
        mixer.stopAllInputs();
        for (const Uuid& id : registered_)
            engine.removeSource(id);
        engine.stop();
        UiThread::shutdown();
    }

    void addTile(const std::shared_ptr<Input>& input)
    {
        mixer.addInput(input);
        if (AudioChannel* channel = input->audioChannel()) {
            engine.addSource(input->id, channel);
            registered_.push_back(input->id);
        }
    }

    // Runs the UI thread's work until condition() holds; false when it still does not at the limit.
    template <typename Condition>
    bool pumpUntil(Condition&& condition, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        return runUiUntil(
            [&] {
                clock.pass(std::max(0.0, MonotonicClock::now() - clock.now()));
                return condition();
            },
            limit);
    }

    // Runs the UI thread's work for about `duration`.
    void pump(std::chrono::milliseconds duration)
    {
        const auto end = std::chrono::steady_clock::now() + duration;
        pumpUntil([&] { return std::chrono::steady_clock::now() >= end; }, duration + std::chrono::seconds(1));
    }

    // Starts recording the main sink's left side for `seconds` on another thread.
    std::future<std::vector<float>> startRecording(double seconds)
    {
        return std::async(std::launch::async, [this, seconds] {
            const std::vector<float> stereo = server.record("main.monitor", kRate, 2, seconds);
            std::vector<float> left;
            for (size_t i = 0; i < stereo.size(); i += 2)
                left.push_back(stereo[i]);
            return left;
        });
    }

    // True once the recorder is connected to the sound server, so that what follows is recorded.
    bool recorderConnected() const
    {
        return !server.pactl({"list", "short", "source-outputs"}).empty();
    }

    // Runs the UI thread's work until the recording is done, and hands it over.
    std::vector<float> finishRecording(std::future<std::vector<float>>& recording)
    {
        pumpUntil([&] { return recording.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                  std::chrono::seconds(30));
        return recording.get();
    }

    StderrCapture logs;
    PulseServer server;
    AudioEngine engine{true};
    ManualClock clock{MonotonicClock::now()};
    MixerState mixer{nullptr, &clock};

private:
    std::vector<Uuid> registered_;
};

} // namespace korvo::test
