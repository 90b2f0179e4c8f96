#pragma once
// The time base all channels of one recording share: one start on the audio engine's 48 kHz
// sample time line and one grid of frame slots, so every file of a recording lines up slot for
// slot and ends on the same slot.
//
// Threads: made on the UI thread before any channel runs; startSample and stopFrame are atomics
// that any thread reads; startSample is set once (the first channel to see a picture, or stop),
// stopFrame by the manager's stop. samplePositionOf may be called from any thread.

#include "recording/recording_audio.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <utility>

namespace korvo {

struct RecordingTimeline {
    static constexpr int64_t kNoStart = std::numeric_limits<int64_t>::min();

    RecordingTimeline(RecordingAudioClock* audioClock, int rateNum, int rateDen, int64_t partFrames)
        : clock(audioClock)
        , fpsNum(rateNum)
        , fpsDen(rateDen)
        , samplesPerFrame(48000.0 * rateDen / rateNum)
        , framesPerPart(partFrames)
    {
    }

    // The start, setting it to `candidate` when there is none yet; the first caller wins.
    int64_t startAt(int64_t candidate)
    {
        int64_t expected = kNoStart;
        return startSample.compare_exchange_strong(expected, candidate) ? candidate : expected;
    }
    bool hasStart() const { return startSample.load() != kNoStart; }

    // The sample position of a picture's time, the same for every channel. The clock's estimate
    // moves as the engine's blocks come in, and channels place a tick's pictures at different
    // moments (an input's own frame at once, a composed one after its read-back): the first
    // channel to ask fixes the answer, so that one tick's pictures share a slot in every file.
    double samplePositionOf(int64_t ticks);

    RecordingAudioClock* const clock;
    const int fpsNum;
    const int fpsDen;
    const double samplesPerFrame; // not whole at 30000/1001
    const int64_t framesPerPart;  // 0: not split
    std::atomic<int64_t> startSample{kNoStart}; // the sample position of slot 0
    std::atomic<int64_t> stopFrame{-1};         // slots every file ends with; -1 while recording

private:
    std::mutex positionsMutex_;
    std::deque<std::pair<int64_t, double>> positions_; // by ticks, the last few seconds' asked
};

} // namespace korvo
