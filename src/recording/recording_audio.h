#pragma once
// The sound side of recording: the audio interface recording works through (taps and the
// engine's clock), its implementation over the audio engine, and the engine sample clock over it
// that places the recorder's pictures.
//
// Threads: RecordingAudioSource calls come from the UI thread (taps) and any channel's writer
// thread (clock, level). RecordingAudioClock::samplePositionAt may be called from any thread;
// its own lock serialises refresh and reads.

#include "audio/audio_engine.h"
#include "audio/audio_tap.h"
#include "audio/engine_sample_clock.h"

#include <cstdint>
#include <memory>

namespace korvo {

class RecordingAudioSource {
public:
    virtual ~RecordingAudioSource() = default;
    // A new tap on the source holding that many seconds.
    virtual std::shared_ptr<AudioTapReader> openTap(const AudioTapSource& source, double seconds) = 0;
    virtual void closeTap(const std::shared_ptr<AudioTapReader>& reader) = 0;
    // The engine's sample position and the ticks it was reached at; both 0 before the first block.
    virtual EngineClock clock() = 0;
    // The level of the recorded program mix, 0..1.
    virtual float level() = 0;
};

class EngineRecordingAudio final : public RecordingAudioSource {
public:
    explicit EngineRecordingAudio(AudioEngine* engine) : engine_(engine) {}
    std::shared_ptr<AudioTapReader> openTap(const AudioTapSource& source, double seconds) override
    {
        return engine_->addTap(source, seconds);
    }
    void closeTap(const std::shared_ptr<AudioTapReader>& reader) override { engine_->removeTap(reader); }
    EngineClock clock() override { return engine_->clock(); }
    float level() override { return engine_->programLevel(); }

private:
    AudioEngine* engine_;
};

// The recorder's pictures are placed on the engine's sample time line through this clock.
class RecordingAudioClock final : public EngineSampleClock {
public:
    // The source is not owned and outlives the clock.
    explicit RecordingAudioClock(RecordingAudioSource* source)
        : EngineSampleClock([source] { return source->clock(); })
    {
    }
};

} // namespace korvo
