#include "inputs/audio_device_input.h"

#include "core/log.h"
#include "inputs/source_thread.h"

#include <utility>

namespace korvo {

AudioDeviceInput::AudioDeviceInput(std::string displayName, std::string endpointId)
    : Input(std::move(displayName))
    , endpointId_(std::move(endpointId))
    , channel_(name, false, true)
{
    channel_.setGain(1.0f);
}

AudioDeviceInput::~AudioDeviceInput()
{
    capture_.stop();
}

void AudioDeviceInput::start()
{
    if (capturing_)
        return;
    log("audio", "audio input '{}' starting", logSafe(name));
    capturing_ = capture_.start(
        endpointId_,
        [this](const float* const* planes, int channels, int frames, int sampleRate, int64_t time) {
            channel_.push(planes, channels, frames, sampleRate, time);
        },
        [this, self = weak_from_this()](const bool& running, const std::string&) {
            if (!running)
                channel_.flush();
            if (available_.exchange(running) != running)
                io::postChanged(self);
        });
}

void AudioDeviceInput::stop()
{
    capture_.stop();
    capturing_ = false;
    channel_.flush();
}

SourceDescriptor AudioDeviceInput::descriptor() const
{
    SourceDescriptor descriptor;
    descriptor.kind = InputKind::audioDevice;
    descriptor.name = name;
    descriptor.deviceUniqueID = endpointId_;
    return descriptor;
}

} // namespace korvo
