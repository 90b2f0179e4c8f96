#include "inputs/video_input_factory.h"

#include "core/log.h"
#include "core/paths.h"
#include "core/ui_thread.h"
#include "inputs/capture/capture_input.h"
#include "inputs/capture/capture_mode.h"
#include "inputs/io/frame_to_bgra.h"
#include "inputs/io/image_files.h"
#include "inputs/media/media_file_input.h"
#include "inputs/missing_source_input.h"
#include "inputs/ndi/ndi_input.h"
#include "inputs/ndi/ndi_runtime.h"
#include "inputs/omt/omt_input.h"
#include "inputs/omt/omt_runtime.h"
#include "inputs/source_names.h"
#include "inputs/still_image_input.h"
#include "inputs/video_source.h"

#include <algorithm>
#include <utility>

namespace korvo {

namespace {

void addNetworkRows(std::vector<SourceCandidate>& rows, InputKind kind, const std::vector<std::string>& ids)
{
    for (const std::string& id : ids)
        rows.push_back({kind, networkSourceDisplayName(id), id});
}

// One input per key, made on first request and kept.
template <typename Make>
std::shared_ptr<Input> cached(std::map<std::string, std::shared_ptr<Input>>& cache, const std::string& key, Make make)
{
    std::shared_ptr<Input>& entry = cache[key];
    if (!entry)
        entry = make();
    return entry;
}

} // namespace

VideoInputFactory::VideoInputFactory(Gpu& gpu, AudioDeviceInputProvider* audioDevices, double rescanRestSeconds)
    : gpu_(&gpu)
    , audioDevices_(audioDevices)
    , rescanRestSeconds_(rescanRestSeconds)
{
    ndiFinder_.onChanged = [this] { sourcesChanged.emit(); };
    omtFinder_.onChanged = [this] { sourcesChanged.emit(); };
}

VideoInputFactory::~VideoInputFactory()
{
    stopAll();
}

void VideoInputFactory::startDiscovery()
{
    if (discoveryStarted_)
        return;
    discoveryStarted_ = true;
    if (NdiRuntime::ensureLoaded())
        ndiFinder_.start();
    if (OmtRuntime::ensureLoaded())
        omtFinder_.start();
    rescanDevices();
    if (deviceWatcher_.start([this] { rescanDevices(); }))
        return;
    // Nothing will tell of a camera plugged in later: one a show waits for is looked for instead.
    log("capture", "Cameras a show waits for are looked for every {} s", rescanRestSeconds_);
    restTimer_ = UiThread::every(rescanRestSeconds_, [this] {
        if (showWaitsForCamera())
            rescanDevices();
    });
}

void VideoInputFactory::refresh()
{
    if (!discoveryStarted_) {
        startDiscovery();
        return;
    }
    ndiFinder_.rescanNow();
    omtFinder_.rescanNow();
    rescanDevices();
    sourcesChanged.emit();
}

std::vector<SourceCandidate> VideoInputFactory::listSources()
{
    std::vector<SourceCandidate> rows;
    addNetworkRows(rows, InputKind::ndi, ndiFinder_.sources());
    addNetworkRows(rows, InputKind::omt, omtFinder_.sources());
    for (const CaptureDeviceInfo& device : captureDevices_)
        rows.push_back({InputKind::captureDevice, device.name, device.symbolicLink});
    if (audioDevices_) {
        for (SourceCandidate& row : audioDevices_->listSources())
            rows.push_back(std::move(row));
    }
    return rows;
}

std::shared_ptr<Input> VideoInputFactory::create(const SourceCandidate& candidate)
{
    switch (candidate.kind) {
    case InputKind::ndi:
        return std::make_shared<NdiInput>(candidate.id);
    case InputKind::omt:
        return std::make_shared<OmtInput>(candidate.id);
    case InputKind::captureDevice: {
        const int index = findDevice(captureDevices_, candidate.id, {});
        return index < 0 ? nullptr : captureInputFor(captureDevices_[static_cast<size_t>(index)]);
    }
    case InputKind::audioDevice:
        return audioDevices_ ? audioDevices_->create(candidate) : nullptr;
    case InputKind::mediaFile:
    case InputKind::stillImage:
    case InputKind::missing:
        break;
    }
    return nullptr;
}

std::shared_ptr<Input> VideoInputFactory::ndiInput(const std::string& sourceName)
{
    if (!ndiFinder_.contains(sourceName))
        return nullptr;
    return cached(ndiInputs_, sourceName, [&] { return std::make_shared<NdiInput>(sourceName); });
}

std::shared_ptr<Input> VideoInputFactory::omtInput(const std::string& address)
{
    if (!omtFinder_.contains(address))
        return nullptr;
    return cached(omtInputs_, address, [&] { return std::make_shared<OmtInput>(address); });
}

// Before the first list has arrived nothing is found: the show loader then puts a placeholder in,
// which the list's sourcesChanged re-matches. A list, empty or not, is an answer: a lookup asks
// for a scan only when none has been asked for, as re-matching on each answer would otherwise
// scan for good while a camera is missing. A device whose input is in the show is not taken by
// name for another saved device; the mixer starts the inputs it takes in and stops those it lets
// go, so an input of a show loaded before, or deleted, takes nothing.
std::vector<std::shared_ptr<Input>> VideoInputFactory::captureInputs(const std::vector<SavedCaptureDevice>& saved)
{
    if (!deviceScanAsked_)
        rescanDevices();
    const auto claimed = [this](const CaptureDeviceInfo& device) {
        return std::any_of(captureInputs_.begin(), captureInputs_.end(),
                           [&](const std::shared_ptr<CaptureInput>& input) {
                               return input->isStarted() &&
                                      equalsIgnoringAsciiCase(input->device().symbolicLink, device.symbolicLink);
                           });
    };
    std::vector<std::shared_ptr<Input>> inputs;
    lookupMissed_ = false;
    const std::vector<int> found = findSavedDevices(captureDevices_, saved, claimed);
    for (size_t i = 0; i < saved.size(); ++i) {
        const int index = found[i];
        inputs.push_back(index < 0 ? nullptr : captureInputFor(captureDevices_[static_cast<size_t>(index)]));
        // A record that names no device can never be found: nothing waits for it.
        if (index < 0 && (!saved[i].deviceUniqueID.empty() || !saved[i].name.empty()))
            lookupMissed_ = true;
    }
    return inputs;
}

std::shared_ptr<Input> VideoInputFactory::audioInput(const std::string& endpointId, const std::string& name)
{
    return audioDevices_ ? audioDevices_->createById(endpointId, name) : nullptr;
}

std::shared_ptr<Input> VideoInputFactory::openMediaFile(const std::filesystem::path& path)
{
    // The input logs its own failure.
    return MediaFileInput::open(path, nullptr);
}

std::shared_ptr<Input> VideoInputFactory::openStillImage(const std::filesystem::path& path)
{
    io::BgraImage image;
    std::string error;
    if (!io::decodeImageFile(path, image, &error)) {
        log("still", "Can't open {}: {}", pathToUtf8(path), error);
        return nullptr;
    }
    return StillImageInput::create(gpu_, pathToUtf8(path.stem()), std::move(image), path, std::nullopt);
}

std::shared_ptr<Input> VideoInputFactory::stillFromInput(Input& source, const std::string& name)
{
    io::BgraImage image;
    if (auto* still = dynamic_cast<StillImageInput*>(&source)) {
        image = *still->fullPicture();
    } else {
        IVideoSource* video = source.videoSource();
        const std::shared_ptr<const VideoFrame> frame = video ? video->latestFrame() : nullptr;
        if (!frame || !io::frameToBgra(gpu_, *frame, image, true))
            return nullptr;
    }
    return StillImageInput::create(gpu_, name, std::move(image), std::nullopt, std::nullopt);
}

std::shared_ptr<Input> VideoInputFactory::createColorCard(int rgb, const std::string& name)
{
    return makeColorCard(name.empty() ? "Color Card" : name, rgb);
}

bool VideoInputFactory::saveStillImage(Input& input, const std::filesystem::path& path)
{
    auto* still = dynamic_cast<StillImageInput*>(&input);
    return still && io::savePng(*still->fullPicture(), path);
}

std::shared_ptr<Input> VideoInputFactory::missingSource(SourceDescriptor descriptor)
{
    return std::make_shared<MissingSourceInput>(std::move(descriptor));
}

void VideoInputFactory::rescanDevices()
{
    // A scan whose thread could not start is no answer to wait for: the next lookup asks again.
    deviceScanAsked_ = deviceScanner_.request();
}

// A placeholder's camera a lookup missed, or a camera in the show that the last list did not have
// or that stopped delivering (unplugged) since.
bool VideoInputFactory::showWaitsForCamera() const
{
    return lookupMissed_ ||
           std::any_of(captureInputs_.begin(), captureInputs_.end(), [](const std::shared_ptr<CaptureInput>& input) {
               return input->isStarted() && (!input->isListed() || input->stoppedDelivering());
           });
}

void VideoInputFactory::takeDeviceList(std::vector<CaptureDeviceInfo> devices)
{
    captureDevices_ = std::move(devices);
    lookupMissed_ = false;
    std::vector<CaptureDeviceInfo> records;
    for (const std::shared_ptr<CaptureInput>& input : captureInputs_)
        records.push_back(input->device());
    const std::vector<int> found = followDevices(records, captureDevices_);
    for (size_t i = 0; i < captureInputs_.size(); ++i) {
        if (found[i] >= 0)
            captureInputs_[i]->deviceAppeared(captureDevices_[static_cast<size_t>(found[i])]);
        else
            captureInputs_[i]->markUnavailable();
    }
    sourcesChanged.emit();
}

// The listed input with the device's id: an input that lost its device to another may still
// carry that id.
std::shared_ptr<Input> VideoInputFactory::captureInputFor(const CaptureDeviceInfo& device)
{
    for (const std::shared_ptr<CaptureInput>& input : captureInputs_)
        if (input->isListed() && equalsIgnoringAsciiCase(input->device().symbolicLink, device.symbolicLink))
            return input;
    return captureInputs_.emplace_back(std::make_shared<CaptureInput>(device));
}

void VideoInputFactory::stopAll()
{
    deviceWatcher_.stop();
    UiThread::cancel(restTimer_);
    restTimer_ = 0;
    ndiFinder_.stop();
    omtFinder_.stop();
    for (auto& [name, input] : ndiInputs_)
        input->stop();
    for (auto& [address, input] : omtInputs_)
        input->stop();
    for (const std::shared_ptr<CaptureInput>& input : captureInputs_)
        input->stop();
    discoveryStarted_ = false;
}

void VideoInputFactory::setPreferredCaptureRate(int rate)
{
    korvo::setPreferredCaptureRate(rate);
}

} // namespace korvo
