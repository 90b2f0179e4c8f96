#include "inputs/audio_devices.h"

#include "audio/audio_engine.h"
#include "inputs/audio_device_input.h"

#include <algorithm>

namespace korvo {

AudioDevices::AudioDevices(const AudioEngine& engine)
    : engine_(engine)
{
}

std::vector<SourceCandidate> AudioDevices::listSources()
{
    std::vector<SourceCandidate> rows;
    for (const AudioDeviceInfo& device : engine_.inputDevices())
        rows.push_back({InputKind::audioDevice, device.name, device.id});
    return rows;
}

std::shared_ptr<Input> AudioDevices::create(const SourceCandidate& candidate)
{
    return std::make_shared<AudioDeviceInput>(candidate.label, candidate.id);
}

std::shared_ptr<Input> AudioDevices::createById(const std::string& endpointId, const std::string& name)
{
    const std::vector<AudioDeviceInfo> devices = engine_.inputDevices();
    auto found = std::find_if(devices.begin(), devices.end(), [&](const AudioDeviceInfo& device) {
        return !endpointId.empty() && device.id == endpointId;
    });
    if (found == devices.end())
        found = std::find_if(devices.begin(), devices.end(),
                             [&](const AudioDeviceInfo& device) { return !name.empty() && device.name == name; });
    return found == devices.end() ? nullptr : std::make_shared<AudioDeviceInput>(found->name, found->id);
}

} // namespace korvo
