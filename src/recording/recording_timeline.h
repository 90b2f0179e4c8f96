#pragma once
// The time base all channels of one recording share: one start on the audio engine's 48 kHz
// sample time line and one grid of frame slots, so every file of a recording lines up slot for
// slot and ends on the same slot.
//
// Threads: made on the UI thread before any channel runs; startSample and stopFrame are atomics
// that any thread reads; startSample is set once (the first channel to see a picture, or stop),
// stopFrame by the manager's stop. samplePositionOf and agreedSlot may be called from any thread.

#include "recording/recording_audio.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>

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

    // A tick's pictures reach the channels at different moments (an input's own frame at once, a
    // composed one after its read-back), and each channel places them by its own history (one may
    // have missed a picture the others had). So that one tick's pictures share a slot in every
    // file, the first channel to place a picture time fixes both answers for the others:
    // The sample position of the time; the clock's estimate moves as the engine's blocks come in.
    double samplePositionOf(int64_t ticks);
    // The slot of the time: `proposed` when no channel has placed it yet.
    int64_t agreedSlot(int64_t ticks, int64_t proposed);

    RecordingAudioClock* const clock;
    const int fpsNum;
    const int fpsDen;
    const double samplesPerFrame; // not whole at 30000/1001
    const int64_t framesPerPart;  // 0: not split
    std::atomic<int64_t> startSample{kNoStart}; // the sample position of slot 0
    std::atomic<int64_t> stopFrame{-1};         // slots every file ends with; -1 while recording

private:
    struct Placed {
        int64_t ticks;
        double position;
        int64_t slot; // kNoSlot until a channel placed it
    };
    static constexpr int64_t kNoSlot = std::numeric_limits<int64_t>::min();
    Placed& placedLocked(int64_t ticks);

    std::mutex placedMutex_;
    std::deque<Placed> placed_; // by ticks, the last few seconds' asked
};

} // namespace korvo
