#include "inputs/capture/capture_input.h"

#include "core/log.h"
#include "inputs/capture/capture_session.h"
#include "inputs/source_thread.h"
#include "platform/stop_event.h"
#include "platform/thread_name.h"

#include <utility>

namespace korvo {

namespace {

// How often a device another program holds is tried again.
constexpr int kBusyRetryMilliseconds = 1000;

std::unique_ptr<AudioChannel> makeCaptureChannel(const std::string& deviceName)
{
    // Follows Program, and is heard in the main mix.
    return std::make_unique<AudioChannel>("Capture " + deviceName, true, false);
}

} // namespace

CaptureInput::CaptureInput(CaptureDeviceInfo device)
    : Input(device.name)
    , device_(std::move(device))
{
    if (!device_.audioEndpointId.empty()) {
        audio_ = makeCaptureChannel(device_.name);
        soundChannel_.store(audio_.get());
    }
}

CaptureInput::~CaptureInput()
{
    stop();
}

bool CaptureInput::isAvailable()
{
    return present_.load() && !lost_.load();
}

void CaptureInput::start()
{
    wantRunning_ = true;
    joinIfEnded();
    if (!thread_.joinable() && present_.load())
        launch();
}

void CaptureInput::stop()
{
    wantRunning_ = false;
    endCapture();
    newest_.clear();
    if (audio_)
        audio_->flush();
}

SourceDescriptor CaptureInput::descriptor() const
{
    SourceDescriptor descriptor;
    descriptor.kind = InputKind::captureDevice;
    descriptor.name = name;
    descriptor.deviceUniqueID = device().symbolicLink;
    return descriptor;
}

void CaptureInput::deviceAppeared(const CaptureDeviceInfo& device)
{
    const bool wasPresent = present_.exchange(true);
    bool movedNode = false;
    {
        std::lock_guard guard(deviceLock_);
        movedNode = device_.devicePath != device.devicePath;
        device_.name = device.name;
        device_.symbolicLink = device.symbolicLink;
        device_.serialLink = device.serialLink;
        device_.portLink = device.portLink;
        device_.audioEndpointId = device.audioEndpointId;
        device_.audioEndpointName = device.audioEndpointName;
        device_.devicePath = device.devicePath;
    }
    // A camera's sound source is often listed a moment after its video node: the pair completes
    // now, and a running capture takes the new channel at its next picture.
    const bool soundAppeared = !audio_ && !device.audioEndpointId.empty();
    if (soundAppeared) {
        audio_ = makeCaptureChannel(device.name);
        Input::applyStoredSound(std::exchange(waitingSound_, {}));
        soundChannel_.store(audio_.get());
    }
    // Replugged before its capture noticed: the capture holds a node the device no longer has,
    // at another path, or at the same one once a scan has missed the device.
    if (movedNode || !wasPresent)
        endCapture();
    joinIfEnded();
    if (wantRunning_ && !thread_.joinable()) {
        log("capture", "'{}' is back, restarting", logSafe(device.name));
        launch();
    }
    if (!wasPresent || soundAppeared)
        changed.emit();
}

void CaptureInput::applyStoredSound(const StoredSound& stored)
{
    if (audio_) {
        Input::applyStoredSound(stored);
        return;
    }
    if (stored.delayMs)
        waitingSound_.delayMs = stored.delayMs;
    if (stored.excludedFromMain)
        waitingSound_.excludedFromMain = stored.excludedFromMain;
}

StoredSound CaptureInput::storedSound()
{
    return audio_ ? Input::storedSound() : waitingSound_;
}

void CaptureInput::forgetShowSettings()
{
    Input::forgetShowSettings();
    waitingSound_ = {};
}

std::string CaptureInput::whyUnavailable() const
{
    if (!present_.load())
        return "The camera is not connected";
    std::lock_guard guard(lostLock_);
    return lost_.load() ? lostReason_ : std::string();
}

void CaptureInput::markUnavailable()
{
    if (present_.exchange(false))
        changed.emit();
}

CaptureDeviceInfo CaptureInput::device() const
{
    std::lock_guard guard(deviceLock_);
    return device_;
}

void CaptureInput::launch()
{
    captureEnded_ = false;
    lost_ = false;
    stoppedDelivering_ = false;
    thread_ = std::jthread([this, self = weak_from_this()](std::stop_token stop) {
        run(stop, self);
        captureEnded_ = true;
    });
}

void CaptureInput::endCapture()
{
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

void CaptureInput::joinIfEnded()
{
    if (thread_.joinable() && captureEnded_.load())
        thread_.join();
}

void CaptureInput::run(const std::stop_token& stop, const std::weak_ptr<Input>& self)
{
    // Linux keeps 15 bytes of a thread name: a short prefix leaves room for the device's.
    setCurrentThreadName("cap:" + this->device().name);
    const StopEvent stopEvent(stop);

    // The sound starts with the pictures, or at the first picture after its channel was made.
    bool soundStarted = false;
    const auto startSound = [&] {
        if (soundStarted)
            return;
        if (AudioChannel* audio = soundChannel_.load()) {
            soundStarted = true;
            audioReader_.start(this->device().audioEndpointId, audio);
        }
    };
    const auto lose = [&](std::string reason) {
        {
            std::lock_guard guard(lostLock_);
            lostReason_ = std::move(reason);
        }
        lost_ = true;
        io::postChanged(self);
    };
    CaptureSessionHooks hooks;
    hooks.onRunning = [&] {
        lost_ = false;
        io::postChanged(self);
        startSound();
    };
    hooks.onFrame = [&](std::shared_ptr<VideoFrame> frame) {
        newest_.publish(std::move(frame), self);
        startSound();
    };
    std::string shown; // the failure the tile shows: one that repeats is not logged again
    while (true) {
        const CaptureDeviceInfo device = this->device();
        CaptureFailure failure;
        const CaptureEnd end = runCaptureSession(device, stopEvent, *pool_, hooks, failure);
        audioReader_.stop();
        if (end == CaptureEnd::lost) {
            log("capture", "'{}' stopped delivering (unplugged?)", logSafe(device.name));
            stoppedDelivering_ = true;
            lose("The camera stopped delivering (unplugged?)");
        }
        if (end != CaptureEnd::openFailed && end != CaptureEnd::startFailed)
            return;
        // A camera that can't be opened or started (busy, no permission, no usable format) is no
        // working input. It is tried again when the device comes back, and while another program
        // holds it, every so often: nothing tells when that program lets go.
        const bool opened = end == CaptureEnd::startFailed;
        const std::string why =
            (opened ? "The camera can't be started: " : "The camera can't be opened: ") + failure.reason;
        if (why != shown) {
            log("capture", "'{}': {} failed ({})", logSafe(device.name), opened ? "start reader" : "open device",
                failure.reason);
            lose(why);
            shown = why;
        }
        if (!failure.busy || stopEvent.waitFor(kBusyRetryMilliseconds))
            return;
    }
}

} // namespace korvo
