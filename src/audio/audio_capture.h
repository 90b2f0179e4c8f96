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
    // (true, "") whenever capturing starts; (false, reason) for the first failed opening and
    // (false, "device lost") when the device goes away while capturing.
    using StateCallback = std::function<void(const bool& running, const std::string& message)>;

    AudioCapture() = default;
    ~AudioCapture();
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    // An empty id records the default capture device. False when a capture thread already runs
    // or the system refuses a stop event (the callbacks given are then destroyed without being
    // called).
    bool start(const std::string& endpointId, AudioCallback onAudio, StateCallback onState);
    // Ends and joins the capture thread; returns within one opening attempt or one wait of the
    // retry. Not from a callback.
    void stop();

private:
    void run(const std::string& endpointId);
    bool stopRequested() const;
    bool waitForStop(int milliseconds) const;

    std::thread thread_;
    int stopFd_ = -1;
    AudioCallback onAudio_;
    StateCallback onState_;
};

// The capture devices the operator can pick from (sink monitors are not among them).
std::vector<AudioDeviceInfo> listCaptureDevices();

} // namespace korvo
