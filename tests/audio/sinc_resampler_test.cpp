/*
 * Checks the sinc interpolation from the bottom up: the Bessel function, the tabulated kernels,
 * runs of kernels over noise, and finally the resampler that streams audio through them. The table
 * tests compare its faster readings with single-kernel reads, so a fault there shows before the
 * resampler tests depend on it. The resampler tests set the rates first, then feed blocks through
 * process(), which keeps history and a fractional read position between calls. Much of the
 * arithmetic rests on one fact: a kernel of 2h taps needs h input frames beyond the one it is
 * centred on.
 */
#include "audio/sinc_resampler.h"

#include "sine_fit.h"
#include "case_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <numeric>
#include <vector>
#include <ostream>

namespace korvo {
namespace {

// Whole numbers in a float are exact up to 2^24, so each value names its input frame (frame k
// holds k + 1) and none equals the zeros of a fresh history. Exact comparisons can therefore show
// a shift by one frame.
std::vector<float> ramp(int frames, float start = 1.0f)
{
    std::vector<float> v(static_cast<size_t>(frames));
    std::iota(v.begin(), v.end(), start);
    return v;
}

// Feeds `input` in pieces of `piece` frames and collects everything the resampler produces.
std::vector<float> resampleAll(SincResampler& r, const std::vector<float>& input, int piece)
{
    std::vector<float> out;
    // Sizes the output, although the call's name speaks of input: for n frames fed in,
    // inputNeeded(n) gives a count at least as large as the output the tests expect. The 64 is
    // spare room.
    std::vector<float> left(static_cast<size_t>(r.inputNeeded(piece)) + 64);
    std::vector<float> right(left.size());
    for (size_t at = 0; at < input.size(); at += static_cast<size_t>(piece)) {
        const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(piece), input.size() - at));
        // Both channels get the same input, so collecting the left one is enough.
        const int produced = r.process(input.data() + at, input.data() + at, n, left.data(), right.data(),
                                       static_cast<int>(left.size()));
        out.insert(out.end(), left.begin(), left.begin() + produced);
    }
    return out;
}

// I0 is an even function, so -3 has to give the value at 3. The tolerance widens with the value
// because doubles near 168 lie about 3e-14 apart.
TEST(BesselI0, MatchesKnownValues)
{
    EXPECT_DOUBLE_EQ(besselI0(0.0), 1.0);
    EXPECT_NEAR(besselI0(1.0), 1.2660658777520082, 1e-15);
    EXPECT_NEAR(besselI0(7.0), 168.59390851028968, 1e-10);
    EXPECT_NEAR(besselI0(-3.0), 4.880792585865024, 1e-13);
}

struct TableShape {
    int halfTaps;
    double cutoff;
    double beta;
};

// gtest finds PrintTo by the argument's type, so it has to stay in the same namespace as
// TableShape.
void PrintTo(const TableShape& c, std::ostream* out)
{
    *out << c.halfTaps << " half-taps, cutoff " << c.cutoff << ", beta " << c.beta;
}

class SincTableShapes : public ::testing::TestWithParam<TableShape> {};

TEST_P(SincTableShapes, EveryKernelSumsToOneAndIsSymmetric)
{
    const auto [h, cutoff, beta] = GetParam();
    const SincTable table(h, cutoff, beta, 256);
    ASSERT_EQ(table.taps(), 2 * h);
    // Runs up to and including phases(): the table holds one kernel more than it has intervals,
    // for f = 1, which is the right-hand neighbour when the last interval is interpolated.
    for (int phase = 0; phase <= table.phases(); ++phase) {
        const float* k = table.kernel(phase);
        // The 0.0 makes the sum run in double; adding up in float could use up part of the 1e-6
        // tolerance by rounding alone.
        const double sum = std::accumulate(k, k + table.taps(), 0.0);
        EXPECT_NEAR(sum, 1.0, 1e-6) << "phase " << phase;
    }
    // f = 0: symmetric about tap h - 1, and the last tap lies on the window's edge.
    const float* k0 = table.kernel(0);
    EXPECT_EQ(k0[2 * h - 1], 0.0f);
    EXPECT_EQ(*std::max_element(k0, k0 + 2 * h), k0[h - 1]);
    // With h = 16 the pairs are taps 14 and 16 out to 0 and 30, around the centre 15; tap 31 has
    // no partner and was checked to be zero above.
    for (int d = 1; d < h; ++d)
        EXPECT_FLOAT_EQ(k0[h - 1 - d], k0[h - 1 + d]) << d;
    // f = 0.5: symmetric about the middle between taps h - 1 and h.
    const float* kHalf = table.kernel(128);
    // Phase 128 of 256 is f = 0.5. With h = 16 this pairs tap 15 with 16 and, at the ends, tap 0
    // with 31, so no tap is left over.
    for (int j = 0; j < h; ++j)
        EXPECT_FLOAT_EQ(kHalf[j], kHalf[2 * h - 1 - j]) << j;
}

