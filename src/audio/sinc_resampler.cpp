#include "audio/sinc_resampler.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <numbers>

namespace korvo {
namespace {

constexpr int kResamplerPhases = 256;
// Kaiser beta 10 (about 100 dB of stopband) rather than 8: at beta 8 the passband ripple of a
// 64-tap kernel varies with the fractional phase by about -97 dB, which caps the resampler's
// signal-to-noise ratio below 110 dB even for a 1 kHz tone. Beta 10 costs 0.01 dB at 18 kHz.
constexpr double kResamplerBeta = 10.0;
constexpr int kHistorySlack = 8192;  // input frames a history holds beyond its kernel span
constexpr int kHistoryGrowth = 1024; // extra room when an unusually long input must be appended

// Eight floats: one AVX register, or two SSE registers in the baseline build. The helpers below
// are always inlined, so the ABI note GCC gives for passing such vectors doesn't apply.
#pragma GCC diagnostic ignored "-Wpsabi"
using Lanes = float __attribute__((vector_size(32)));
constexpr int kLaneCount = 8;

[[gnu::always_inline]] inline Lanes loadLanes(const float* p)
{
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

[[gnu::always_inline]] inline float sumLanes(Lanes v)
{
    float sum = 0.0f;
    for (int m = 0; m < kLaneCount; ++m)
        sum += v[m];
    return sum;
}

} // namespace

// The hot loop of every resampler and drift-corrected channel: on x86-64 a second build of it
// for AVX2 machines (eight lanes in one register) is chosen at load time. Not under
// ThreadSanitizer, whose runtime is not yet up when the load-time chooser runs.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_THREAD__)
#define KORVO_SIMD_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define KORVO_SIMD_CLONES
#endif

double besselI0(double x)
{
    const double quarterSquare = x * x / 4.0;
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k <= 63; ++k) {
        term *= quarterSquare / (static_cast<double>(k) * static_cast<double>(k));
        sum += term;
        if (term < 1e-17 * sum)
            break;
    }
    return sum;
}

SincTable::SincTable(int halfTaps, double cutoff, double kaiserBeta, int phases)
    : halfTaps_(std::max(halfTaps, 1))
    , phases_(std::max(phases, 1))
    , coefficients_(static_cast<size_t>(phases_ + 1) * static_cast<size_t>(2 * halfTaps_))
{
    const int h = halfTaps_;
    const double windowNorm = besselI0(kaiserBeta);
    std::vector<double> raw(static_cast<size_t>(2 * h));
    for (int k = 0; k <= phases_; ++k) {
        const double fraction = static_cast<double>(k) / phases_;
        double sum = 0.0;
        for (int j = 0; j < 2 * h; ++j) {
            const double x = static_cast<double>(j - h + 1) - fraction;
            const double t = x / h;
            double value = 0.0;
            if (std::abs(t) < 1.0) {
                const double arg = x * cutoff;
                const double sinc = std::abs(arg) < 1e-12
                    ? 1.0 : std::sin(std::numbers::pi * arg) / (std::numbers::pi * arg);
                const double window = besselI0(kaiserBeta * std::sqrt(1.0 - t * t)) / windowNorm;
                value = sinc * cutoff * window;
            }
            raw[j] = value;
            sum += value;
        }
        float* out = coefficients_.data() + static_cast<size_t>(k) * static_cast<size_t>(2 * h);
        for (int j = 0; j < 2 * h; ++j)
            out[j] = sum != 0.0 ? static_cast<float>(raw[j] / sum) : 0.0f;
    }
    steps_.resize(static_cast<size_t>(phases_) * static_cast<size_t>(2 * h));
    for (int k = 0; k < phases_; ++k) {
        const float* a = kernel(k);
        const float* b = kernel(k + 1);
        float* step = steps_.data() + static_cast<size_t>(k) * static_cast<size_t>(2 * h);
        for (int j = 0; j < 2 * h; ++j)
            step[j] = b[j] - a[j];
    }
}

void SincTable::kernelAt(double fraction, float* out) const
{
    const double scaled = phases_ * fraction;
    const int idx = std::clamp(static_cast<int>(scaled), 0, phases_ - 1);
    const float w = static_cast<float>(scaled - idx);
    const float* a = kernel(idx);
    const float* d = steps_.data() + static_cast<size_t>(idx) * static_cast<size_t>(taps());
    for (int j = 0, n = taps(); j < n; ++j)
        out[j] = a[j] + d[j] * w;
}

KORVO_SIMD_CLONES void SincTable::apply(double fraction, const float* left, const float* right, float* outLeft, float* outRight) const
{
    const double scaled = phases_ * fraction;
    const int idx = std::clamp(static_cast<int>(scaled), 0, phases_ - 1);
    const float w = static_cast<float>(scaled - idx);
    const float* a = kernel(idx);
    const float* d = steps_.data() + static_cast<size_t>(idx) * static_cast<size_t>(taps());
    const int n = taps();
    const Lanes weight = Lanes{} + w;
    // Two independent sums per side, so that consecutive multiply-adds don't wait on each other.
    Lanes left0{}, left1{}, right0{}, right1{};
    int j = 0;
    for (; j + 2 * kLaneCount <= n; j += 2 * kLaneCount) {
        const Lanes k0 = loadLanes(a + j) + loadLanes(d + j) * weight;
        const Lanes k1 = loadLanes(a + j + kLaneCount) + loadLanes(d + j + kLaneCount) * weight;
        left0 += k0 * loadLanes(left + j);
        right0 += k0 * loadLanes(right + j);
        left1 += k1 * loadLanes(left + j + kLaneCount);
        right1 += k1 * loadLanes(right + j + kLaneCount);
    }
    for (; j + kLaneCount <= n; j += kLaneCount) {
        const Lanes k0 = loadLanes(a + j) + loadLanes(d + j) * weight;
        left0 += k0 * loadLanes(left + j);
        right0 += k0 * loadLanes(right + j);
    }
    float sumLeft = sumLanes(left0 + left1);
    float sumRight = sumLanes(right0 + right1);
    for (; j < n; ++j) {
        const float k = a[j] + d[j] * w;
        sumLeft += k * left[j];
        sumRight += k * right[j];
    }
    *outLeft = sumLeft;
    *outRight = sumRight;
}

const SincTable& SincTable::shared()
{
    static const SincTable table(16, 0.92, 7.0, 256);
    return table;
}

void SincResampler::setRates(int inputRate, int outputRate)
{
    if (inputRate < 1 || outputRate < 1)
        return;
    if (table_ && inputRate == inputRate_ && outputRate == outputRate_)
        return;
    inputRate_ = inputRate;
    outputRate_ = outputRate;
    nominalStep_ = static_cast<double>(inputRate) / outputRate;
    // Downsampling widens the kernel and lowers the cutoff with the ratio, so that nothing above
    // the output's Nyquist frequency folds back.
    const double d = std::max(nominalStep_, 1.0);
    const int h = std::min(static_cast<int>(std::ceil(32.0 * d)), 128);
    table_ = std::make_unique<SincTable>(h, 0.9 / d, kResamplerBeta, kResamplerPhases);
    historyLeft_.assign(static_cast<size_t>(2 * h + kHistorySlack), 0.0f);
    historyRight_.assign(historyLeft_.size(), 0.0f);
    reset();
}

void SincResampler::reset()
{
    if (!table_)
        return;
    const int h = table_->halfTaps();
    std::fill_n(historyLeft_.begin(), h - 1, 0.0f);
    std::fill_n(historyRight_.begin(), h - 1, 0.0f);
    historyCount_ = h - 1;
    position_ = h - 1;
    step_ = nominalStep_;
}

void SincResampler::setDriftRatio(double ratio)
{
    const double step = nominalStep_ * ratio;
    if (step == step_)
        return;
    step_ = step;
    if (step_ == 1.0)
        position_ = std::round(position_);
}

int SincResampler::inputNeeded(int inputFrames) const
{
    const double frames = std::ceil((static_cast<double>(inputFrames) + historyCount_) / std::max(step_, 0.000001)) + 2.0;
    return frames >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(frames);
}

int SincResampler::process(const float* leftIn, const float* rightIn, int inputFrames,
                           float* leftOut, float* rightOut, int outputCapacity)
{
    if (!table_)
        return 0;
    if (inputFrames > 0 && leftIn && rightIn) {
        const size_t needed = static_cast<size_t>(historyCount_) + static_cast<size_t>(inputFrames);
        if (needed > historyLeft_.size()) {
            historyLeft_.resize(needed + kHistoryGrowth);
            historyRight_.resize(needed + kHistoryGrowth);
        }
        std::memcpy(historyLeft_.data() + historyCount_, leftIn, sizeof(float) * static_cast<size_t>(inputFrames));
        std::memcpy(historyRight_.data() + historyCount_, rightIn, sizeof(float) * static_cast<size_t>(inputFrames));
        historyCount_ += inputFrames;
    }

    const int h = table_->halfTaps();
    const float* left = historyLeft_.data();
    const float* right = historyRight_.data();
    int produced = 0;
    while (produced < outputCapacity) {
        const double whole = std::floor(position_);
        const int i = static_cast<int>(whole);
        if (i + h >= historyCount_)
            break;
        const double fraction = position_ - whole;
        if (step_ == 1.0 && fraction == 0.0) {
            leftOut[produced] = left[i];
            rightOut[produced] = right[i];
        } else {
            table_->apply(fraction, left + i - h + 1, right + i - h + 1, leftOut + produced, rightOut + produced);
        }
        position_ += step_;
        ++produced;
    }

    const int consumed = std::clamp(static_cast<int>(std::floor(position_)) - h + 1, 0, historyCount_);
    if (consumed > 0) {
        const size_t keep = static_cast<size_t>(historyCount_ - consumed);
        std::memmove(historyLeft_.data(), historyLeft_.data() + consumed, sizeof(float) * keep);
        std::memmove(historyRight_.data(), historyRight_.data() + consumed, sizeof(float) * keep);
        historyCount_ -= consumed;
        position_ -= consumed;
    }
    return produced;
}

} // namespace korvo
