#pragma once
// The engine's render thread: mixes every block from the newest published plan, feeds the taps,
// and keeps the outputs that the device thread hands it filled (output_filling.cpp). The main
// output's requests pace the mixing; without one (or while it wants nothing) its own timer does.
// It tells everyone when Program sound stops and starts reaching the main device (MainSilence).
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
    // engine.
    static constexpr int64_t kStallTicks =
        MonotonicClock::ticksPerSecond() / 1000 * AudioPlaybackStream::kStallMilliseconds;
    static constexpr int64_t kHiccupTicks = MonotonicClock::ticksPerSecond() / 1000 * AudioEngine::kHiccupMilliseconds;
    // At the start the main output is opened (a slow server may take a few seconds to answer)
    // and its device may have to wake (a sleeping sink takes up to two seconds).
    static constexpr int64_t kStartGraceTicks = 5 * MonotonicClock::ticksPerSecond();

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
    // Tells everyone what changed of the main sound, and wakes the device thread, which logs it.
    void publishSound(bool changed);

    static constexpr int32_t kCueFifoFrames = 9600; // 0.2 s

    EngineLinks& links_;
    CompletionHandoff& completions_;
    BlockMixer mixer_;
    Output* currentMain_ = nullptr; // served until the next hand-over or a failure
    Output* currentCue_ = nullptr;
    int64_t mainIdleSince_ = -1; // ticks since when the current main output has wanted nothing
    MainSilence silence_{kHiccupTicks, kStartGraceTicks};
    std::array<float, kCueFifoFrames> cueFifoLeft_{};
    std::array<float, kCueFifoFrames> cueFifoRight_{};
    int32_t cueFifoStart_ = 0;
    int32_t cueFifoCount_ = 0;
};

} // namespace korvo
