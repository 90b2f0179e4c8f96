#pragma once
// A media player's clock: the position in the media, running on the monotonic clock, and pulled
// toward the sound the audio output has actually consumed, whenever the output is consuming it
// and the sound is audible. While nothing consumes the sound (a stalled or absent output, a
// preroll at gain 0) it runs freely.
//
// Thread: the media player's decode thread only.

#include <cstdint>

namespace korvo {

class MediaClock {
public:
    static constexpr double kJumpBeyond = 0.25;  // seconds of error that are corrected at once
    static constexpr double kCloseShare = 0.05;  // share of a smaller error closed per step
    static constexpr double kConsumingFor = 0.25; // seconds a shrinking backlog counts as consumption

    bool running() const { return running_; }
    double position(int64_t now) const;

    void start(int64_t now);
    void stopAt(double position);
    // The time spent meanwhile (a jump) does not count.
    void rebase(int64_t now);
    // Sets the position without changing whether the clock runs.
    void setPosition(double position, int64_t now);

    // Forgets what the backlog did (after a jump or a stop).
    void resetBacklogWatch();
    // One step of correction: fedSeconds is where the pushed sound ends on the media's time line,
    // backlog the frames at 48 kHz the channel still holds.
    void correct(int64_t now, int backlog, double fedSeconds, bool audible);

private:
    bool running_ = false;
    double basePosition_ = 0;
    int64_t baseTime_ = 0;
    int lastBacklog_ = 0;
    int64_t lastBacklogDrop_ = 0; // 0: never seen shrinking
};

} // namespace korvo
