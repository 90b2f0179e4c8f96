#pragma once
// The engine's render thread: mixes every block from the newest published plan, feeds the taps,
// and keeps the outputs that the device thread hands it filled (output_filling.cpp). The main
// output's requests pace the mixing; without one (or while it wants nothing) its own timer does.
// It tells the device thread when Program sound stops and starts reaching the main device.
// Private to the engine.
//
// Threads: run() is the render thread, which alone touches everything here except the clock, the
// levels and the sample position, which any thread may read. It takes no lock on its audio path.

#include "core/monotonic_clock.h"
#include "audio/audio_engine.h"
#include "audio/block_mixer.h"
#include "audio/completion_handoff.h"
#include "audio/engine_links.h"
#include "audio/main_silence.h"
#include "audio/mix_plan.h"

#include <array>
#include <cstdint>
#include <stop_token>

namespace korvo {

class EngineRender {
public:
    EngineRender(EngineLinks& links, CompletionHandoff& completions) : links_(links), completions_(completions) {}

    // The thread's whole life: returns once stop is requested, or after a failure (logged). Either
    // way it then acknowledges everything, so that no one waits for it.
    void run(std::stop_token stop);

    // Any thread.
    int64_t samplePosition() const { return mixer_.samplePosition(); }
    EngineClock clock() const { return mixer_.clock(); }
    float mainLevel() const { return mixer_.mainLevel(); }
    float programLevel() const { return mixer_.programLevel(); }

private:
    using Output = AudioEngine::Output;

    // The engine's stall limit: a main device that wants nothing this long no longer paces the
    // engine, and Program sound that reached no main device this long after one was given up is
    // an outage.
    static constexpr int64_t kStallTicks =
        MonotonicClock::ticksPerSecond() / 1000 * AudioPlaybackStream::kStallMilliseconds;

    void renderLoop(const std::stop_token& stop);
    const MixPlan* acknowledgePlan();
    void mixOneBlock(const MixPlan* plan);

    // output_filling.cpp
    void adoptOutputs(const MixPlan* plan); // pre-fills and starts new ones, then acknowledges
    bool serviceMain(Output& output, const MixPlan* plan);
    bool serviceCue(Output& output);
    void pushCue(const float* left, const float* right);
    static bool writeOutput(Output& output, int32_t frames);
    void dropMain();
    void dropCue();
    void mainHeard(Output& output); // the main device took sound after its start
    // Tells the device thread when the main silence begins or ends.
    void publishSilence(int64_t now);

    static constexpr int32_t kCueFifoFrames = 9600; // 0.2 s

    EngineLinks& links_;
    CompletionHandoff& completions_;
    BlockMixer mixer_;
    Output* currentMain_ = nullptr; // served until the next hand-over or a failure
    Output* currentCue_ = nullptr;
    int64_t mainIdleSince_ = -1; // ticks since when the current main output has wanted nothing
    MainSilence silence_{kStallTicks};
    std::array<float, kCueFifoFrames> cueFifoLeft_{};
    std::array<float, kCueFifoFrames> cueFifoRight_{};
    int32_t cueFifoStart_ = 0;
    int32_t cueFifoCount_ = 0;
};

} // namespace korvo
