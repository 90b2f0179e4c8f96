#pragma once
// The program's single audio mixer. Every input that carries sound registers its AudioChannel
// under the input's Uuid; the engine's render thread pulls 10 ms blocks (480 frames at 48 kHz)
// from all of them and mixes the main output, the program (recorded) mix and the cue bus, plays
// main and cue on the output devices, and hands the program mix, the main mix or one input's
// own sound to other parts of the program through taps.
//
// Threads: AppCore owns the engine and the UI thread is the usual caller, but every operation
// may be called from any thread; none blocks on audio I/O, also while the sound server hangs.
// Only removing sources, and addSource when it replaces a channel, wait (briefly) for the render
// thread to let go of what they free; stop waits for the engine's threads, which end at once.
// `changed` is emitted on the UI thread only.

#include "core/signal.h"
#include "core/uuid.h"
#include "audio/audio_endpoints.h"
#include "audio/audio_tap.h"
#include "audio/render_clock.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvo {

class AudioChannel;

class AudioEngine {
public:
    using Clock = EngineClock;

    // devicesEnabled false runs the engine without output devices, paced by its own timer.
    explicit AudioEngine(bool devicesEnabled);
    ~AudioEngine(); // stops first
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    // Starts the render thread (and the device thread with devices); nothing when running.
    void start();
    // Joins the threads and releases the outputs; sources, taps, settings and the sample
    // position survive. Nothing when not running. Other operations go on meanwhile.
    void stop();

    // Registers a channel (not owned) under id, or re-points id to another channel; a null
    // channel is ignored. When a different channel was registered, returns only once the render
    // thread no longer reads the old one, so the caller may then destroy it.
    void addSource(const Uuid& id, AudioChannel* channel);
    // On return the engine no longer touches the channel. Unknown ids are ignored.
    void removeSource(const Uuid& id);
    // removeSource for many at once: one new plan and one wait for the render thread, however
    // many go.
    void removeSources(const std::vector<Uuid>& ids);

    // The inputs mixed into the program mix (an unregistered id counts once it is registered).
    void setProgramSources(std::vector<Uuid> ids);
    // The input fed to the cue bus, before its gain.
    void setCueSource(std::optional<Uuid> id);

    // A tap of seconds x 48000 frames (at least half a second, at most a minute), positioned at
    // the next block to be mixed.
    std::shared_ptr<AudioTapReader> addTap(const AudioTapSource& source, double seconds);
    // Stops feeding that reader; it stays valid for its holders. Unknown readers are ignored.
    void removeTap(const std::shared_ptr<AudioTapReader>& reader);

    // The position of the block being mixed and the tick it was mixed at; both 0 before the
    // first block.
    Clock clock() const;
    float mainLevel() const;    // 0..1, the loudest source on the main bus, with decay
    float programLevel() const; // 0..1, the loudest program source before its gain, with decay
    double outputLatency() const; // seconds of the opened main output, 0 without one

    void setCueVolume(float volume); // clamped to 0..1; the next block uses it
    float cueVolume() const;         // 0.5 until set

    // The main output's endpoint id: empty (or "@default", stored as empty) is the system
    // default. Wakes the device thread, which re-opens the output when the choice resolves to
    // another endpoint.
    void setMainDevice(const std::string& id);
    // The cue output's endpoint id: empty is no cue output, "@default" the system default.
    void setCueDevice(const std::string& id);
    std::string mainDevice() const;
    std::string cueDevice() const;
    // The cue choice resolved to the main endpoint, so the cue has no output of its own.
    bool cueSharesMainDevice() const;
    // The playback endpoints of the last enumeration (empty before the first).
    std::vector<AudioDeviceInfo> outputDevices() const;
    // The capture endpoints of the last enumeration (empty before the first); never asks the
    // sound server, so any thread may call it without waiting.
    std::vector<AudioDeviceInfo> inputDevices() const;
    // A main output given up and heard again within this long had a hiccup, not an outage: the
    // time a sound server that paused for a moment takes to be listed and opened again on a busy
    // machine, and short enough to tell the operator of a real outage while it is young.
    static constexpr int kHiccupMilliseconds = 2000;
    // The main output as the operator is told of it, worked out when asked from what the render
    // thread found, so that it never waits for the device thread. Program sound stops reaching the
    // main device at the start, and when a main output is given up or replaced by none; it comes
    // back when a main device takes sound. A silence past kHiccupMilliseconds (at the start, past a
    // start-up grace in which a sleeping device wakes) is an outage until sound comes back,
    // however often an output opens meanwhile. A new count tells a new outage, however late the
    // caller looks.
    struct MainOutputStatus {
        // Why Program sound is not reaching the main device, while an outage lasts: "sound server
        // not answering" while the engine waits for a server that does not answer, else the latest
        // reason: why the output cannot be opened (the sound server's or the device's reason, "no
        // output device" on a server without one) or why the last one was given up ("device stopped
        // playing", "device never started playing", ...). Empty while no outage lasts, and with
        // devices disabled.
        std::string failure;
        // The main device: the one last opened, or the one chosen where it cannot be opened; empty
        // where there is none, and with devices disabled.
        std::string device;
        uint64_t outages = 0; // how many outages have begun since the engine was made
        uint64_t hiccups = 0; // how many silences after a loss ended within kHiccupMilliseconds
        // MonotonicClock ticks when sound last reached the main device again after an outage; 0
        // while none has ended.
        int64_t outageEndedAt = 0;
    };
    MainOutputStatus mainOutputStatus() const;
    // Asks for a new enumeration: on the device thread, or at once on the calling thread when
    // the engine is not running (without `changed`). Nothing with devices disabled.
    void refreshDevices();

    Signal<> changed; // the output device list, the opened outputs or the main output's status changed

    struct Impl;
    struct Output;

private:
    friend class AudioEngineTestPeer;

    std::unique_ptr<Impl> impl_;
};

} // namespace korvo
