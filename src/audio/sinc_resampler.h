#pragma once
// Windowed-sinc (Kaiser) interpolation: the kernel table and a streaming stereo resampler.
// A SincTable is immutable once built and may be read by any thread. A SincResampler belongs to
// one thread at a time (a producer's push thread, or an output's render thread).

#include <cstdint>
#include <memory>
#include <vector>

namespace korvo {

// The modified Bessel function of the first kind, order 0 (power series).
double besselI0(double x);

class SincTable {
public:
    // cutoff is a fraction of the input Nyquist band; half-taps and phases below 2 become 1.
    SincTable(int halfTaps, double cutoff, double kaiserBeta, int phases);

    int halfTaps() const { return halfTaps_; }
    int taps() const { return 2 * halfTaps_; }
    int phases() const { return phases_; }

    // The tabulated kernel for the fraction phase / phases() (phase 0..phases()), taps() floats.
    const float* kernel(int phase) const { return coefficients_.data() + static_cast<size_t>(phase) * taps(); }

    // The kernel for 0 <= fraction < 1, interpolated linearly between the two nearest phases;
    // out receives taps() floats. Tap j weighs the input frame (j - halfTaps + 1) from the point.
    void kernelAt(double fraction, float* out) const;

    // The kernel for the fraction applied to taps() consecutive frames of each side at once:
    // *outLeft = sum of kernel[j] x left[j], likewise right. The same kernel as kernelAt, with
    // the sums split into lanes the compiler can vectorise.
    void apply(double fraction, const float* left, const float* right, float* outLeft, float* outRight) const;

    // Consecutive output frames read at a fixed step, each as apply would give it for the read
    // position (taps() frames from left + position and right + position) and the fraction. After
    // each frame the fraction advances by the step and whole frames move into the position:
    // fraction += step; while (fraction >= 1) { fraction -= 1; ++position; }
    struct Run {
        const float* left;
        const float* right;
        int positions; // the read positions whose taps() frames are readable: 0 .. positions - 1
        double step;   // > 0
        int position = 0;
        double fraction = 0.0; // 0 <= fraction < 1
    };
    // Produces frames until count are done or the position reaches run.positions; returns how
    // many, leaving run.position and run.fraction where the next frame would read. One call
    // for many frames, so that the loop runs inside the vectorised build.
    int applyRun(Run& run, float* outLeft, float* outRight, int count) const;

    // The same for a reader that keeps one absolute position and adds the step to it (the
    // resampler's way, with its own rounding): frame k reads at floor(position) - origin with
    // the fraction position - floor(position). Stops before floor(position) - origin reaches
    // positions; advances position.
    int applyRunAbsolute(const float* left, const float* right, int positions, double step, int origin,
                         double& position, float* outLeft, float* outRight, int count) const;

    // The process-wide table (16 half-taps, cutoff 0.92, beta 7, 256 phases) of the channels'
    // drift-corrected reading: built on first use, thread-safe, lives until the process ends.
    static const SincTable& shared();

private:
    int halfTaps_;
    int phases_;
    std::vector<float> coefficients_; // (phases + 1) x taps
};

// Stereo planar float. Produces nothing until setRates; history, position and step carry over
// between calls, so a continuous input gives a continuous output however it is cut into calls.
class SincResampler {
public:
    // Ignored when either rate is below 1; a no-op when already set to these rates. New rates
    // build a new table and restart from silence with drift ratio 1.
    void setRates(int inputRate, int outputRate);

    // Consumes the input and produces as many frames as the history allows, at most capacity;
    // what does not fit stays in the history for the next call. 0 before setRates.
    int process(const float* leftIn, const float* rightIn, int inputFrames,
                float* leftOut, float* rightOut, int outputCapacity);

    // The most output frames that n more input frames can yield at the current step (output
    // buffers are sized with it).
    int inputNeeded(int inputFrames) const;

    // Back to h - 1 frames of silent history and drift ratio 1, keeping the table.
    void reset();

    // step = nominal step x ratio; at a step of exactly 1 the position snaps to a whole frame so
    // that the exact pass-through applies.
    void setDriftRatio(double ratio);

    bool isConfigured() const { return table_ != nullptr; }
    int inputRate() const { return inputRate_; }
    int outputRate() const { return outputRate_; }
    int halfTaps() const { return table_ ? table_->halfTaps() : 0; }
    double step() const { return step_; }
    int historyCount() const { return historyCount_; }

private:
    std::unique_ptr<SincTable> table_;
    int inputRate_ = 0;
    int outputRate_ = 0;
    double nominalStep_ = 1.0;
    double step_ = 1.0;
    double position_ = 0.0;
    std::vector<float> historyLeft_;
    std::vector<float> historyRight_;
    int historyCount_ = 0;
};

} // namespace korvo
