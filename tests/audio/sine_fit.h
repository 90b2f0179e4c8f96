#pragma once
// Sine fitting for resampled audio: its frequency and its signal-to-noise ratio against
// the best-fitting ideal tone of a known frequency. Shared by the tests and korvo_bench.

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace korvo::test {

// The complex amplitude of frequency hz in samples [begin, end) at rate.
inline std::complex<double> toneCorrelation(const std::vector<float>& s, size_t begin, size_t end, double hz, double rate)
{
    std::complex<double> sum = 0;
    for (size_t k = begin; k < end; ++k)
        sum += static_cast<double>(s[k]) * std::polar(1.0, -2.0 * std::numbers::pi * hz * static_cast<double>(k) / rate);
    return sum;
}

// Frequency from the phase advance between the two halves of [begin, end), near `nominalHz`.
inline double measureFrequency(const std::vector<float>& s, size_t begin, size_t end, double nominalHz, double rate)
{
    const size_t half = (end - begin) / 2;
    const auto a = toneCorrelation(s, begin, begin + half, nominalHz, rate);
    const auto b = toneCorrelation(s, begin + half, begin + 2 * half, nominalHz, rate);
    const double dt = static_cast<double>(half) / rate;
    return nominalHz + std::arg(b / a) / (2.0 * std::numbers::pi * dt);
}

// 10 log10(tone power / residual power), after a least-squares fit of a sin + b cos at hz over
// [begin, end) (so a pure delay or gain is not counted as noise).
inline double fittedToneSnrDb(const std::vector<float>& s, size_t begin, size_t end, double hz, double rate)
{
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (size_t k = begin; k < end; ++k) {
        const double w = 2.0 * std::numbers::pi * hz * static_cast<double>(k) / rate;
        const double sn = std::sin(w), cs = std::cos(w), y = s[k];
        ss += sn * sn; cc += cs * cs; sc += sn * cs; ys += y * sn; yc += y * cs;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det;
    const double b = (yc * ss - ys * sc) / det;
    double signal = 0, noise = 0;
    for (size_t k = begin; k < end; ++k) {
        const double w = 2.0 * std::numbers::pi * hz * static_cast<double>(k) / rate;
        const double fit = a * std::sin(w) + b * std::cos(w);
        signal += fit * fit;
        noise += (s[k] - fit) * (s[k] - fit);
    }
    return 10.0 * std::log10(signal / noise);
}

} // namespace korvo::test
