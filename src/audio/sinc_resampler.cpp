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

// Sixteen floats: one AVX-512 register, two AVX registers or four SSE registers, depending on
// the build. The helpers below are always inlined, so the ABI note GCC gives for passing such
// vectors doesn't apply.
#pragma GCC diagnostic ignored "-Wpsabi"
using Lanes = float __attribute__((vector_size(64)));
using Lanes8 = float __attribute__((vector_size(32)));
using Lanes4 = float __attribute__((vector_size(16)));
constexpr int kLaneCount = 16;

[[gnu::always_inline]] inline Lanes loadLanes(const float* p)
{
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

[[gnu::always_inline]] inline Lanes broadcast(float v)
{
    Lanes lanes;
    for (int m = 0; m < kLaneCount; ++m)
        lanes[m] = v;
    return lanes;
}

struct StereoSample {
    float left;
    float right;
};

// Both sides' lane sums at once: halving the vectors together shares the shuffles.
[[gnu::always_inline]] inline StereoSample sumLanes(const Lanes& left, const Lanes& right)
{
    const Lanes8 l8 = __builtin_shufflevector(left, left, 0, 1, 2, 3, 4, 5, 6, 7)
        + __builtin_shufflevector(left, left, 8, 9, 10, 11, 12, 13, 14, 15);
    const Lanes8 r8 = __builtin_shufflevector(right, right, 0, 1, 2, 3, 4, 5, 6, 7)
        + __builtin_shufflevector(right, right, 8, 9, 10, 11, 12, 13, 14, 15);
    const Lanes4 l4 = __builtin_shufflevector(l8, l8, 0, 1, 2, 3) + __builtin_shufflevector(l8, l8, 4, 5, 6, 7);
    const Lanes4 r4 = __builtin_shufflevector(r8, r8, 0, 1, 2, 3) + __builtin_shufflevector(r8, r8, 4, 5, 6, 7);
    // [l0 + l2, l1 + l3, r0 + r2, r1 + r3]
    const Lanes4 pairs = __builtin_shufflevector(l4, r4, 0, 1, 4, 5) + __builtin_shufflevector(l4, r4, 2, 3, 6, 7);
    return {pairs[0] + pairs[1], pairs[2] + pairs[3]};
}

// The kernel table as the hot loops read it.
struct KernelView {
    const float* coefficients; // (phases + 1) x taps
    int phases;
    double scale;              // phases, converted once
    int taps;
};

// Four frames' lane sums at once, each added up in exactly the order sumLanes uses (halves,
// quarters, then [0] + [2] and [1] + [3], then those two), so that a frame comes out the same
// whether it was reduced alone or with others; one shuffle serves several frames at each step.
[[gnu::always_inline]] inline void sumLanes4(const Lanes (&left)[4], const Lanes (&right)[4], float* outLeft, float* outRight)
{
    Lanes halves[4]; // [left 8 | right 8] per frame
#pragma GCC unroll 4
    for (int f = 0; f < 4; ++f)
        halves[f] = __builtin_shufflevector(left[f], right[f], 0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23)
            + __builtin_shufflevector(left[f], right[f], 8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31);
    Lanes quarters[2]; // [left 4 | right 4] per frame, two frames each
#pragma GCC unroll 2
    for (int g = 0; g < 2; ++g)
        quarters[g] = __builtin_shufflevector(halves[2 * g], halves[2 * g + 1], 0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19, 24, 25, 26, 27)
            + __builtin_shufflevector(halves[2 * g], halves[2 * g + 1], 4, 5, 6, 7, 12, 13, 14, 15, 20, 21, 22, 23, 28, 29, 30, 31);
    // [0] + [2], [1] + [3] of every quarter: a pair per side and frame.
    const Lanes pairs = __builtin_shufflevector(quarters[0], quarters[1], 0, 1, 4, 5, 8, 9, 12, 13, 16, 17, 20, 21, 24, 25, 28, 29)
        + __builtin_shufflevector(quarters[0], quarters[1], 2, 3, 6, 7, 10, 11, 14, 15, 18, 19, 22, 23, 26, 27, 30, 31);
    // Left of frames 0..3, then right of frames 0..3.
    const Lanes8 sums = __builtin_shufflevector(pairs, pairs, 0, 4, 8, 12, 2, 6, 10, 14)
        + __builtin_shufflevector(pairs, pairs, 1, 5, 9, 13, 3, 7, 11, 15);
    std::memcpy(outLeft, &sums, 4 * sizeof(float));
    std::memcpy(outRight, reinterpret_cast<const float*>(&sums) + 4, 4 * sizeof(float));
}

// The kernel for the fraction (linear between the two nearest phases) applied to the first
// taps / 16 x 16 frames of each side, lane by lane. kTaps is the tap count when known at
// compile time (0: taps). Returns the number of taps done.
template <int kTaps>
[[gnu::always_inline]] inline int multiplyAdd(const KernelView& k, double fraction, const float* left, const float* right,
                                              Lanes& sumLeft, Lanes& sumRight, float& w, const float*& a, const float*& b)
{
    const int n = kTaps > 0 ? kTaps : k.taps;
    const double scaled = k.scale * fraction;
    const int idx = std::clamp(static_cast<int>(scaled), 0, k.phases - 1);
    w = static_cast<float>(scaled - idx);
    a = k.coefficients + static_cast<size_t>(idx) * static_cast<size_t>(n);
    b = a + n; // the next phase's kernel: b - a rounds as a stored difference would, in half the memory
    const Lanes weight = broadcast(w);
    sumLeft = Lanes{};
    sumRight = Lanes{};
    int j = 0;
#pragma GCC unroll 4
    for (; j + kLaneCount <= n; j += kLaneCount) {
        const Lanes tap = loadLanes(a + j) + (loadLanes(b + j) - loadLanes(a + j)) * weight;
        sumLeft += tap * loadLanes(left + j);
        sumRight += tap * loadLanes(right + j);
    }
    return j;
}

// One output frame from taps frames of each side.
template <int kTaps>
[[gnu::always_inline]] inline StereoSample applyKernel(const KernelView& k, double fraction, const float* left, const float* right)
{
    Lanes sumLeft, sumRight;
    float w;
    const float* a;
    const float* b;
    int j = multiplyAdd<kTaps>(k, fraction, left, right, sumLeft, sumRight, w, a, b);
    StereoSample sum = sumLanes(sumLeft, sumRight);
    for (const int n = kTaps > 0 ? kTaps : k.taps; j < n; ++j) {
        const float tap = a[j] + (b[j] - a[j]) * w;
        sum.left += tap * left[j];
        sum.right += tap * right[j];
    }
    return sum;
}

// The read position of the channels' bookkeeping: a whole frame plus a fraction the step is
// added to.
struct AccumulatingCursor {
    int position;
    double fraction;
    double step;

    int whole() const { return position; }
    double fractionPart() const { return fraction; }
    void advance()
    {
        fraction += step;
        while (fraction >= 1.0) {
            fraction -= 1.0;
            ++position;
        }
    }
};

// The resampler's: one absolute position the step is added to, counted from origin.
struct AbsoluteCursor {
    double position;
    double step;
    int origin;

    int whole() const { return static_cast<int>(std::floor(position)) - origin; }
    double fractionPart() const { return position - std::floor(position); }
    void advance() { position += step; }
};

// Four frames at a time while four are due and readable (for tap counts that fill whole
// vectors), then one at a time; a frame's result doesn't depend on which way it was made.
template <int kTaps, class Cursor>
[[gnu::always_inline]] inline int runFrames(const KernelView& k, const float* left, const float* right, int positions,
                                            Cursor& cursor, float* outLeft, float* outRight, int count)
{
    int produced = 0;
    if constexpr (kTaps > 0 && kTaps % kLaneCount == 0) {
        while (count - produced >= 4) {
            Cursor next = cursor;
            int at[4];
            double fraction[4];
            bool readable = true;
#pragma GCC unroll 4
            for (int f = 0; f < 4; ++f) {
                at[f] = next.whole();
                readable = readable && at[f] < positions;
                fraction[f] = next.fractionPart();
                next.advance();
            }
            if (!readable)
                break;
            Lanes sumLeft[4], sumRight[4];
#pragma GCC unroll 4
            for (int f = 0; f < 4; ++f) {
                float w;
                const float* a;
                const float* b;
                multiplyAdd<kTaps>(k, fraction[f], left + at[f], right + at[f], sumLeft[f], sumRight[f], w, a, b);
            }
            sumLanes4(sumLeft, sumRight, outLeft + produced, outRight + produced);
            cursor = next;
            produced += 4;
        }
    }
    for (; produced < count; ++produced) {
        const int at = cursor.whole();
        if (at >= positions)
            break;
        const StereoSample s = applyKernel<kTaps>(k, cursor.fractionPart(), left + at, right + at);
        outLeft[produced] = s.left;
        outRight[produced] = s.right;
        cursor.advance();
    }
    return produced;
}

// The tap counts in common use get a loop with the count built in (32: the channels' table,
// 64: the resampler's when upsampling).
template <class Cursor>
[[gnu::always_inline]] inline int runFramesForTaps(const KernelView& k, const float* left, const float* right, int positions,
                                                   Cursor& cursor, float* outLeft, float* outRight, int count)
{
    switch (k.taps) {
    case 32:
        return runFrames<32>(k, left, right, positions, cursor, outLeft, outRight, count);
    case 64:
        return runFrames<64>(k, left, right, positions, cursor, outLeft, outRight, count);
    default:
        return runFrames<0>(k, left, right, positions, cursor, outLeft, outRight, count);
    }
}

} // namespace

