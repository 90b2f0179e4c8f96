// The device thread: lists the playback endpoints, resolves the operator's main and cue choices
// against them, opens and re-opens the outputs, and hands them to the render thread. Opening,
// listing and logging happen only here, so a slow or hanging device never stalls the mixing.

#include "app/log.h"
#include "app/ui_thread.h"
#include "audio/audio_engine_impl.h"

#include <poll.h>
#include <pthread.h>

#include <algorithm>

namespace korvo {

namespace {

// The device thread's poll time-out while an output that failed to open is waiting to be tried
// again.
constexpr int kRetryMs = 1000;
// Stored as an empty string for main but kept as it is for the cue, where empty means no output at
// all.
const std::string kDefaultId = "@default";

bool isListed(const std::vector<AudioDeviceInfo>& devices, const std::string& id)
{
    return std::any_of(devices.begin(), devices.end(), [&](const AudioDeviceInfo& d) { return d.id == id; });
}

} // namespace

// Records the choice and wakes the device thread, which does the opening. The lock ends before the
// wake, so the woken thread does not run straight into it.
void AudioEngine::setMainDevice(const std::string& id)
{
    {
        std::lock_guard lock(impl_->deviceMutex);
        impl_->configuredMain = id == kDefaultId ? std::string() : id;
    }
    impl_->deviceWake.set();
}

void AudioEngine::setCueDevice(const std::string& id)
{
    {
        std::lock_guard lock(impl_->deviceMutex);
        impl_->configuredCue = id;
    }
    impl_->deviceWake.set();
}

// Gives the choice as configured, empty for the default, not the endpoint it resolves to.
std::string AudioEngine::mainDevice() const
{
    std::lock_guard lock(impl_->deviceMutex);
    return impl_->configuredMain;
}

std::string AudioEngine::cueDevice() const
{
    std::lock_guard lock(impl_->deviceMutex);
    return impl_->configuredCue;
}

bool AudioEngine::cueSharesMainDevice() const
{
    std::lock_guard lock(impl_->deviceMutex);
    return impl_->cueSharesMain;
}

std::vector<AudioDeviceInfo> AudioEngine::outputDevices() const
{
    std::lock_guard lock(impl_->deviceMutex);
    return impl_->deviceList;
}

// With the device thread running, this only flags a new listing and returns before it is done.
// Without it, the caller's own thread lists the endpoints and waits for the answer.
void AudioEngine::refreshDevices()
{
    if (!impl_->devicesEnabled)
        return;
    bool threadRuns = false;
    {
        std::lock_guard lock(impl_->engineMutex);
        threadRuns = impl_->deviceWorker.joinable();
    }
    if (threadRuns) {
        impl_->devicesChanged.store(true);
        impl_->deviceWake.set();
        return;
    }
    // Listed before the lock is taken, so a slow sound server does not block readers of the device
    // list.
    std::vector<AudioDeviceInfo> devices = listAudioEndpoints(AudioDirection::playback);
    std::lock_guard lock(impl_->deviceMutex);
    impl_->deviceList = std::move(devices);
}

// The posted call runs later on the UI thread, when the engine may be gone. The weak token tells,
// so the raw engine pointer is used only while the token is alive.
void AudioEngine::Impl::postDevicesChanged()
{
    std::weak_ptr<bool> token = alive;
    AudioEngine* engine = &owner;
    UiThread::post([token, engine] {
        if (token.lock())
            engine->changed.emit();
    });
}

void AudioEngine::Impl::enumerateDevices(AudioEndpoints& endpoints)
{
    std::vector<AudioDeviceInfo> devices = endpoints.list(AudioDirection::playback);
    std::lock_guard lock(deviceMutex);
    deviceList = std::move(devices);
}

void AudioEngine::Impl::deviceThread()
{
    pthread_setname_np(pthread_self(), "Audio devices");
    std::unique_ptr<AudioEndpoints> endpoints = AudioEndpoints::connect([this] {
        devicesChanged.store(true);
        deviceWake.set();
    });

    enumerateDevices(*endpoints);
    postDevicesChanged();
    bool retry = reconcileOutputs();
    for (;;) {
        std::array<pollfd, 2> waits{{{deviceStop.fd(), POLLIN, 0}, {deviceWake.fd(), POLLIN, 0}}};
        poll(waits.data(), waits.size(), retry ? kRetryMs : -1);
        if (waits[0].revents & POLLIN)
            break;
        // Cleared before the flags below are read. Those who set a flag wake the thread
        // afterwards, so a flag raised after the reading leaves the wake set and the next poll
        // returns at once.
        if (waits[1].revents & POLLIN)
            deviceWake.clear();
        // An output that failed usually lost its endpoint: list again before resolving, so that
        // playback moves on at once instead of first retrying a sink that is gone.
        const bool outputDropped = outputWasDropped.exchange(false);
        // Both flags are consumed in every pass. An exchange placed to the right of the || would
        // be skipped when the list had changed, leaving the drop for a needless extra pass.
        if (devicesChanged.exchange(false) || outputDropped) {
            enumerateDevices(*endpoints);
            retry = reconcileOutputs();
            postDevicesChanged();
        } else {
            retry = reconcileOutputs();
        }
    }

    // Takes both outputs back from the render thread, which must still be running to acknowledge
    // it.
    handOverOutputs(nullptr, nullptr);
    endpoints.reset();
}

// Compares what should play with what is owned and opens only what differs. Returns true when an
// open failed; that output stays unowned, so the next pass finds it missing and tries again.
bool AudioEngine::Impl::reconcileOutputs()
{
    std::string mainId;
    std::string cueId;
    std::vector<AudioDeviceInfo> devices;
    {
        std::lock_guard lock(deviceMutex);
        mainId = configuredMain;
        cueId = configuredCue;
        devices = deviceList;
    }
    std::string defaultId;
    for (const AudioDeviceInfo& device : devices) {
        if (device.isDefault)
            defaultId = device.id;
    }

    // An endpoint that is not (or no longer) listed falls back to the default for main, and to
    // no output for the cue.
    const std::string resolvedMain = !mainId.empty() && mainId != kDefaultId && isListed(devices, mainId) ? mainId : defaultId;
    std::string resolvedCue;
    if (cueId == kDefaultId)
        resolvedCue = defaultId;
    else if (!cueId.empty() && isListed(devices, cueId))
        resolvedCue = cueId;
    // One device gets one output: with main on the default "A" and the cue set to "A", the cue
    // resolves to empty and a separate cue output is closed.
    const bool sharesMain = !resolvedCue.empty() && resolvedCue == resolvedMain;
    if (sharesMain)
        resolvedCue.clear();

    // An output's own mark says whether the render thread gave it up; one dropped after it was
    // replaced changes nothing.
    const auto needsOpening = [](const std::unique_ptr<Output>& owned, const std::string& resolved) {
        // With nothing owned, only a non-empty target needs work. An owned output whose target
        // became empty also counts as changed, which is how it gets closed.
        return owned ? owned->dropped.load() || owned->endpointId != resolved : !resolved.empty();
    };
    const bool mainChanged = needsOpening(ownedMain, resolvedMain);
    const bool cueChanged = needsOpening(ownedCue, resolvedCue);

    bool retry = false;
    if (mainChanged || cueChanged) {
        std::unique_ptr<Output> main;
        if (!mainChanged) {
            // Handed over again as the same pointer, so the render thread sees no change and plays
            // on.
            main = std::move(ownedMain);
        } else if (!resolvedMain.empty()) {
            std::string error;
            // The old output stays owned and adopted while this opens, so it can go on playing
            // until the handover.
            main = Output::open(resolvedMain, error);
            if (main) {
                log("audio", "main output: {} ({} Hz, {} ch, {:.1f} ms)", main->name, main->format.sampleRate,
                    main->format.channels, main->latency * 1000.0);
            } else {
                // A retry that fails with the same text as the last failure is not logged again.
                if (error != lastMainError)
                    log("audio", "main output open failed: {}", error);
                lastMainError = error;
                retry = true;
            }
        }
        std::unique_ptr<Output> cue;
        if (!cueChanged) {
            cue = std::move(ownedCue);
        } else if (!resolvedCue.empty()) {
            std::string error;
            cue = Output::open(resolvedCue, error);
            if (cue) {
                log("audio", "cue output: {} ({} Hz)", cue->name, cue->format.sampleRate);
            } else {
                if (error != lastCueError)
                    log("audio", "cue output open failed: {}", error);
                lastCueError = error;
                retry = true;
            }
        }
        handOverOutputs(std::move(main), std::move(cue));
    }

    {
        std::lock_guard lock(deviceMutex);
        cueSharesMain = sharesMain;
    }
    outputLatency.store(ownedMain ? ownedMain->latency : 0.0);
    if (mainChanged || cueChanged)
        postDevicesChanged();
    return retry;
}

// Swaps the outputs and returns only when the render thread has let go of the old ones, which are
// destroyed here, on the device thread.
void AudioEngine::Impl::handOverOutputs(std::unique_ptr<Output> main, std::unique_ptr<Output> cue)
{
    std::unique_ptr<Output> oldMain = std::move(ownedMain);
    std::unique_ptr<Output> oldCue = std::move(ownedCue);
    pendingMain.store(main.get(), std::memory_order_release);
    pendingCue.store(cue.get(), std::memory_order_release);
    // Raised after both pointers are stored. The render thread reads the number first and the
    // pointers second, so acknowledging 5 proves that it saw the pointers of handover 5 or later.
    const uint64_t generation = outputGeneration.fetch_add(1) + 1;
    renderWake.set();
    for (uint64_t seen = acknowledgedOutputGeneration.load(std::memory_order_acquire); seen < generation;
         seen = acknowledgedOutputGeneration.load(std::memory_order_acquire))
        acknowledgedOutputGeneration.wait(seen, std::memory_order_acquire);
    ownedMain = std::move(main);
    ownedCue = std::move(cue);
    // An output handed over again unchanged was moved out and back, so it is not among these.
    oldMain.reset();
    oldCue.reset();
}

} // namespace korvo
