#include "inputs/audio_devices.h"

#include "audio/audio_capture.h"
#include "inputs/audio_device_input.h"

namespace korvo {

std::vector<SourceCandidate> AudioDevices::listSources()
{
    std::vector<SourceCandidate> rows;
    for (const AudioDeviceInfo& device : listCaptureDevices())
        rows.push_back({InputKind::audioDevice, device.name, device.id});
    return rows;
}

std::shared_ptr<Input> AudioDevices::create(const SourceCandidate& candidate)
{
    return std::make_shared<AudioDeviceInput>(candidate.label, candidate.id);
}

std::shared_ptr<Input> AudioDevices::createById(const std::string& endpointId, const std::string& name)
{
    const std::vector<AudioDeviceInfo> devices = listCaptureDevices();
    const AudioDeviceInfo* found = nullptr;
    for (const AudioDeviceInfo& device : devices) {
        if (!endpointId.empty() && device.id == endpointId) {
            found = &device;
            break;
        }
    }
    for (const AudioDeviceInfo& device : devices) {
        if (!found && !name.empty() && device.name == name)
            found = &device;
    }
    return found ? std::make_shared<AudioDeviceInput>(found->name, found->id) : nullptr;
}

} // namespace korvo