// The last two are narrowed for downsampling: 0.9 * 44100 / 48000 = 0.826875 with 35 half-taps,
// and 0.9 * 8000 / 48000 = 0.15 with 128.
INSTANTIATE_TEST_SUITE_P(Shapes, SincTableShapes,
                         ::testing::Values(TableShape{16, 0.92, 7.0}, TableShape{32, 0.9, 8.0},
                                           TableShape{35, 0.826875, 8.0}, TableShape{128, 0.15, 8.0}),
                         test::NameByPrintTo{});

TEST(SincTable, KernelAtInterpolatesBetweenPhases)
{
    const SincTable& table = SincTable::shared();
    EXPECT_EQ(table.halfTaps(), 16);
    EXPECT_EQ(table.phases(), 256);
    std::vector<float> k(32);
    // On a tabulated phase the neighbour's weight is zero, so the result has to equal the stored
    // kernel exactly.
    table.kernelAt(0.0, k.data());
    for (int j = 0; j < 32; ++j)
        EXPECT_EQ(k[j], table.kernel(0)[j]);
    table.kernelAt((10 + 0.25) / 256.0, k.data());
    for (int j = 0; j < 32; ++j)
        EXPECT_NEAR(k[j], table.kernel(10)[j] + 0.25f * (table.kernel(11)[j] - table.kernel(10)[j]), 1e-7);
    // Just below 1 uses the last interval, towards the tabulated phase for f = 1.
    table.kernelAt(0.9999999, k.data());
    // 0.9999999 * 256 is about 255.99997: interval 255 with nearly all the weight on kernel 256.
    // The index must not reach 256 itself, which has no right-hand neighbour.
    for (int j = 0; j < 32; ++j)
        EXPECT_NEAR(k[j], table.kernel(256)[j], 1e-4);
}

TEST(SincTable, DegenerateSizesBecomeOne)
{
    const SincTable table(0, 0.9, 8.0, -3);
    EXPECT_EQ(table.halfTaps(), 1);
    EXPECT_EQ(table.phases(), 1);
    EXPECT_EQ(&SincTable::shared(), &SincTable::shared());
}

// Runs against the frame-by-frame reading they replace: every frame and the final read position
// and fraction the same, bit for bit, whether a run stops at its count or at the last readable
// position, for the channels' 32 taps, the resampler's 64 and an odd width (70).
struct RunCase {
    int halfTaps;
    double step;
    double fraction;
    int positions; // readable read positions
    int count;     // frames asked for
};

void PrintTo(const RunCase& c, std::ostream* out)
{
    *out << c.halfTaps << " half-taps, step " << c.step << ", fraction " << c.fraction << ", " << c.positions
         << " positions, " << c.count << " frames";
}

class SincTableRuns : public ::testing::TestWithParam<RunCase> {};

// Repeatable noise: the unsigned arithmetic wraps by definition, and the upper 24 bits fit a float
// exactly, giving values from -0.5 up to but not including 0.5.
std::vector<float> noise(size_t n, uint32_t seed)
{
    std::vector<float> v(n);
    for (float& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    }
    return v;
}

