#pragma once
// The one InputFactory: it owns the NDI and OMT finders, the list of capture devices with the
// hot-plug watch, and keeps one input per NDI source name, OMT address and capture device for
// its whole life, so the show loader and the re-matching of placeholders reach the same
// receiver. A source-list row makes a new NDI or OMT input each time; capture rows reach the
// cached input.
//
// Threads: everything runs on the UI thread, except stillFromInput, which the still-grab worker
// may call: it touches only the source's frame, the Gpu and a new still, never the caches. The
// finders' lists are read through their own locks. The capture devices are scanned on the
// scanner's thread, and each new list is taken in on the UI thread.
//
// The devices are scanned again on the device watcher's notice, on the operator's refresh and when
// a lookup finds no list asked for yet. Where no watcher runs (the system's notices can't be had,
// as in a container), a show waiting for a camera has it looked for again after every rest.

#include "inputs/capture/capture_device_info.h"
#include "inputs/capture/capture_device_scanner.h"
#include "inputs/capture/device_change_watcher.h"
#include "inputs/input_factory.h"
#include "inputs/io/ndi_finder.h"
#include "inputs/io/omt_finder.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace korvo {

class CaptureInput;
class Gpu;

class VideoInputFactory final : public InputFactory {
public:
    // Between two scans while no device watcher runs and a show waits for a camera.
    static constexpr double kRescanRestSeconds = 3.0;

    // A gpu without a context makes stills without textures; audioDevices may be null (no
    // audio-device rows).
    // No thread starts here.
    VideoInputFactory(Gpu& gpu, AudioDeviceInputProvider* audioDevices, double rescanRestSeconds = kRescanRestSeconds);
    ~VideoInputFactory() override; // stopAll()

    void startDiscovery() override;
    void refresh() override;
    std::vector<SourceCandidate> listSources() override;
    std::shared_ptr<Input> create(const SourceCandidate& candidate) override;
    std::shared_ptr<Input> ndiInput(const std::string& sourceName) override;
    std::shared_ptr<Input> omtInput(const std::string& address) override;
    std::vector<std::shared_ptr<Input>> captureInputs(const std::vector<SavedCaptureDevice>& saved) override;
    std::shared_ptr<Input> audioInput(const std::string& endpointId, const std::string& name) override;
    std::shared_ptr<Input> openMediaFile(const std::filesystem::path& path) override;
    std::shared_ptr<Input> openStillImage(const std::filesystem::path& path) override;
    std::shared_ptr<Input> stillFromInput(Input& source, const std::string& name) override;
    std::shared_ptr<Input> createColorCard(int rgb, const std::string& name) override;
    bool saveStillImage(Input& input, const std::filesystem::path& path) override;
    std::shared_ptr<Input> missingSource(SourceDescriptor descriptor) override;

    // Asks for a new device list without waiting for it. When it arrives, a moment later on the
    // UI thread, the cached capture inputs hear whether their device is in it (cached inputs are
    // never removed), and sourcesChanged is emitted.
    void rescanDevices();
    // Stops the watch, the finders and every cached input; discovery may start again. The
    // caches stay.
    void stopAll();
    // The show's frame rate: capture devices open at 60 Hz modes when it is 60, else 50 Hz ones.
    // Running devices keep their mode until they start again.
    static void setPreferredCaptureRate(int rate);

    // The capture devices of the last scan, in scan order.
    const std::vector<CaptureDeviceInfo>& captureDevices() const { return captureDevices_; }

private:
    std::shared_ptr<Input> captureInputFor(const CaptureDeviceInfo& device);
    void takeDeviceList(std::vector<CaptureDeviceInfo> devices);
    bool showWaitsForCamera() const;

    Gpu* gpu_;
    AudioDeviceInputProvider* audioDevices_;
    io::NdiFinder ndiFinder_;
    io::OmtFinder omtFinder_;
    std::map<std::string, std::shared_ptr<Input>> ndiInputs_;
    std::map<std::string, std::shared_ptr<Input>> omtInputs_;
    std::vector<CaptureDeviceInfo> captureDevices_;
    // One per device, found by the device's id; an input whose device is not listed keeps the id
    // it was last known by.
    std::vector<std::shared_ptr<CaptureInput>> captureInputs_;
    io::DeviceChangeWatcher deviceWatcher_;
    bool discoveryStarted_ = false;
    // A device list has been asked for, and the scanner took the request: until one comes,
    // captureDevices_ is not known yet.
    bool deviceScanAsked_ = false;
    // The last lookup of a show's saved devices missed one. A list taken in clears it, and the
    // re-match of the show's placeholders that follows looks them up again.
    bool lookupMissed_ = false;
    double rescanRestSeconds_;
    uint64_t restTimer_ = 0; // while discovery runs without a device watcher
    CaptureDeviceScanner deviceScanner_{[this](std::vector<CaptureDeviceInfo> devices) {
        takeDeviceList(std::move(devices));
    }}; // last: its thread ends before the lists it fills go
};

} // namespace korvo
