#pragma once
// Reaches how many mix plans an engine has published, so that a test can tell how many changes
// (and waits for the render thread) an operation cost, and what its render thread found of the
// main output's sound.

#include "audio/audio_engine_impl.h"

#include <cstdint>

namespace korvo {

class AudioEngineTestPeer {
public:
    explicit AudioEngineTestPeer(AudioEngine& engine)
        : engine_(engine)
    {
    }

    uint64_t plansPublished() const { return engine_.impl_->links.planGeneration.load(); }
    MainSound mainSound() const { return engine_.impl_->links.mainSound.read(); }

private:
    AudioEngine& engine_;
};

} // namespace korvo
