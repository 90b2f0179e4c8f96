#include "support/tone_analysis.h"

#include <algorithm>
#include <cmath>

namespace korvo::test {

std::vector<float> channelOf(const std::vector<float>& interleaved, int channels, int channel)
{
    std::vector<float> samples;
    for (size_t i = static_cast<size_t>(channel); i < interleaved.size(); i += static_cast<size_t>(channels))
        samples.push_back(interleaved[i]);
    return samples;
}

namespace {

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

} // namespace

double toneFrequency(const std::vector<float>& samples, int sampleRate)
{
    std::vector<double> periods;
    double last = -1;
    for (size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            const double at = static_cast<double>(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]);
            if (last >= 0)
                periods.push_back(at - last);
            last = at;
        }
    }
    const double period = median(periods);
    return period > 0 ? sampleRate / period : 0;
}

double toneLevel(const std::vector<float>& samples, int sampleRate)
{
    const size_t window = static_cast<size_t>(std::max(1, sampleRate / 100));
    std::vector<double> levels;
    for (size_t start = 0; start + window <= samples.size(); start += window)
        levels.push_back(rmsLevel(std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(start),
                                                     samples.begin() + static_cast<std::ptrdiff_t>(start + window))));
    return median(levels);
}

double rmsLevel(const std::vector<float>& samples)
{
    if (samples.empty())
        return 0;
    double sum = 0;
    for (float sample : samples)
        sum += static_cast<double>(sample) * sample;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

std::vector<float> fromOnset(const std::vector<float>& samples, int sampleRate, float threshold, double skipSeconds)
{
    for (size_t i = 0; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) >= threshold) {
            const size_t start = i + static_cast<size_t>(skipSeconds * sampleRate);
            if (start >= samples.size())
                return {};
            return std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(start), samples.end());
        }
    }
    return {};
}

} // namespace korvo::test