TEST_P(SincTableRuns, MatchFrameByFrameApply)
{
    const RunCase c = GetParam();
    const SincTable table(c.halfTaps, 0.92, 7.0, 256);
    // The last readable position, positions - 1, reaches sample positions + taps - 2, so this span
    // covers every read.
    const size_t span = static_cast<size_t>(c.positions + table.taps());
    // Different seeds keep the channels apart, so a run that swapped or mixed them would fail.
    const std::vector<float> left = noise(span, 1);
    const std::vector<float> right = noise(span, 2);

    std::vector<float> expectLeft, expectRight;
    int position = 0;
    double fraction = c.fraction;
    while (static_cast<int>(expectLeft.size()) < c.count && position < c.positions) {
        float l = 0.0f, r = 0.0f;
        table.apply(fraction, left.data() + position, right.data() + position, &l, &r);
        expectLeft.push_back(l);
        expectRight.push_back(r);
        fraction += c.step;
        // A loop, since one step can cross two frames: from fraction 0.5 a step of 1.5 gives 2.0,
        // which moves the position by 2 and leaves 0.
        while (fraction >= 1.0) {
            fraction -= 1.0;
            ++position;
        }
    }

    // -99 lies far outside the noise, so a frame written past the produced count is noticed below.
    std::vector<float> outLeft(static_cast<size_t>(c.count), -99.0f), outRight(outLeft.size(), -99.0f);
    // applyRun moves the run's position and fraction on to where the next run would begin, which
    // is why both are compared afterwards.
    SincTable::Run run{left.data(), right.data(), c.positions, c.step, 0, c.fraction};
    const int produced = table.applyRun(run, outLeft.data(), outRight.data(), c.count);
    ASSERT_EQ(produced, static_cast<int>(expectLeft.size()));
    EXPECT_EQ(run.position, position);
    EXPECT_EQ(run.fraction, fraction);
    for (int i = 0; i < produced; ++i) {
        EXPECT_EQ(outLeft[static_cast<size_t>(i)], expectLeft[static_cast<size_t>(i)]) << i;
        EXPECT_EQ(outRight[static_cast<size_t>(i)], expectRight[static_cast<size_t>(i)]) << i;
    }
    for (size_t i = static_cast<size_t>(produced); i < outLeft.size(); ++i)
        EXPECT_EQ(outLeft[i], -99.0f) << "written beyond the run: " << i;

    // The resampler's absolute-position reading, against its own frame-by-frame bookkeeping
    // (a position counted from origin, the step added to it).
    const int origin = 1000;
    // Kept apart from the first reference: 1000.7 as a double has fewer bits left for its fraction
    // than 0.7 has, so the two readings may round differently. applyRunAbsolute advances this
    // variable in place.
    double absolute = origin + c.fraction;
    std::vector<float> absLeft(static_cast<size_t>(c.count)), absRight(absLeft.size());
    const int absProduced = table.applyRunAbsolute(left.data(), right.data(), c.positions, c.step, origin, absolute,
                                                   absLeft.data(), absRight.data(), c.count);
    double check = origin + c.fraction;
    int checked = 0;
    for (int i = 0; i < c.count; ++i) {
        // With a start of 1000.7 and a step of 1.005, the second frame is read at 1001.705: index
        // 1, fraction 0.705.
        const double whole = std::floor(check);
        const int at = static_cast<int>(whole) - origin;
        if (at >= c.positions)
            break;
        float l = 0.0f, r = 0.0f;
        table.apply(check - whole, left.data() + at, right.data() + at, &l, &r);
        // Stops at the first frame the run failed to produce; what follows would compare against
        // the zeros the vector was filled with.
        ASSERT_LT(i, absProduced);
        EXPECT_EQ(absLeft[static_cast<size_t>(i)], l) << i;
        EXPECT_EQ(absRight[static_cast<size_t>(i)], r) << i;
        check += c.step;
        ++checked;
    }
    EXPECT_EQ(absProduced, checked);
    EXPECT_EQ(absolute, check);
}

