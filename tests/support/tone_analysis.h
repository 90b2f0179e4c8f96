#pragma once
// Measuring a recorded tone: its frequency from the zero crossings and its RMS level. A null sink
// under load (tests run in parallel) may drop a few milliseconds now and then; the tone measures
// use medians so that such a gap does not move them.

#include <cstddef>
#include <vector>

namespace korvo::test {

// One channel of interleaved samples: every stride-th value from offset.
std::vector<float> channelOf(const std::vector<float>& interleaved, int channels, int channel);

// The frequency of a steady tone in Hz: the median time between rising zero crossings
// (interpolated); 0 without two of them.
double toneFrequency(const std::vector<float>& samples, int sampleRate);

// The RMS level of a steady tone: the median of the levels of its 10 ms windows.
double toneLevel(const std::vector<float>& samples, int sampleRate);

// Root mean square of all the samples.
double rmsLevel(const std::vector<float>& samples);

// The samples from the first one whose magnitude reaches threshold, skipping skipSeconds more;
// empty when none does.
std::vector<float> fromOnset(const std::vector<float>& samples, int sampleRate, float threshold, double skipSeconds);

} // namespace korvo::test
