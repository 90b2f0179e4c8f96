#pragma once
// Audio channels with known content for the engine's tests: they start playing at once and hold
// a long run of one value, so every rendered block is predictable.

#include "audio/audio_channel.h"

#include <memory>
#include <vector>

namespace korvo::test {

// An immediate channel at gain 1 holding `seconds` of a constant left and right value.
inline std::unique_ptr<AudioChannel> makeConstantChannel(float left, float right, double seconds = 2.0,
                                                         bool excludedFromMain = false)
{
    auto channel = std::make_unique<AudioChannel>("test", false, excludedFromMain);
    channel->setImmediate(true);
    channel->setGain(1.0f);
    const auto frames = static_cast<int>(seconds * 48000);
    std::vector<float> l(static_cast<size_t>(frames), left);
    std::vector<float> r(static_cast<size_t>(frames), right);
    const float* planes[] = {l.data(), r.data()};
    channel->push(planes, 2, frames, 48000, 0);
    return channel;
}

} // namespace korvo::test