// Some cases end at the count, others at the input. Three positions from 0.25 at step 0.996 give 3
// frames (0.25, 1.246, 2.242) of the 10 asked for; five positions from 0.1 at step 0.3 give 17 of
// 100, reading the same position several times.
INSTANTIATE_TEST_SUITE_P(Runs, SincTableRuns,
                         ::testing::Values(RunCase{16, 1.005, 0.0, 600, 480}, RunCase{16, 1.005, 0.7, 100, 480},
                                           RunCase{16, 0.996, 0.999, 600, 479}, RunCase{16, 0.996, 0.25, 3, 10},
                                           RunCase{16, 1.5, 0.5, 50, 7}, RunCase{16, 0.3, 0.1, 5, 100},
                                           RunCase{32, 1.0884353741496597, 0.0, 500, 441}, RunCase{32, 0.9, 0.6, 40, 441},
                                           RunCase{35, 1.005, 0.3, 200, 130}, RunCase{16, 1.005, 0.5, 1, 1}),
                         test::NameByPrintTo{});

struct RateCase {
    int in;
    int out;
    int halfTaps;
};

void PrintTo(const RateCase& c, std::ostream* out)
{
    *out << c.in << " Hz to " << c.out << " Hz";
}

class ResamplerRates : public ::testing::TestWithParam<RateCase> {};

