#pragma once
// Hears an audio channel's gain without an engine: the test renders its blocks by hand, as the
// engine's render thread would. A fade that ends posts its completion to the UI thread.

#include "audio/audio_channel.h"

#include <vector>

namespace korvo::test {

// The gain the channel applies at the end of one rendered 10 ms block.
inline float renderedGain(AudioChannel& channel)
{
    std::vector<float> left(480), right(480), gain(480);
    channel.render(left.data(), right.data(), 480, gain.data());
    return gain.back();
}

// Renders `seconds` of blocks (at least one) and answers the gain at the end of the last.
inline float renderedGainAfter(AudioChannel& channel, double seconds)
{
    float gain = renderedGain(channel);
    for (double rendered = 0.01; rendered < seconds - 1e-9; rendered += 0.01)
        gain = renderedGain(channel);
    return gain;
}

} // namespace korvo::test
