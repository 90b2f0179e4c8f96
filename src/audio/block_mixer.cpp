#include "audio/block_mixer.h"

#include "core/monotonic_clock.h"
#include "audio/audio_channel.h"
#include "audio/audio_format.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace korvo {

namespace {

constexpr int kFrames = kEngineBlockFrames;

// Hard clipping to -1..1. A NaN (a broken source) becomes silence instead of passing through
// to the devices and taps.
void clipBlock(AudioBlock& block)
{
    for (float& sample : block)
        sample = clampSample(sample);
}

struct SourceSums {
    double raw = 0;
    double main = 0;
    float peak = 0;
};

// Four frames at a time; 64 sources of this loop are most of the engine's own work per block.
using Float4 = float __attribute__((vector_size(16)));

Float4 load4(const float* p)
{
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void store4(float* p, Float4 v)
{
    std::memcpy(p, &v, sizeof v);
}

float sum4(Float4 v)
{
    return (v[0] + v[1]) + (v[2] + v[3]);
}

// Adds frames [begin, end) at one main gain factor `ramp` to the main bus and sums the source's
// energies and peak. The energies of one block are summed in float lanes (plenty for a meter)
// and carried across blocks in double.
void addSteady(const SourceMix& mix, float ramp, int begin, int end, AudioBlock& mainLeft,
               AudioBlock& mainRight, SourceSums& sums)
{
    Float4 raw{};
    Float4 main{};
    Float4 peak{};
    int i = begin;
    for (; i + 4 <= end; i += 4) {
        const Float4 left = load4(&mix.left[i]);
        const Float4 right = load4(&mix.right[i]);
        const Float4 a = ramp * load4(&mix.gain[i]);
        const Float4 outLeft = left * a;
        const Float4 outRight = right * a;
        store4(&mainLeft[i], load4(&mainLeft[i]) + outLeft);
        store4(&mainRight[i], load4(&mainRight[i]) + outRight);
        raw += left * left + right * right;
        main += outLeft * outLeft + outRight * outRight;
        const Float4 absLeft = left < 0 ? -left : left;
        const Float4 absRight = right < 0 ? -right : right;
        const Float4 loudest = absLeft > absRight ? absLeft : absRight;
        peak = loudest > peak ? loudest : peak;
    }
    double rawSum = sum4(raw);
    double mainSum = sum4(main);
    float peakMax = std::max(std::max(peak[0], peak[1]), std::max(peak[2], peak[3]));
    for (; i < end; ++i) {
        const float left = mix.left[i];
        const float right = mix.right[i];
        const float a = ramp * mix.gain[i];
        const float outLeft = left * a;
        const float outRight = right * a;
        mainLeft[i] += outLeft;
        mainRight[i] += outRight;
        rawSum += static_cast<double>(left) * left + static_cast<double>(right) * right;
        mainSum += static_cast<double>(outLeft) * outLeft + static_cast<double>(outRight) * outRight;
        peakMax = std::max(peakMax, std::max(std::fabs(left), std::fabs(right)));
    }
    sums.raw += rawSum;
    sums.main += mainSum;
    sums.peak = std::max(sums.peak, peakMax);
}

} // namespace

const AudioBlock& BlockMixer::silence()
{
    static const AudioBlock zeros{};
    return zeros;
}

BlockMixer::Result BlockMixer::mixBlock(const MixPlan* plan, float cueVolume, bool cueActive)
{
    const int64_t position = samplePosition_.load(std::memory_order_relaxed);
    clock_.publish(position, MonotonicClock::ticks());

    mainLeft_.fill(0.0f);
    mainRight_.fill(0.0f);
    programLeft_.fill(0.0f);
    programRight_.fill(0.0f);
    Result result;

    if (plan) {
        for (const MixPlan::Source& source : plan->sources)
            mixSource(source, cueVolume, cueActive, result);
    }

    clipBlock(mainLeft_);
    clipBlock(mainRight_);
    clipBlock(programLeft_);
    clipBlock(programRight_);

    if (plan)
        feedTaps(*plan, position);

    if (++meterBlockCount_ == kMeterBlocks) {
        meterBlockCount_ = 0;
        updateMeters(plan);
    }
    samplePosition_.store(position + kFrames, std::memory_order_relaxed);
    return result;
}

void BlockMixer::mixSource(const MixPlan::Source& source, float cueVolume, bool cueActive, Result& result)
{
    SourceMix& mix = *source.mix;
    AudioChannel& channel = *source.channel;
    channel.render(mix.left.data(), mix.right.data(), kFrames, mix.gain.data());

    const float target = channel.excludedFromMain.load(std::memory_order_relaxed) ? 0.0f : 1.0f;
    if (!mix.rampStarted) {
        mix.mainRamp = target;
        mix.rampStarted = true;
    }

    SourceSums sums;
    float ramp = mix.mainRamp;
    int i = 0;
    // While the ramp moves every frame has its own factor; once it reaches the target the rest
    // of the block runs at one factor.
    for (; i < kFrames && ramp != target; ++i) {
        ramp = ramp < target ? std::min(ramp + kMainRampStep, target) : std::max(ramp - kMainRampStep, target);
        // Float steps of 1/240 leave a residue of a few 1e-7 after 240 of them, which would
        // stretch the swing to 241 frames: what is left of less than half a step is the target.
        if (std::fabs(ramp - target) < 0.5f * kMainRampStep)
            ramp = target;
        addSteady(mix, ramp, i, i + 1, mainLeft_, mainRight_, sums);
    }
    addSteady(mix, ramp, i, kFrames, mainLeft_, mainRight_, sums);
    mix.mainRamp = ramp;

    channel.level.store(static_cast<float>(std::sqrt(sums.raw / (2.0 * kFrames))), std::memory_order_relaxed);
    channel.peak.store(sums.peak, std::memory_order_relaxed);
    mix.rawEnergy += sums.raw;
    mix.mainEnergy += sums.main;
    mix.meteredFrames += kFrames;

    static_assert(kFrames % 4 == 0);
    if (source.inProgram) {
        for (int k = 0; k < kFrames; k += 4) {
            const Float4 gain = load4(&mix.gain[k]);
            store4(&programLeft_[k], load4(&programLeft_[k]) + load4(&mix.left[k]) * gain);
            store4(&programRight_[k], load4(&programRight_[k]) + load4(&mix.right[k]) * gain);
        }
    }
    if (source.isCue && cueActive) {
        for (int k = 0; k < kFrames; k += 4) {
            store4(&cueLeft_[k], cueVolume * load4(&mix.left[k]));
            store4(&cueRight_[k], cueVolume * load4(&mix.right[k]));
        }
        result.cueHasSignal = true;
    }
}

void BlockMixer::feedTaps(const MixPlan& plan, int64_t position)
{
    for (const MixPlan::Tap& tap : plan.taps) {
        const float* left = silence().data();
        const float* right = silence().data();
        switch (tap.kind) {
        case AudioTapSource::programMix:
            left = programLeft_.data();
            right = programRight_.data();
            break;
        case AudioTapSource::mainMix:
            left = mainLeft_.data();
            right = mainRight_.data();
            break;
        case AudioTapSource::input:
            if (tap.sourceIndex >= 0) {
                const SourceMix& mix = *plan.sources[static_cast<size_t>(tap.sourceIndex)].mix;
                left = mix.left.data();
                right = mix.right.data();
            }
            break;
        default:
            break;
        }
        tap.reader->write(left, right, kFrames, position);
    }
}

void BlockMixer::updateMeters(const MixPlan* plan)
{
    // Each meter shows the loudest single source: main from what each source put on the main
    // bus, program from each program source's own signal before its gain.
    double loudestMain = -1;
    double loudestProgram = -1;
    if (plan) {
        for (const MixPlan::Source& source : plan->sources) {
            SourceMix& mix = *source.mix;
            if (mix.meteredFrames > 0) {
                const double samples = 2.0 * mix.meteredFrames;
                loudestMain = std::max(loudestMain, std::sqrt(mix.mainEnergy / samples));
                if (source.inProgram)
                    loudestProgram = std::max(loudestProgram, std::sqrt(mix.rawEnergy / samples));
            }
            mix.rawEnergy = 0;
            mix.mainEnergy = 0;
            mix.meteredFrames = 0;
        }
    }
    const auto settle = [](std::atomic<float>& level, double loudest) {
        const float decayed = level.load(std::memory_order_relaxed) * kMeterDecay;
        const float next = loudest < 0 ? decayed
                                       : std::max(std::min(static_cast<float>(loudest) * kMeterScale, 1.0f), decayed);
        level.store(next, std::memory_order_relaxed);
    };
    settle(mainLevel_, loudestMain);
    settle(programLevel_, loudestProgram);
}

} // namespace korvo
