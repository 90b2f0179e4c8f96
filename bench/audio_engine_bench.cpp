// The engine's hot loop: one 10 ms block of 64 sources into the main and program buses with
// three taps. Drifting: every channel reads through its drift-correcting interpolator (the
// goal case). PassThrough: the same at drift ratio 1, which leaves the engine's own mixing.

#include "audio/audio_channel.h"
#include "audio/block_mixer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace korvo {
namespace {

constexpr int kSources = 64;
constexpr int kChunk = 480;

// Between 4800 and 24000 queued frames a channel reads 0.5 % fast through its interpolator;
// below 4800 (and above 240) it keeps copying at ratio 1.
struct Cushion {
    int refillBelow;
    int refillTo;
};
constexpr Cushion kDrifting{10000, 14000};
constexpr Cushion kPassThrough{2000, 4000};

struct Source {
    std::unique_ptr<AudioChannel> channel;
    std::unique_ptr<SourceMix> mix = std::make_unique<SourceMix>();
    std::vector<float> tone;
    size_t toneOffset = 0;
    int64_t pushed = 0;

    void refill(const Cushion& cushion)
    {
        while (channel->backlog() < cushion.refillTo) {
            const float* planes[] = {tone.data() + toneOffset, tone.data() + toneOffset};
            channel->push(planes, 2, kChunk, 48000, 0);
            toneOffset = (toneOffset + kChunk) % (tone.size() - kChunk);
            pushed += kChunk;
        }
    }
};

void mixBlock64Sources(benchmark::State& state, const Cushion& cushion)
{
    std::vector<Source> sources(kSources);
    MixPlan plan;
    for (int i = 0; i < kSources; ++i) {
        Source& s = sources[static_cast<size_t>(i)];
        s.channel = std::make_unique<AudioChannel>("bench", false, false);
        s.channel->setGain(1.0f / kSources);
        s.tone.resize(48000);
        const double hz = 220.0 + 17.0 * i;
        for (size_t k = 0; k < s.tone.size(); ++k)
            s.tone[k] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(k) / 48000));
        s.refill(cushion);
        plan.sources.push_back({Uuid::generate(), s.channel.get(), s.mix.get(), true, i == 0});
    }
    for (int32_t kind : {0, 1, 2})
        plan.taps.push_back({kind, kind == 2 ? 5 : -1, std::make_shared<AudioTapReader>(192000)});

    BlockMixer mixer;
    // A second and a bit of rendering with a steady cushion switches every channel to 1.005.
    for (int block = 0; block < 130; ++block) {
        mixer.mixBlock(&plan, 0.5f, false);
        for (Source& s : sources)
            if (s.channel->backlog() < cushion.refillBelow)
                s.refill(cushion);
    }

    int64_t pushedBefore = 0;
    int64_t backlogBefore = 0;
    for (const Source& s : sources) {
        pushedBefore += s.pushed;
        backlogBefore += s.channel->backlog();
    }
    int64_t blocks = 0;
    for (auto _ : state) {
        mixer.mixBlock(&plan, 0.5f, false);
        benchmark::DoNotOptimize(mixer.mainLeft().data());
        ++blocks;
        if (sources[0].channel->backlog() < cushion.refillBelow) {
            state.PauseTiming();
            for (Source& s : sources)
                s.refill(cushion);
            state.ResumeTiming();
        }
    }
    int64_t consumed = backlogBefore;
    for (const Source& s : sources)
        consumed += s.pushed - s.channel->backlog();
    consumed -= pushedBefore;
    // About 482.4 when the interpolators run at 1.005 (480 at pass-through).
    state.counters["framesReadPerSourceBlock"] =
        static_cast<double>(consumed) / static_cast<double>(kSources) / static_cast<double>(std::max<int64_t>(blocks, 1));
}

void BM_MixBlock64DriftingSources(benchmark::State& state)
{
    mixBlock64Sources(state, kDrifting);
}
BENCHMARK(BM_MixBlock64DriftingSources)->Unit(benchmark::kMicrosecond);

void BM_MixBlock64PassThroughSources(benchmark::State& state)
{
    mixBlock64Sources(state, kPassThrough);
}
BENCHMARK(BM_MixBlock64PassThroughSources)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace korvo
