#pragma once
// The sound server as the audio code sees it: the endpoints of each direction (playback devices
// and capture devices) with the default one marked, notifications when they change, and
// event-driven playback and record streams of about 20 ms on one endpoint in its own format.
// The implementation over the PulseAudio client library (also served by PipeWire) sits in the
// pulse_*.cpp files; endpoint ids are sink and source names, friendly names their descriptions.
//
// Threads. The objects share one sound-server thread per process, on which the callbacks given
// here run; they must only set flags or wake another thread (what one throws is logged and goes
// no further). Creating and destroying an object, and the listing calls, block the caller for at
// most a few seconds (a server that does not answer ends in a failure, never a hang); a stop
// requested on the token given at creation ends those waits at once, as failures. The render-side calls of AudioPlaybackStream take no
// lock at all; the read calls of AudioRecordStream take the library's short lock. Both are for
// one thread at a time (the render or capture thread) and never wait for the server.

#include "audio/audio_format.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace korvo {

struct AudioDeviceInfo {
    std::string id;   // the sink or source name
    std::string name; // the friendly name shown to the operator
    bool isDefault = false;
    // The hardware device below /sys ("/devices/.../sound/card1"), for pairing a camera with its
    // microphone; empty for devices without one.
    std::string devicePath;
};

enum class AudioDirection { playback, capture };

// Lists the active endpoints of one direction over a connection of its own, in the server's
// order; sink monitors are not capture devices and are left out. At most one entry is marked
// default. Empty when the server cannot be reached or does not answer, or at once when stop is
// requested. Any thread.
std::vector<AudioDeviceInfo> listAudioEndpoints(AudioDirection direction, std::stop_token stop = {});

// A lasting connection for a thread that follows the endpoints (the engine's device thread).
// While the server cannot be reached it tries again every second by itself.
class AudioEndpoints {
public:
    // onChanged runs on the object's own thread whenever an endpoint is added or removed, a
    // default changes, or the server is lost or found again (not for volume or state changes).
    // Never fails.
    static std::unique_ptr<AudioEndpoints> connect(std::function<void()> onChanged, std::stop_token stop = {});

    virtual ~AudioEndpoints() = default;

    // As listAudioEndpoints, over this connection, but none when the connected server did not
    // answer in time (or stop was requested): a server that pauses has said nothing of its
    // endpoints. Empty, with failure() saying why, while the server cannot be reached. One
    // calling thread at a time.
    virtual std::optional<std::vector<AudioDeviceInfo>> list(AudioDirection direction) = 0;
    // Why the server cannot be reached now ("Connection refused", or "Connect " followed by the
    // server's reason); empty while it is connected. One calling thread at a time.
    virtual std::string failure() = 0;
};

// One playback stream on a sink, in the sink's own format (no conversion by the server); it plays
// from the pre-fill on, and start makes sure that it does. The device thread opens and destroys
// it; the render thread, after it was handed over, calls waitFd, queuedFrames, beginWrite,
// endWrite and start. The getters are fixed at opening and may be read by any thread.
class AudioPlaybackStream {
public:
    // A sink that stops consuming (suspended, hung) for this long without reporting an error
    // counts as failed, so that the mixing never waits on it. Before a started stream was first
    // consumed, a sink waking from idle is given up to three seconds.
    static constexpr int kStallMilliseconds = 200;
    // The stall limit of the streams opened from now on (kStallMilliseconds unless set): a test
    // that plays through a server on a loaded machine sets one the server's own pauses never
    // reach. Any thread.
    static void setStallLimit(int milliseconds);

    // Failure texts: "device not found", "unsupported mix format", "device suspended" (suspended
    // on purpose; one asleep for being idle wakes up), why connecting failed ("Connection
    // refused", "Connect timed out", or "Connect " followed by the server's reason), or
    // "Initialize " followed by the server's reason.
    static std::unique_ptr<AudioPlaybackStream> open(const std::string& id, std::string& error,
                                                     std::stop_token stop = {});

    virtual ~AudioPlaybackStream() = default;

    virtual const std::string& id() const = 0;
    virtual const std::string& name() const = 0;
    virtual const AudioFormat& format() const = 0;
    virtual int32_t bufferFrames() const = 0;
    // bufferFrames / rate plus the sink's own latency.
    virtual double latencySeconds() const = 0;

    // Readable when the sink wants data or the stream has failed; queuedFrames clears it.
    virtual int waitFd() const = 0;
    // Frames written and not yet consumed (bufferFrames - queued may be written). False once the
    // stream has failed: the server dropped it, its sink went away or was suspended, or it
    // stopped consuming for the stall limit while the caller looked more often than that (a
    // caller held up for longer gives the sink the time again). A failed stream stays failed.
    virtual bool queuedFrames(int32_t& queued) = 0;
    // Room for frames interleaved device frames (null when frames is outside 1..bufferFrames),
    // valid until endWrite, which hands them to the server.
    virtual void* beginWrite(int32_t frames) = 0;
    virtual bool endWrite(int32_t frames) = 0;
    // Starts playing what was pre-filled; false when the stream has failed.
    virtual bool start() = 0;
    // Why the stream failed, for the thread that owns it once the render side let go of it:
    // "device stopped playing" or "device never started playing" (it took nothing for the stall
    // limit, or for the start-up grace), "device suspended" (also once it woke again), the
    // connection's failure ("Connection terminated"), the server's reason, or "device stopped
    // taking sound" where the server gave none.
    virtual std::string failureText() const = 0;
};

// One record stream on a source, in the source's own format (float where that is one Korvo does
// not read, converted by the server), reading from the moment it opens.
// Opened, read and destroyed by one thread (the capture thread).
class AudioRecordStream {
public:
    struct Packet {
        const void* data = nullptr; // interleaved device frames; null for a gap (silence)
        int32_t frames = 0;         // 0: nothing is waiting
        int64_t time = 0;           // MonotonicClock ticks when its first frame was captured
    };

    // An empty id records the server's default source of the moment. The stream stays on its
    // source: one that goes away or is suspended fails it. Failure texts as
    // AudioPlaybackStream::open, with "Start " for a stream the server refused.
    static std::unique_ptr<AudioRecordStream> open(const std::string& id, std::string& error,
                                                   std::stop_token stop = {});

    virtual ~AudioRecordStream() = default;

    virtual const AudioFormat& format() const = 0;

    // Readable when data arrived or the stream failed; nextPacket clears it.
    virtual int waitFd() const = 0;
    // The oldest waiting packet; false once the stream has failed (the source went away or was
    // suspended, or the server was lost). Each packet with frames > 0 is released before the
    // next one is asked for.
    virtual bool nextPacket(Packet& packet) = 0;
    virtual bool releasePacket() = 0;
    // Why the last nextPacket or releasePacket returned false.
    virtual const std::string& failureText() const = 0;
};

} // namespace korvo
