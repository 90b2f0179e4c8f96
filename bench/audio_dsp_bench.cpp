// The audio DSP side by side: Korvo's sinc resampler against libswresample on the same 1 kHz tone
// (44.1 -> 48 kHz, time per second of audio and the SNR of each), and AudioChannel::render for
// 64 channels per 10 ms block, reading straight through and drift-corrected.

#include "audio/audio_channel.h"
#include "audio/sinc_resampler.h"

#include "../tests/audio/sine_fit.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace {

constexpr int kInRate = 44100;
constexpr int kOutRate = 48000;
constexpr int kPiece = 441; // 10 ms of input per call, as a network source delivers it
constexpr double kToneHz = 1000.0;

// One second of a 0.5 amplitude 1 kHz tone at 44.1 kHz.
const std::vector<float>& inputTone()
{
    static const std::vector<float> tone = [] {
        std::vector<float> v(kInRate);
        for (size_t k = 0; k < v.size(); ++k)
            v[k] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * kToneHz * static_cast<double>(k) / kInRate));
        return v;
    }();
    return tone;
}

double fittedSnr(const std::vector<float>& out)
{
    return korvo::test::fittedToneSnrDb(out, 2000, out.size() - 2000, kToneHz, kOutRate);
}

void BM_ResampleToneKorvo(benchmark::State& state)
{
    const auto& tone = inputTone();
    korvo::SincResampler resampler;
    resampler.setRates(kInRate, kOutRate);
    const int capacity = resampler.inputNeeded(kPiece);
    std::vector<float> left(static_cast<size_t>(capacity)), right(left.size());
    std::vector<float> collected; // the first second's output, for the SNR
    bool collect = true;
    for (auto _ : state) {
        for (int at = 0; at < kInRate; at += kPiece) {
            const int produced = resampler.process(tone.data() + at, tone.data() + at, kPiece, left.data(), right.data(), capacity);
            if (collect)
                collected.insert(collected.end(), left.begin(), left.begin() + produced);
            benchmark::DoNotOptimize(left.data());
        }
        collect = false;
    }
    state.counters["snr_db"] = fittedSnr(collected);
    state.counters["audio_seconds_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ResampleToneKorvo)->Unit(benchmark::kMicrosecond);

struct SwrFree {
    void operator()(SwrContext* c) const { swr_free(&c); }
};

void BM_ResampleToneSwresample(benchmark::State& state)
{
    const auto& tone = inputTone();
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    SwrContext* raw = nullptr;
    if (swr_alloc_set_opts2(&raw, &stereo, AV_SAMPLE_FMT_FLTP, kOutRate, &stereo, AV_SAMPLE_FMT_FLTP, kInRate, 0, nullptr) < 0
        || swr_init(raw) < 0) {
        swr_free(&raw);
        state.SkipWithError("libswresample could not be set up");
        return;
    }
    std::unique_ptr<SwrContext, SwrFree> swr(raw);
    const int capacity = swr_get_out_samples(swr.get(), kPiece) + 64;
    std::vector<float> left(static_cast<size_t>(capacity)), right(left.size());
    std::vector<float> collected;
    bool collect = true;
    for (auto _ : state) {
        for (int at = 0; at < kInRate; at += kPiece) {
            const uint8_t* in[] = {reinterpret_cast<const uint8_t*>(tone.data() + at), reinterpret_cast<const uint8_t*>(tone.data() + at)};
            uint8_t* out[] = {reinterpret_cast<uint8_t*>(left.data()), reinterpret_cast<uint8_t*>(right.data())};
            const int produced = swr_convert(swr.get(), out, capacity, in, kPiece);
            if (collect && produced > 0)
                collected.insert(collected.end(), left.begin(), left.begin() + produced);
            benchmark::DoNotOptimize(left.data());
        }
        collect = false;
    }
    state.counters["snr_db"] = fittedSnr(collected);
    state.counters["audio_seconds_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ResampleToneSwresample)->Unit(benchmark::kMicrosecond);

// 64 channels fed by producers at 48 kHz; each iteration times one 480-frame block of all 64
// renders. Argument 0: the producers keep pace and the channels copy straight through.
// Argument 1: each channel has a cushion of 10000 frames, so it reads 0.5 % fast through the
// 32-tap interpolator; its producer pushes 482/483 frames a block to hold the cushion there.
void BM_AudioChannelRender64(benchmark::State& state)
{
    constexpr int kChannels = 64;
    const bool drifting = state.range(0) == 1;
    std::vector<std::unique_ptr<korvo::AudioChannel>> channels;
    const std::vector<float> samples(20000, 0.25f);
    const float* planes[] = {samples.data(), samples.data()};
    for (int c = 0; c < kChannels; ++c) {
        channels.push_back(std::make_unique<korvo::AudioChannel>("Bench", false, false));
        channels.back()->setGain(1.0f);
        if (drifting)
            channels.back()->push(planes, 2, 10000, 48000, 0);
    }
    std::vector<float> left(480), right(480), gain(480);
    int64_t block = 0;
    auto runBlock = [&] {
        const int pushFrames = drifting ? 482 + static_cast<int>(block % 2) : 480;
        for (auto& channel : channels)
            channel->push(planes, 2, pushFrames, 48000, 0);
        ++block;
        const auto start = std::chrono::steady_clock::now();
        for (auto& channel : channels)
            channel->render(left.data(), right.data(), 480, gain.data());
        benchmark::DoNotOptimize(left.data());
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    for (int warm = 0; warm < 101; ++warm) // past the first drift check
        runBlock();
    for (auto _ : state)
        state.SetIterationTime(runBlock());
    state.counters["backlog"] = channels.front()->backlog();
}
BENCHMARK(BM_AudioChannelRender64)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
