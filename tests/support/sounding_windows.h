#pragma once
// What a null sink played, without the gaps a starved machine leaves in it: where the sound came
// late, the sink played silence, and such gaps say nothing of the level or the pitch of what was
// played. A wrong gain, format or route shows in every window that is left.

#include "support/tone_analysis.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace korvo::test {

// The 10 ms windows of samples (interleaved in that many channels) louder than a tenth of the
// loudest, one after the other.
inline std::vector<float> soundingWindows(const std::vector<float>& samples, int rate, int channels = 1)
{
    const auto window = static_cast<size_t>(rate / 100 * channels);
    std::vector<double> levels;
    for (size_t start = 0; start + window <= samples.size(); start += window)
        levels.push_back(rmsLevel(std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(start),
                                                     samples.begin() + static_cast<std::ptrdiff_t>(start + window))));
    const double loudest = levels.empty() ? 0 : *std::max_element(levels.begin(), levels.end());
    std::vector<float> sounding;
    for (size_t i = 0; i < levels.size(); ++i)
        if (levels[i] > 0.1 * loudest)
            sounding.insert(sounding.end(), samples.begin() + static_cast<std::ptrdiff_t>(i * window),
                            samples.begin() + static_cast<std::ptrdiff_t>((i + 1) * window));
    return sounding;
}

} // namespace korvo::test
