#pragma once
// The immutable picture of what the render thread mixes: which channels, which of them form the
// program mix and the cue, and which taps to feed. Built under the engine mutex on the caller's
// thread, published by pointer and generation, read lock-free by the render thread, and freed
// only after the render thread has acknowledged a newer generation.

#include "core/uuid.h"
#include "audio/audio_tap.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace korvo {

class AudioChannel;

inline constexpr int kEngineSampleRate = 48000;
inline constexpr int kEngineBlockFrames = 480; // 10 ms

using AudioBlock = std::array<float, kEngineBlockFrames>;

// Per-source working state of the mixer. Created when a source is registered and kept while it
// stays registered (also when its channel is replaced); only the render thread touches it.
struct SourceMix {
    AudioBlock left{};
    AudioBlock right{};
    AudioBlock gain{};
    float mainRamp = 1.0f;   // on/off gain towards the main bus
    bool rampStarted = false; // a new source starts at its target, without a fade
    double rawEnergy = 0;     // left^2 + right^2 of the delivered samples since the last meter update
    double mainEnergy = 0;    // the same of what this source added to the main bus
    int32_t meteredFrames = 0;
};

struct MixPlan {
    struct Source {
        Uuid id;
        AudioChannel* channel = nullptr;
        SourceMix* mix = nullptr;
        bool inProgram = false;
        bool isCue = false;
    };
    struct Tap {
        int32_t kind = AudioTapSource::programMix;
        int32_t sourceIndex = -1; // kind input: position of its input in sources, -1 if absent
        std::shared_ptr<AudioTapReader> reader;
    };

    std::vector<Source> sources;
    std::vector<Tap> taps;
};

} // namespace korvo
