#pragma once
// The path by which one source's sound reaches the AudioEngine.
//
// Threads: one producer thread at a time calls push; only the engine's render thread calls
// render; flush, backlog, setGain, fadeTo, gain, targetGain, setImmediate, resetSettings and the
// public fields may be used from any thread. The owner (the UI thread in practice) constructs and
// destroys the channel, after removing it from the engine. render never blocks and never
// allocates: it only try-locks the gain mailbox and retries on the next block. Fade completions
// run on the UI thread (handed off the render thread by postCompletionToUi).
//
// Producers push planar float at any rate from 8000 to 384000 Hz; the channel resamples it to
// 48000 Hz, queues it, and the render thread reads it back with the per-input delay, priming,
// drift correction, underrun fades and the gain curve. A new channel is silent (gain 0) until
// its owner sets a gain; the channel has no mute of its own.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace korvo {

class AudioChannel {
public:
    static constexpr int kSampleRate = 48000;
    static constexpr int kMinPushRate = 8000;
    static constexpr int kMaxPushRate = 384000;
    static constexpr float kMaxDelayMs = 500.0f;

    enum class FadeCurve : int32_t { linear = 0, equalPower = 1 };

    struct GainRequest {
        uint64_t id = 0;
        bool isFade = false;
        float target = 0;
        int64_t frames = 0;
        int32_t curve = 0;
        bool hasStart = false;
        float start = 0;
    };

    AudioChannel(std::string name, bool followsProgram, bool excludedFromMain);
    ~AudioChannel(); // a stored completion is destroyed without being called
    AudioChannel(const AudioChannel&) = delete;
    AudioChannel& operator=(const AudioChannel&) = delete;

    // planes holds `channels` pointers to `frames` floats; a mono push feeds both sides, planes
    // beyond the second are ignored. Bad arguments (null planes, non-positive counts, a rate
    // outside 8000..384000 Hz) are ignored. Pushes of any length are resampled piecewise, so the
    // scratch memory stays bounded; what does not fit into the ring is discarded. The time stamp
    // (MonotonicClock ticks) is accepted and not used.
    void push(const float* const* planes, int channels, int frames, int sampleRate, int64_t timestamp);

    // Discards everything queued so far; the next push restarts the resampler.
    void flush();

    // Frames queued and not yet consumed.
    int backlog() const;

    // Render thread: fills `frames` samples of left, right and (if not null) the per-sample gain;
    // returns the frames taken from the channel, delay silence included.
    int render(float* left, float* right, int frames, float* gain);

    // Sets the gain at once, cancelling a running fade; its completion is dropped, not called.
    void setGain(float gain);
    // Fades to target; completion (may be empty) runs on the UI thread when the fade ends, and
    // never when a later setGain or fadeTo supersedes it. seconds <= 0 sets the gain at once and
    // posts the completion.
    void fadeTo(float target, double seconds, std::function<void()> completion,
                FadeCurve curve = FadeCurve::linear);
    float gain() const;       // the gain at the end of the last block, or of the last setGain
    float targetGain() const; // where the latest request leads

    // Start as soon as anything is queued and never correct drift (the sync test's beep).
    void setImmediate(bool immediate);

    // Puts delayMs and excludedFromMain back to what they were when the channel was made.
    void resetSettings();

    // Milliseconds, 0..500 (out-of-range and NaN values act as the nearest bound, NaN as 0).
    std::atomic<float> delayMs{0.0f};
    std::atomic<bool> excludedFromMain;
    // RMS level and peak of the last rendered block before gain; written by the engine's render
    // thread after every block, read by the user interface and the sync test.
    std::atomic<float> level{0.0f};
    std::atomic<float> peak{0.0f};

private:
    struct State;
    std::unique_ptr<State> state_;
    const bool excludedByDefault_;

public:
    std::string name;
    bool followsProgram; // read by the mixer, never by the channel
};

} // namespace korvo
