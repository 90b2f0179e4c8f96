#pragma once
// Play, pause, seek and in/out points of a media input. UI thread only; every operation that
// changes state emits the input's changed.

#include "core/signal.h"

#include <optional>

namespace korvo {

class IMediaTransport {
public:
    virtual ~IMediaTransport() = default;
    virtual void play() = 0;    // sound on; cancels a pending fade-out
    virtual void pause() = 0;   // cancels a pending fade-out; a running gain fade stops
    virtual void preroll() = 0; // plays with the gain at 0, for a transition to fade in
    // Only while playing: fades the sound out, then pauses with the gain back at 1, unless
    // another transport command came meanwhile.
    virtual void fadeOutAndMute(double seconds) = 0;
    virtual void seek(double seconds) = 0;
    virtual bool isPlaying() = 0;
    virtual double position() = 0;
    virtual double duration() = 0;
    virtual std::optional<double> inPoint() = 0;
    virtual std::optional<double> outPoint() = 0;
    virtual void setInPoint(std::optional<double> seconds) = 0;
    virtual void setOutPoint(std::optional<double> seconds) = 0;
    virtual void markInHere() = 0;  // never after the out point
    virtual void markOutHere() = 0; // never before the in point
    virtual bool isLooping() = 0;
    virtual void setLooping(bool looping) = 0;
    virtual bool isPrerolled() = 0; // the last seek has finished and its frame is shown

    // Playback reached its natural end without looping (UI thread).
    Signal<> ended;
};

} // namespace korvo
