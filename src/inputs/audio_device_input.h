#pragma once
// A microphone, line input or any other sound source as a sound-only input: captured on a thread
// of its own (AudioCapture, which retries a lost device) into the input's own audio channel.
// Availability follows what the capture last reported, and the UI hears of each change once.
//
// Threads: the UI thread constructs, starts, stops, reads the descriptor and destroys; the
// capture callbacks touch only the channel's producer side, the atomic flag and the UI post.

#include "audio/audio_capture.h"
#include "audio/audio_channel.h"
#include "inputs/input.h"

#include <atomic>
#include <string>

namespace korvo {

class AudioDeviceInput final : public Input {
public:
    // An empty endpoint id captures the default source. The channel starts at gain 1, left out
    // of the main mix and not following Program. Nothing runs until start.
    AudioDeviceInput(std::string displayName, std::string endpointId);
    ~AudioDeviceInput() override;

    InputKind kind() const override { return InputKind::audioDevice; }
    bool hasAudio() override { return true; }
    bool isAvailable() override { return available_.load(); }
    // Unless capturing: logs "audio input '<name>' starting" and starts the capture.
    void start() override;
    // Ends the capture and drops the queued sound; availability keeps its last value.
    void stop() override;
    AudioChannel* audioChannel() override { return &channel_; }
    SourceDescriptor descriptor() const override;

    const std::string& endpointId() const { return endpointId_; }

private:
    const std::string endpointId_;
    AudioChannel channel_;
    std::atomic<bool> available_{true};
    AudioCapture capture_; // after the channel: the capture thread ends before the channel goes
    bool capturing_ = false;
};

} // namespace korvo
