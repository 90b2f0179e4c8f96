#pragma once
// Creates inputs of every kind and lists the sources that can be added. UI thread, except
// where an implementation says otherwise. Every input comes as a shared pointer; null is a
// failure, which the factory logs.

#include "core/signal.h"
#include "inputs/capture/capture_device_info.h"
#include "inputs/input.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace korvo {

// One row of the list of sources that can be added.
struct SourceCandidate {
    InputKind kind = InputKind::missing;
    std::string label; // what the operator sees
    std::string id;    // NDI source name, OMT address, capture device path or audio endpoint id
};

class InputFactory {
public:
    virtual ~InputFactory() = default;
    virtual void startDiscovery() = 0;
    virtual void refresh() = 0;
    // NDI sources, OMT sources, capture devices, audio capture devices, in that order.
    virtual std::vector<SourceCandidate> listSources() = 0;
    virtual std::shared_ptr<Input> create(const SourceCandidate& candidate) = 0;
    virtual std::shared_ptr<Input> ndiInput(const std::string& sourceName) = 0;
    virtual std::shared_ptr<Input> omtInput(const std::string& address) = 0;
    // The inputs of a show's saved capture devices, one for each (null where none is found), found
    // together so that which saved device gets a device does not depend on their order.
    virtual std::vector<std::shared_ptr<Input>> captureInputs(const std::vector<SavedCaptureDevice>& saved) = 0;
    std::shared_ptr<Input> captureInput(const std::string& deviceUniqueID, const std::string& name)
    {
        return captureInputs({{deviceUniqueID, name}}).front();
    }
    virtual std::shared_ptr<Input> audioInput(const std::string& endpointId, const std::string& name) = 0;
    virtual std::shared_ptr<Input> openMediaFile(const std::filesystem::path& path) = 0;
    virtual std::shared_ptr<Input> openStillImage(const std::filesystem::path& path) = 0;
    virtual std::shared_ptr<Input> stillFromInput(Input& source, const std::string& name) = 0;
    virtual std::shared_ptr<Input> createColorCard(int rgb, const std::string& name) = 0;
    virtual bool saveStillImage(Input& input, const std::filesystem::path& path) = 0;
    virtual std::shared_ptr<Input> missingSource(SourceDescriptor descriptor) = 0;

    // The list of available sources may have changed (UI thread).
    Signal<> sourcesChanged;
};

// Creates audio-device inputs for the factory.
class AudioDeviceInputProvider {
public:
    virtual ~AudioDeviceInputProvider() = default;
    virtual std::vector<SourceCandidate> listSources() = 0;
    virtual std::shared_ptr<Input> create(const SourceCandidate& candidate) = 0;
    virtual std::shared_ptr<Input> createById(const std::string& endpointId, const std::string& name) = 0;
};

} // namespace korvo