// The hot loops of every resampler and drift-corrected channel: on x86-64 builds of them for
// AVX-512 machines (sixteen lanes in one register) and AVX2 machines (eight) are chosen at load
// time. Not under ThreadSanitizer, whose runtime is not yet up when the load-time chooser runs.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_THREAD__)
#define KORVO_SIMD_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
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
}

void SincTable::kernelAt(double fraction, float* out) const
{
    const double scaled = phases_ * fraction;
    const int idx = std::clamp(static_cast<int>(scaled), 0, phases_ - 1);
    const float w = static_cast<float>(scaled - idx);
    const float* a = kernel(idx);
    const float* b = kernel(idx + 1);
    for (int j = 0, n = taps(); j < n; ++j)
        out[j] = a[j] + (b[j] - a[j]) * w;
}

KORVO_SIMD_CLONES void SincTable::apply(double fraction, const float* left, const float* right, float* outLeft, float* outRight) const
{
    const KernelView k{coefficients_.data(), phases_, static_cast<double>(phases_), taps()};
    const StereoSample s = applyKernel<0>(k, fraction, left, right);
    *outLeft = s.left;
    *outRight = s.right;
}

KORVO_SIMD_CLONES int SincTable::applyRun(Run& run, float* outLeft, float* outRight, int count) const
{
    const KernelView k{coefficients_.data(), phases_, static_cast<double>(phases_), taps()};
    AccumulatingCursor cursor{run.position, run.fraction, run.step};
    const int produced = runFramesForTaps(k, run.left, run.right, run.positions, cursor, outLeft, outRight, count);
    run.position = cursor.position;
    run.fraction = cursor.fraction;
    return produced;
}

KORVO_SIMD_CLONES int SincTable::applyRunAbsolute(const float* left, const float* right, int positions, double step,
                                                  int origin, double& position, float* outLeft, float* outRight,
                                                  int count) const
{
    const KernelView k{coefficients_.data(), phases_, static_cast<double>(phases_), taps()};
    AbsoluteCursor cursor{position, step, origin};
    const int produced = runFramesForTaps(k, left, right, positions, cursor, outLeft, outRight, count);
    position = cursor.position;
    return produced;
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
            position_ += step_;
            ++produced;
            continue;
        }
        // Read positions i .. historyCount_ - h - 1 have their whole kernel span in the history.
        produced += table_->applyRunAbsolute(left + i - h + 1, right + i - h + 1, historyCount_ - h - i, step_, i,
                                             position_, leftOut + produced, rightOut + produced,
                                             outputCapacity - produced);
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
