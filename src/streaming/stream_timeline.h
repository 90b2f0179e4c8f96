#pragma once
// The time base of one connection: frames are numbered at the show frame rate from the moment
// of connection, sound counted in 48 kHz samples from the same moment. With an audio clock,
// frames are numbered on the engine's sample time line too, so that sound and pictures cannot
// drift apart however the device's clock runs. Not locked: its owner guards it.

#include <cstdint>
#include <optional>

namespace korvo {

class StreamTimeline {
public:
    // onAudioClock: frames are numbered by their sample position from audioStart, not by ticks.
    void start(int64_t t0, int fpsNum, int fpsDen, int64_t audioStart, bool onAudioClock = false);
    void reset();

    bool active() const { return active_; }
    int64_t t0() const { return t0_; }
    int64_t audioStart() const { return audioStart_; }

    // The strictly increasing frame index of a frame that stands for MonotonicClock time `ticks`;
    // nothing while inactive or before t0. The product is taken in 128 bits: in 64 bits,
    // nanoseconds times 60000 overflow after about 43 hours.
    std::optional<int64_t> nextFrameIndex(int64_t ticks);
    // Where a frame goes whose MonotonicClock time is at that engine sample position: on the
    // audio clock, the slot of that position, or dropped when an earlier frame already holds it
    // (a device clock slower than the computer's brings two frames to one slot now and then, and
    // an engine stall pulls the positions back at once: numbering such a frame on would put every
    // later picture ahead of its sound); by ticks otherwise, as nextFrameIndex(ticks).
    struct Placement {
        std::optional<int64_t> index; // nothing while inactive, before the start or when dropped
        bool slotTaken = false;
    };
    Placement place(int64_t ticks, double samplePosition);

private:
    bool active_ = false;
    int64_t t0_ = 0;
    int64_t audioStart_ = 0;
    int fpsNum_ = 30;
    int fpsDen_ = 1;
    int64_t lastPts_ = -1;
    bool onAudioClock_ = false;
};

} // namespace korvo
