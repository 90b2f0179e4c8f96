#pragma once
// One opened playback stream of the engine (main or cue) with what the render thread needs to
// fill it: the device format, the resampler from 48 kHz (also the cue's drift correction) and
// the device-rate audio prepared but not yet written.
//
// Threads: opened and destroyed by the engine's device thread; between its hand-over and the
// render thread's acknowledgement of the next one, only the render thread touches it.

#include "audio/audio_endpoints.h"
#include "audio/audio_engine.h"
#include "audio/sinc_resampler.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace korvo {

struct AudioEngine::Output {
    // Nothing when the stream cannot be opened; error then holds the reason. A stop requested on
    // stop ends the opening at once (as a failure).
    static std::unique_ptr<Output> open(const std::string& endpointId, std::string& error, std::stop_token stop);

    std::unique_ptr<AudioPlaybackStream> stream;
    std::string endpointId;
    std::string name;
    AudioFormat format;
    int32_t bufferFrames = 0;
    double latency = 0; // seconds
    SincResampler resampler;
    bool resampling = false; // the device rate is not 48 kHz
    std::vector<float> stagingLeft;
    std::vector<float> stagingRight;
    int32_t stagedFrames = 0;
    double driftRatio = 1.0; // the cue output's
    bool started = false;
    // Set by the render thread when it gives this output up; read by the device thread, which
    // owns the output, so that a late failure of an output already replaced changes nothing.
    std::atomic<bool> dropped{false};
};

} // namespace korvo