// The expected widths fit 32 half-taps times the downsampling ratio, rounded up and held at 128:
// 48000 to 44100 gives 34.83, so 35, while 48000 to 8000 would give 192. Upsampling stays at 32. A
// history of h - 1 frames puts the first input frame under the centre tap.
TEST_P(ResamplerRates, KernelWidthFollowsTheRatio)
{
    SincResampler r;
    r.setRates(GetParam().in, GetParam().out);
    EXPECT_EQ(r.halfTaps(), GetParam().halfTaps);
    EXPECT_EQ(r.historyCount(), GetParam().halfTaps - 1);
    EXPECT_DOUBLE_EQ(r.step(), static_cast<double>(GetParam().in) / GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Rates, ResamplerRates,
                         ::testing::Values(RateCase{48000, 48000, 32}, RateCase{48000, 44100, 35},
                                           RateCase{48000, 8000, 128}, RateCase{44100, 48000, 32},
                                           RateCase{8000, 48000, 32}, RateCase{384000, 48000, 128}),
                         test::NameByPrintTo{});

TEST(SincResampler, EqualRatesPassThroughExactlyAfterTheLookAhead)
{
    SincResampler r;
    r.setRates(48000, 48000);
    const std::vector<float> in = ramp(4800);
    std::vector<float> left(600), right(600);
    std::vector<float> out;
    for (int call = 0; call < 10; ++call) {
        const int produced = r.process(in.data() + call * 480, in.data() + call * 480, 480, left.data(), right.data(), 600);
        // 31 frames of history and 480 new ones make 511, in which a 64-tap kernel fits at 448
        // positions. Later calls start with the 32 held-back frames' worth of history, so they
        // give the full 480.
        EXPECT_EQ(produced, call == 0 ? 448 : 480) << call;
        out.insert(out.end(), left.begin(), left.begin() + produced);
        EXPECT_EQ(left, right);
    }
    for (size_t k = 0; k < out.size(); ++k)
        ASSERT_EQ(out[k], in[k]) << k;
}

TEST(SincResampler, NothingBeforeRatesAndBadRatesIgnored)
{
    SincResampler r;
    const std::vector<float> in = ramp(480);
    std::vector<float> out(600);
    EXPECT_EQ(r.process(in.data(), in.data(), 480, out.data(), out.data(), 600), 0);
    r.setRates(0, 48000);
    r.setRates(48000, -1);
    EXPECT_FALSE(r.isConfigured());
    r.setRates(48000, 44100);
    // A rejected pair must change neither rate, even where one of its two values is valid.
    r.setRates(0, 48000);
    EXPECT_EQ(r.inputRate(), 48000);
    EXPECT_EQ(r.outputRate(), 44100);
}

TEST(SincResampler, InputNeededRightAfterSettingRates)
{
    SincResampler r;
    r.setRates(48000, 44100);
    // 480 frames in make 441 out at this ratio, and 475 leaves room above that. Making 480 frames
    // out would instead take about 522 in.
    EXPECT_EQ(r.inputNeeded(480), 475);
    SincResampler up;
    up.setRates(8000, 48000);
    // Six frames come out for each one in, so the true count exceeds an int and the answer has to
    // stop at its maximum.
    EXPECT_EQ(up.inputNeeded(std::numeric_limits<int>::max()), std::numeric_limits<int>::max()); // no overflow
}

TEST(SincResampler, DownsamplingYieldsTheRatioOnAverage)
{
    SincResampler r;
    r.setRates(48000, 44100);
    // The 48000 frames and 34 of history give 47965 kernel positions, hence 44068 output frames:
    // 32 short of 44100, inside the tolerance of 40.
    const std::vector<float> out = resampleAll(r, std::vector<float>(480 * 100, 0.25f), 480);
    // 100 blocks of 441, less the frames held back as look-ahead.
    EXPECT_NEAR(static_cast<double>(out.size()), 44100.0, 40.0);
    // The first frames still blend in the zeros of the history, about 31 of them at this step;
    // starting at 100 leaves them out.
    for (size_t k = 100; k < out.size(); ++k)
        ASSERT_NEAR(out[k], 0.25f, 1e-5f) << k; // unity gain at 0 Hz
}

TEST(SincResampler, OutputDoesNotDependOnHowTheInputIsCut)
{
    std::vector<float> in(10000);
    for (size_t k = 0; k < in.size(); ++k)
        in[k] = static_cast<float>(std::sin(0.01 * static_cast<double>(k)) + 0.3 * std::sin(0.37 * static_cast<double>(k)));
    SincResampler a, b, c;
    a.setRates(44100, 48000);
    b.setRates(44100, 48000);
    c.setRates(44100, 48000);
    const auto whole = resampleAll(a, in, 10000);
    const auto small = resampleAll(b, in, 441);
    // 97 does not divide 10000: the last piece has 9 frames, fewer than the kernel's look-ahead,
    // so very short calls are covered too.
    const auto odd = resampleAll(c, in, 97);
    // Equal up to the rounding of the read position, which is kept relative to the history.
    ASSERT_EQ(whole.size(), small.size());
    ASSERT_EQ(whole.size(), odd.size());
    for (size_t k = 0; k < whole.size(); ++k) {
        ASSERT_NEAR(whole[k], small[k], 1e-6f) << k;
        ASSERT_NEAR(whole[k], odd[k], 1e-6f) << k;
    }
}

TEST(SincResampler, FramesBeyondTheCapacityComeOnTheNextCall)
{
    SincResampler limited, free;
    limited.setRates(48000, 48000);
    free.setRates(48000, 48000);
    const std::vector<float> in = ramp(960);
    std::vector<float> l(1200), r(1200);
    EXPECT_EQ(limited.process(in.data(), in.data(), 480, l.data(), r.data(), 100), 100);
    // The first call could have given 448 frames and gave 100. The 348 left over and the 480 newly
    // readable make 828, starting at in[100].
    EXPECT_EQ(limited.process(in.data() + 480, in.data() + 480, 480, l.data(), r.data(), 1200), 828);
    EXPECT_EQ(l[0], in[100]);
    EXPECT_EQ(l[827], in[927]);
}

TEST(SincResampler, DriftRatioLeavesAndRegainsThePassThrough)
{
    SincResampler r;
    r.setRates(48000, 48000);
    const std::vector<float> in = ramp(48000);
    std::vector<float> l(1000), rr(1000);
    int at = 0;
    // Feeds ten blocks of 480 and returns what came out.
    auto feed = [&] {
        std::vector<float> out;
        for (int block = 0; block < 10; ++block, at += 480) {
            const int produced = r.process(in.data() + at, in.data() + at, 480, l.data(), rr.data(), 1000);
            out.insert(out.end(), l.begin(), l.begin() + produced);
        }
        return out;
    };
    // Its output is dropped: this call gets the start-up and its shorter first block out of the
    // way, so the counts below are those of steady running.
    feed();
    r.setDriftRatio(1.002);
    EXPECT_DOUBLE_EQ(r.step(), 1.002);
    const std::vector<float> fast = feed();
    // Reading faster than real time: fewer frames, between the input samples, following the slope.
    EXPECT_NEAR(static_cast<double>(fast.size()), 4800 / 1.002, 2.0);
    int between = 0;
    for (size_t k = 1; k < fast.size(); ++k) {
        // The ramp holds whole numbers, so a value with a fraction can only come from between two
        // input frames.
        between += fast[k] != std::floor(fast[k]);
        ASSERT_NEAR(fast[k] - fast[k - 1], 1.002f, 0.01f) << k;
    }
    EXPECT_GT(between, static_cast<int>(fast.size()) / 2);
    // Over the whole stretch the rounding of single frames averages out, which allows a far
    // tighter bound than the 0.01 per frame above.
    EXPECT_NEAR((fast.back() - fast.front()) / static_cast<double>(fast.size() - 1), 1.002, 1e-5);

    r.setDriftRatio(1.0);
    const std::vector<float> exact = feed();
    EXPECT_NEAR(static_cast<double>(exact.size()), 4800.0, 1.0); // the rounding may skip a frame
    // Whole values rising by exactly 1 show that the fraction left by the drift was dropped once,
    // at the change, and that the samples are copied again.
    for (size_t k = 0; k < exact.size(); ++k) {
        ASSERT_EQ(exact[k], std::floor(exact[k])) << k;
        ASSERT_TRUE(k == 0 || exact[k] - exact[k - 1] == 1.0f) << k;
    }
    // Rounded to the nearest frame: no frame was skipped or repeated by more than half a step.
    EXPECT_NEAR(exact[0] - fast.back(), 1.0f, 0.51f);
}

// reset() drops the drift and the old input but keeps the rates: the next block gives 448 frames
// again, beginning with in[0], as on a fresh resampler.
TEST(SincResampler, ResetRestartsFromSilenceWithTheSameTable)
{
    SincResampler r;
    r.setRates(48000, 48000);
    const std::vector<float> in = ramp(480);
    std::vector<float> l(600), rr(600);
    r.process(in.data(), in.data(), 480, l.data(), rr.data(), 600);
    r.setDriftRatio(1.01);
    r.reset();
    EXPECT_DOUBLE_EQ(r.step(), 1.0);
    EXPECT_EQ(r.historyCount(), 31);
    EXPECT_EQ(r.process(in.data(), in.data(), 480, l.data(), rr.data(), 600), 448);
    EXPECT_EQ(l[0], in[0]);
}

TEST(SincResampler, OneKilohertzUpsampledFrom44k1KeepsItsFrequencyAndPurity)
{
    constexpr double inRate = 44100, outRate = 48000, hz = 1000;
    std::vector<float> in(static_cast<size_t>(inRate) * 2);
    for (size_t k = 0; k < in.size(); ++k)
        in[k] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(k) / inRate));
    SincResampler r;
    r.setRates(44100, 48000);
    const std::vector<float> out = resampleAll(r, in, 441);
    ASSERT_GT(out.size(), 95000u);
    // Output frame k lies at input time k / 48000 s: compare with the ideal tone itself.
    const size_t begin = 1000, end = out.size() - 1000;
    // Subtracting the ideal tone frame by frame counts a wrong delay or gain as noise as well: one
    // output frame of delay alone would bring the ratio down to about 18 dB. 110 dB allows a noise
    // power of 1e-11 of the signal's.
    double signal = 0, noise = 0;
    for (size_t k = begin; k < end; ++k) {
        const double ideal = 0.5 * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(k) / outRate);
        signal += ideal * ideal;
        noise += (out[k] - ideal) * (out[k] - ideal);
    }
    const double snrIdeal = 10.0 * std::log10(signal / noise);
    RecordProperty("snr_db", std::to_string(snrIdeal));
    EXPECT_GE(snrIdeal, 110.0);
    EXPECT_GE(test::fittedToneSnrDb(out, begin, end, hz, outRate), 110.0);
    EXPECT_NEAR(test::measureFrequency(out, begin, end, hz, outRate), hz, 1e-3);
}

} // namespace
} // namespace korvo
