#pragma once
// Where the stream's sound comes from: a tap of the program mix and the audio clock that places
// it. EngineStreamAudio is the one over the AudioEngine.
// Threads: the stream thread calls all of it; clock() may also be called from the feed's thread.

#include "audio/audio_tap.h"

#include <cstdint>
#include <memory>

namespace korvo {

class AudioEngine;

class StreamAudioSource {
public:
    struct Clock {
        int64_t samplePosition = 0; // 48 kHz frames on the engine's time line
        int64_t ticks = 0;          // MonotonicClock ticks when that sample was mixed; 0: no clock yet
    };

    virtual ~StreamAudioSource() = default;
    // A tap holding that many seconds; null when none can be made.
    virtual std::shared_ptr<AudioTapReader> openTap(double seconds) = 0;
    virtual void closeTap(const std::shared_ptr<AudioTapReader>& reader) = 0;
    virtual Clock clock() = 0;
};

class EngineStreamAudio final : public StreamAudioSource {
public:
    explicit EngineStreamAudio(AudioEngine& engine) : engine_(engine) {}

    std::shared_ptr<AudioTapReader> openTap(double seconds) override;
    void closeTap(const std::shared_ptr<AudioTapReader>& reader) override;
    Clock clock() override;

private:
    AudioEngine& engine_;
};

} // namespace korvo
