#pragma once
// A producer and a render loop around one AudioChannel, driven block by block on the test thread.

#include "audio/audio_channel.h"

#include <vector>

namespace korvo::test {

struct RenderedBlock {
    std::vector<float> left, right, gain;
    int taken = 0;
};

class ChannelRig {
public:
    AudioChannel channel{"Test", false, false};
    float nextRampValue = 1.0f; // ramp pushes count up from here, so each frame is recognisable

    void pushConstant(int frames, float value = 0.5f, int rate = 48000)
    {
        const std::vector<float> samples(static_cast<size_t>(frames), value);
        const float* planes[] = {samples.data(), samples.data()};
        channel.push(planes, 2, frames, rate, 0);
    }

    void pushRamp(int frames)
    {
        std::vector<float> samples(static_cast<size_t>(frames));
        for (float& s : samples)
            s = nextRampValue++;
        const float* planes[] = {samples.data(), samples.data()};
        channel.push(planes, 2, frames, 48000, 0);
    }

    RenderedBlock render(int frames = 480)
    {
        RenderedBlock block;
        block.left.assign(static_cast<size_t>(frames), -99.0f);
        block.right.assign(static_cast<size_t>(frames), -99.0f);
        block.gain.assign(static_cast<size_t>(frames), -99.0f);
        block.taken = channel.render(block.left.data(), block.right.data(), frames, block.gain.data());
        return block;
    }
};

} // namespace korvo::test
