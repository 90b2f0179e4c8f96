#pragma once
// Mixes one 10 ms block of every source in a MixPlan into the main, program and cue buses,
// clips, feeds the plan's taps, publishes the engine clock and keeps the meters.
//
// Threads: owned by the engine's render thread, which alone calls mixBlock and reads the buses.
// clock(), mainLevel() and programLevel() may be called from any thread. Nothing here locks,
// allocates or makes a system call.

#include "audio/mix_plan.h"
#include "audio/render_clock.h"

#include <atomic>
#include <cstdint>

namespace korvo {

class BlockMixer {
public:
    // Ramp step of the on/off gain towards the main bus: a full swing takes 240 frames (5 ms).
    static constexpr float kMainRampStep = 1.0f / 240.0f;
    static constexpr int kMeterBlocks = 10; // meters update every 100 ms
    static constexpr float kMeterDecay = 0.6f;
    static constexpr float kMeterScale = 2.24f;

    struct Result {
        bool cueHasSignal = false; // the cue buses hold this block's cue source
    };

    // Mixes the block at samplePosition() (plan may be null: silence, but time still advances).
    // cueActive: a cue output is being served, so the cue source is copied to the cue buses.
    Result mixBlock(const MixPlan* plan, float cueVolume, bool cueActive);

    // The position of the next block to mix (any thread).
    int64_t samplePosition() const { return samplePosition_.load(std::memory_order_relaxed); }
    EngineClock clock() const { return clock_.read(); }
    float mainLevel() const { return mainLevel_.load(std::memory_order_relaxed); }
    float programLevel() const { return programLevel_.load(std::memory_order_relaxed); }

    const AudioBlock& mainLeft() const { return mainLeft_; }
    const AudioBlock& mainRight() const { return mainRight_; }
    const AudioBlock& programLeft() const { return programLeft_; }
    const AudioBlock& programRight() const { return programRight_; }
    const AudioBlock& cueLeft() const { return cueLeft_; }
    const AudioBlock& cueRight() const { return cueRight_; }

    // The shared block of silence for taps and outputs.
    static const AudioBlock& silence();

private:
    void mixSource(const MixPlan::Source& source, float cueVolume, bool cueActive, Result& result);
    void feedTaps(const MixPlan& plan, int64_t position);
    void updateMeters(const MixPlan* plan);

    std::atomic<int64_t> samplePosition_{0}; // the next block to mix; never reset
    RenderClock clock_;
    std::atomic<float> mainLevel_{0.0f};
    std::atomic<float> programLevel_{0.0f};
    int32_t meterBlockCount_ = 0;
    AudioBlock mainLeft_{};
    AudioBlock mainRight_{};
    AudioBlock programLeft_{};
    AudioBlock programRight_{};
    AudioBlock cueLeft_{};
    AudioBlock cueRight_{};
};

} // namespace korvo
