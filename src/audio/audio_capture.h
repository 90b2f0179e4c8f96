#pragma once
// Records one capture device (microphone, line input) on a thread of its own and hands every
// packet, as planar float, to a callback. Survives device trouble: a device that cannot be opened
// or goes away while recording is tried again every second until stop.
//
// Threads: start, stop and the destructor run on the owner's thread (the UI thread); both
// callbacks run on the capture thread, must not block for long and must not call stop. Nothing is
// shared while the thread runs: the callbacks are stored before it starts and destroyed after it
// has ended.

#include "audio/audio_endpoints.h"

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace korvo {

class AudioCapture {
public:
    // planes: one pointer per channel to frames floats, valid during the call; time in
    // MonotonicClock ticks of the packet's first frame.
    using AudioCallback = std::function<void(const float* const* planes, int channels, int frames, int sampleRate,
                                             int64_t time)>;
    // (true, "") whenever capturing starts; (false, reason) for the first failed opening,
    // (false, "device lost") when the device goes away while capturing, and (false, "capture
    // failed") when a callback threw, which ends the capture until the next start.
    using StateCallback = std::function<void(const bool& running, const std::string& message)>;

    AudioCapture() = default;
    ~AudioCapture();
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    // An empty id records the default capture device. False when a capture thread already runs
    // (the callbacks given are then destroyed without being called).
    bool start(const std::string& endpointId, AudioCallback onAudio, StateCallback onState);
    // Ends and joins the capture thread; returns at once also while the thread waits for a sound
    // server that does not answer, or for the next retry. Not from a callback.
    void stop();

private:
    void run(const std::string& endpointId, const std::stop_token& stop);
    void capture(const std::string& endpointId, const std::stop_token& stop);

    AudioCallback onAudio_;
    StateCallback onState_;
    std::jthread thread_; // last: it ends before the callbacks go
};

// The capture devices the operator can pick from (sink monitors are not among them); empty at
// once when stop is requested.
std::vector<AudioDeviceInfo> listCaptureDevices(std::stop_token stop = {});

} // namespace korvo
