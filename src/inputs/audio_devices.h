#pragma once
// The sound sources the operator can add as inputs and the inputs made for them (a new one each
// time; nothing is cached). UI thread.

#include "inputs/input_factory.h"

namespace korvo {

class AudioEngine;

class AudioDevices final : public AudioDeviceInputProvider {
public:
    // engine must outlive this object.
    explicit AudioDevices(const AudioEngine& engine);

    // The capture devices in the sound server's order: {audioDevice, friendly name, id}, as the
    // engine's device thread last listed them (it follows the server's notices): the UI thread
    // never waits on the sound server for them.
    std::vector<SourceCandidate> listSources() override;
    std::shared_ptr<Input> create(const SourceCandidate& candidate) override;
    // The device with that id, else the first named so, from the same list; null when none is
    // present. The input takes the device's current name. A show read before the engine's first
    // list gets a placeholder, which that list's arrival re-matches.
    std::shared_ptr<Input> createById(const std::string& endpointId, const std::string& name) override;

private:
    const AudioEngine& engine_;
};

} // namespace korvo
