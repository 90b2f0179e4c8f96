#pragma once
// The sound side of recording: the audio interface recording works through (taps and the
// engine's clock), its implementation over the audio engine, and the clock that turns a
// MonotonicClock time into a position on the engine's 48 kHz sample time line, so that pictures
// follow the rate at which the engine really consumes samples and sound is never resampled.
//
// Threads: RecordingAudioSource calls come from the UI thread (taps) and any channel's writer
// thread (clock, level). RecordingAudioClock::samplePositionAt may be called from any thread;
// its own lock serialises refresh and reads.

#include "audio/audio_engine.h"
#include "audio/audio_tap.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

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

class RecordingAudioClock {
public:
    // The source is not owned and outlives the clock.
    explicit RecordingAudioClock(RecordingAudioSource* source);

    // The engine's sample position at that MonotonicClock time (ticks).
    double samplePositionAt(int64_t ticks);

    // An observation further than this from the running estimate re-anchors the clock (0.1 s).
    static constexpr double kReanchorSamples = 4800.0;

private:
    void refresh();

    struct Observation {
        int64_t ticks;
        double offset;
    };

    RecordingAudioSource* source_;
    std::mutex mutex_;
    const int64_t originTicks_;
    const double samplesPerTick_;
    int64_t lastEnginePosition_ = -1;
    bool anchored_ = false;
    double offset_ = 0; // the sample position at originTicks_
    std::deque<Observation> history_;
};

} // namespace korvo
