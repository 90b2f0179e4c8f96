#pragma once
// What a null sink played, without the gaps a starved machine leaves in it: where the sound came
// late, the sink played silence, and such gaps say nothing of the level or the pitch of what was
// played. A wrong gain, format or route shows in every window that is left. How many gaps there
// were is counted apart: an output that plays in bursts leaves many.

#include "support/tone_analysis.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace korvo::test {

// Whether each 10 ms window of samples (interleaved in that many channels) sounds: louder than a
// tenth of the loudest.
inline std::vector<bool> windowsSounding(const std::vector<float>& samples, int rate, int channels)
{
    const auto window = static_cast<size_t>(rate / 100 * channels);
    std::vector<double> levels;
    for (size_t start = 0; start + window <= samples.size(); start += window)
        levels.push_back(rmsLevel(std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(start),
                                                     samples.begin() + static_cast<std::ptrdiff_t>(start + window))));
    const double loudest = levels.empty() ? 0 : *std::max_element(levels.begin(), levels.end());
    std::vector<bool> sounding;
    for (const double level : levels)
        sounding.push_back(level > 0.1 * loudest);
    return sounding;
}

// The 10 ms windows of samples (interleaved in that many channels) that sound, one after the
// other.
inline std::vector<float> soundingWindows(const std::vector<float>& samples, int rate, int channels = 1)
{
    const auto window = static_cast<size_t>(rate / 100 * channels);
    const std::vector<bool> sounding = windowsSounding(samples, rate, channels);
    std::vector<float> kept;
    for (size_t i = 0; i < sounding.size(); ++i)
        if (sounding[i])
            kept.insert(kept.end(), samples.begin() + static_cast<std::ptrdiff_t>(i * window),
                        samples.begin() + static_cast<std::ptrdiff_t>((i + 1) * window));
    return kept;
}

// The share of the 10 ms windows from the first sounding one to the last that are silent: 0 for
// sound that plays on without a gap, 1 when nothing sounds.
inline double silentShare(const std::vector<float>& samples, int rate, int channels = 1)
{
    const std::vector<bool> sounding = windowsSounding(samples, rate, channels);
    const auto first = std::find(sounding.begin(), sounding.end(), true);
    if (first == sounding.end())
        return 1.0;
    const auto last = std::find(sounding.rbegin(), sounding.rend(), true).base();
    const auto silent = std::count(first, last, false);
    return static_cast<double>(silent) / static_cast<double>(last - first);
}

// The most of a tone's span that may fall silent: a starved machine leaves a gap or two (a tenth
// of a second held up is 7% of a recording of 1.4 s), where an output that plays in bursts
// leaves a third or more.
inline constexpr double kMostSilentShare = 0.2;

} // namespace korvo::test
