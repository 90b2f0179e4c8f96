#include "audio/engine_devices.h"

#include "core/log.h"
#include "core/monotonic_clock.h"
#include "core/ui_thread.h"
#include "audio/audio_output.h"
#include "audio/thread_guard.h"
#include "platform/stop_event.h"
#include "platform/thread_name.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <optional>

namespace korvo {

namespace {

constexpr int kRetryMs = 1000;
// A wait this long is one the sound server does not answer: it answers a list or an open within
// milliseconds. Shorter than the hiccup bound, so that an outage of a frozen server says so.
constexpr int64_t kServerSilentTicks = MonotonicClock::ticksPerSecond();
const std::string kDefaultId = "@default";
const std::string kNoDevice = "no output device";
const std::string kNoAnswer = "sound server not answering";
// While an outage lasts and nothing else has been found out yet.
const std::string kNotTaking = "device not taking sound";

bool isListed(const std::vector<AudioDeviceInfo>& devices, const std::string& id)
{
    return std::any_of(devices.begin(), devices.end(), [&](const AudioDeviceInfo& d) { return d.id == id; });
}

std::string listedName(const std::vector<AudioDeviceInfo>& devices, const std::string& id)
{
    const auto found =
        std::find_if(devices.begin(), devices.end(), [&](const AudioDeviceInfo& d) { return d.id == id; });
    return found == devices.end() ? std::string() : found->name;
}

double seconds(int64_t ticks)
{
    return MonotonicClock::ticksToSeconds(ticks);
}

// " on <device>" for a log line; nothing where there is no device.
std::string onDevice(const std::string& device)
{
    return device.empty() ? std::string() : " on " + logSafe(device);
}

} // namespace

EngineDevices::EngineDevices(AudioEngine& owner, EngineLinks& links) : owner_(owner), links_(links) {}

EngineDevices::~EngineDevices() = default;

void EngineDevices::setMainDevice(const std::string& id)
{
    {
        std::lock_guard lock(deviceMutex_);
        configuredMain_ = id == kDefaultId ? std::string() : id;
    }
    links_.deviceWake.set();
}

void EngineDevices::setCueDevice(const std::string& id)
{
    {
        std::lock_guard lock(deviceMutex_);
        configuredCue_ = id;
    }
    links_.deviceWake.set();
}

std::string EngineDevices::mainDevice() const
{
    std::lock_guard lock(deviceMutex_);
    return configuredMain_;
}

std::string EngineDevices::cueDevice() const
{
    std::lock_guard lock(deviceMutex_);
    return configuredCue_;
}

bool EngineDevices::cueSharesMainDevice() const
{
    std::lock_guard lock(deviceMutex_);
    return cueSharesMain_;
}

std::vector<AudioDeviceInfo> EngineDevices::outputDevices() const
{
    std::lock_guard lock(deviceMutex_);
    return deviceList_;
}

std::vector<AudioDeviceInfo> EngineDevices::inputDevices() const
{
    std::lock_guard lock(deviceMutex_);
    return captureList_;
}

AudioEngine::MainOutputStatus EngineDevices::mainOutputStatus(const MainSound& sound, int64_t now) const
{
    AudioEngine::MainOutputStatus status;
    status.outages = sound.outages;
    status.hiccups = sound.hiccups;
    status.outageEndedAt = sound.outageEndedAt;
    std::lock_guard lock(deviceMutex_);
    status.device = mainDeviceName_;
    if (sound.outage) {
        const int64_t waitingSince = serverWaitSince_.load();
        status.failure = mainReason(waitingSince != 0 ? std::optional(now - waitingSince) : std::nullopt);
    }
    return status;
}

std::string EngineDevices::mainReason(std::optional<int64_t> waitedTicks) const
{
    // A wait that has not told anything yet, or that lasts, is the server holding the sound up.
    if (waitedTicks && (mainReason_.empty() || *waitedTicks > kServerSilentTicks))
        return kNoAnswer;
    return mainReason_.empty() ? kNotTaking : mainReason_;
}

template <typename Ask>
auto EngineDevices::askServer(Ask&& ask)
{
    const int64_t since = MonotonicClock::ticks();
    serverWaitSince_.store(since);
    auto answer = ask();
    serverWaitSince_.store(0);
    followMainSound(since);
    return answer;
}

bool EngineDevices::setMainReason(std::string reason)
{
    std::lock_guard lock(deviceMutex_);
    if (reason == mainReason_)
        return false;
    mainReason_ = std::move(reason);
    return true;
}

bool EngineDevices::setMainDeviceName(std::string name)
{
    std::lock_guard lock(deviceMutex_);
    if (name == mainDeviceName_)
        return false;
    mainDeviceName_ = std::move(name);
    return true;
}

void EngineDevices::listNow()
{
    std::vector<AudioDeviceInfo> devices = listAudioEndpoints(AudioDirection::playback);
    std::vector<AudioDeviceInfo> sources = listAudioEndpoints(AudioDirection::capture);
    std::lock_guard lock(deviceMutex_);
    deviceList_ = std::move(devices);
    captureList_ = std::move(sources);
}

void EngineDevices::releaseOutputs()
{
    ownedMain_.reset();
    ownedCue_.reset();
    links_.outputLatency.store(0.0);
}

void EngineDevices::postDevicesChanged()
{
    std::weak_ptr<bool> token = alive_;
    AudioEngine* engine = &owner_;
    UiThread::post([token, engine] {
        if (token.lock())
            engine->changed.emit();
    });
}

bool EngineDevices::enumerateDevices(AudioEndpoints& endpoints, const std::stop_token& stop)
{
    std::optional<std::vector<AudioDeviceInfo>> devices =
        askServer([&] { return endpoints.list(AudioDirection::playback); });
    if (!devices)
        return false;
    // The capture devices too, so that the sources the operator can add are answered at once.
    std::optional<std::vector<AudioDeviceInfo>> sources =
        askServer([&] { return endpoints.list(AudioDirection::capture); });
    if (!sources || stop.stop_requested())
        return false; // cut short: no answer
    serverFailure_ = endpoints.failure();
    std::lock_guard lock(deviceMutex_);
    deviceList_ = std::move(*devices);
    captureList_ = std::move(*sources);
    return true;
}

void EngineDevices::run(std::stop_token stop)
{
    setCurrentThreadName("Audio devices");
    runGuarded("device thread", [&] { followDevices(stop); });
    handOverOutputs(nullptr, nullptr);
}

void EngineDevices::followDevices(const std::stop_token& stop)
{
    const StopEvent stopEvent(stop);
    links_.devicesChanged.store(false); // listed below in any case
    std::unique_ptr<AudioEndpoints> endpoints = askServer([&] {
        return AudioEndpoints::connect(
            [this] {
                links_.devicesChanged.store(true);
                links_.deviceWake.set();
            },
            stop);
    });

    bool retry = followOnce(*endpoints, true, stop);
    while (!stop.stop_requested()) {
        std::array<pollfd, 2> waits{{{stopEvent.fd(), POLLIN, 0}, {links_.deviceWake.fd(), POLLIN, 0}}};
        poll(waits.data(), waits.size(), retry ? kRetryMs : -1);
        if (stop.stop_requested())
            break;
        if (waits[1].revents & POLLIN)
            links_.deviceWake.clear();
        // An output that failed usually lost its endpoint: list again before resolving, so that
        // playback moves on at once instead of first retrying a sink that is gone.
        const bool outputDropped = links_.outputWasDropped.exchange(false);
        const bool listAgain = links_.devicesChanged.exchange(false) || outputDropped || listUnanswered_;
        retry = followOnce(*endpoints, listAgain, stop);
    }
}

bool EngineDevices::followOnce(AudioEndpoints& endpoints, bool listAgain, const std::stop_token& stop)
{
    // Before anything that may wait for the server: an outage is told while it lasts.
    followMainSound();
    if (listAgain) {
        const bool answered = enumerateDevices(endpoints, stop);
        if (stop.stop_requested())
            return false;
        if (!answered && !listUnanswered_)
            log("audio", "the sound server did not answer for its devices; asking again");
        listUnanswered_ = !answered;
    }
    // A server that pauses has said nothing of its devices: the outputs stay as they are until it
    // answers, rather than being resolved against a list it never gave. Program silent meanwhile
    // is its doing.
    if (listUnanswered_) {
        if (links_.mainSound.read().silent && setMainReason(kNoAnswer))
            postDevicesChanged();
        return true;
    }
    const bool retry = reconcileOutputs(stop);
    if (listAgain)
        postDevicesChanged();
    return retry;
}

std::unique_ptr<AudioEngine::Output> EngineDevices::openOutput(const char* which, const std::string& endpointId,
                                                               std::string& lastError, bool& retry,
                                                               const std::stop_token& stop)
{
    std::string error;
    std::unique_ptr<Output> output = askServer([&] { return Output::open(endpointId, error, stop); });
    if (!output && !stop.stop_requested()) {
        if (error != lastError)
            log("audio", "{} output open failed: {}", which, error);
        lastError = error;
        retry = true;
    }
    return output;
}

bool EngineDevices::reconcileOutputs(const std::stop_token& stop)
{
    std::string mainId;
    std::string cueId;
    std::vector<AudioDeviceInfo> devices;
    {
        std::lock_guard lock(deviceMutex_);
        mainId = configuredMain_;
        cueId = configuredCue_;
        devices = deviceList_;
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
    const bool sharesMain = !resolvedCue.empty() && resolvedCue == resolvedMain;
    if (sharesMain)
        resolvedCue.clear();

    // An output's own mark says whether the render thread gave it up; one dropped after it was
    // replaced changes nothing. Read once, so that a loss is logged exactly when it is acted on
    // (the main one's once it is seen, which may be before the server answered the list).
    if (ownedMain_)
        noteMainLoss(*ownedMain_);
    const bool mainLost = ownedMain_ && mainLossSeen_;
    const bool cueLost = ownedCue_ && ownedCue_->dropped.load();
    const auto needsOpening = [](const std::unique_ptr<Output>& owned, bool lost, const std::string& resolved) {
        return owned ? lost || owned->endpointId != resolved : !resolved.empty();
    };
    const bool mainChanged = needsOpening(ownedMain_, mainLost, resolvedMain);
    const bool cueChanged = needsOpening(ownedCue_, cueLost, resolvedCue);
    // Says why the sound broke off, and why the same output may be opened again.
    if (cueLost)
        log("audio", "cue output lost: {}", ownedCue_->name);

    // Without a server, or without a device on it, there is nothing to open, yet the operator must
    // hear why it is quiet.
    std::string mainFailure;
    if (resolvedMain.empty())
        mainFailure = serverFailure_.empty() ? kNoDevice : serverFailure_;
    if (!mainFailure.empty() && mainFailure != lastMainError_) {
        log("audio", "main output open failed: {}", mainFailure);
        lastMainError_ = mainFailure;
    }

    bool retry = false;
    bool statusChanged = false;
    if (mainChanged || cueChanged) {
        std::unique_ptr<Output> main;
        if (!mainChanged) {
            main = std::move(ownedMain_);
        } else if (!resolvedMain.empty()) {
            main = openOutput("main", resolvedMain, lastMainError_, retry, stop);
            if (main)
                log("audio", "main output: {} ({} Hz, {} ch, {:.1f} ms)", main->name, main->format.sampleRate,
                    main->format.channels, main->latency * 1000.0);
            else if (!stop.stop_requested())
                mainFailure = lastMainError_;
            statusChanged = setMainDeviceName(main ? main->name : listedName(devices, resolvedMain));
        } else if (serverFailure_.empty()) {
            statusChanged = setMainDeviceName(""); // a server without a device; one out of reach keeps it
        }
        std::unique_ptr<Output> cue;
        if (!cueChanged) {
            cue = std::move(ownedCue_);
        } else if (!resolvedCue.empty()) {
            cue = openOutput("cue", resolvedCue, lastCueError_, retry, stop);
            if (cue)
                log("audio", "cue output: {} ({} Hz)", cue->name, cue->format.sampleRate);
        }
        handOverOutputs(std::move(main), std::move(cue));
    }

    // An output that opens ends no outage: only sound reaching it does.
    if (!mainFailure.empty())
        statusChanged = setMainReason(std::move(mainFailure)) || statusChanged;
    {
        std::lock_guard lock(deviceMutex_);
        cueSharesMain_ = sharesMain;
    }
    links_.outputLatency.store(ownedMain_ ? ownedMain_->latency : 0.0);
    if (mainChanged || cueChanged || statusChanged)
        postDevicesChanged();
    return retry;
}

void EngineDevices::noteMainLoss(const Output& output)
{
    if (mainLossSeen_ || !output.dropped.load())
        return;
    mainLossSeen_ = true;
    std::string reason = output.stream->failureText();
    log("audio", "main output lost: {} ({})", output.name, reason);
    setMainReason(std::move(reason));
}

void EngineDevices::followMainSound(int64_t waitedSince)
{
    if (ownedMain_)
        noteMainLoss(*ownedMain_);
    // Read after the loss: the render thread tells the silence before it marks the output.
    const MainSound sound = links_.mainSound.read();
    std::string device;
    std::string reason;
    {
        std::lock_guard lock(deviceMutex_);
        device = mainDeviceName_;
        // An outage begun during the wait that just ended is told as it stood then.
        const bool begunWaiting = waitedSince != 0 && sound.outageBegunAt >= waitedSince;
        reason = mainReason(begunWaiting ? std::optional(sound.outageBegunAt - waitedSince) : std::nullopt);
    }
    if (sound.hiccups > logged_.hiccups)
        log("audio", "main output hiccup: heard again{} {:.1f} s after it was lost ({} so far)", onDevice(device),
            seconds(sound.lastSilenceTicks), sound.hiccups);
    if (sound.outages > logged_.outages)
        log("audio", "main output silent{}: {}", onDevice(device), reason);
    if (sound.outagesEnded > logged_.outagesEnded)
        log("audio", "main output heard again{} after {:.1f} s of silence", onDevice(device),
            seconds(sound.lastSilenceTicks));
    const bool forgotten = !sound.silent && setMainReason({});
    const bool changed = forgotten || sound.hiccups != logged_.hiccups || sound.outages != logged_.outages ||
                         sound.outagesEnded != logged_.outagesEnded;
    logged_ = sound;
    if (changed)
        postDevicesChanged();
}

void EngineDevices::handOverOutputs(std::unique_ptr<Output> main, std::unique_ptr<Output> cue) noexcept
{
    std::unique_ptr<Output> oldMain = std::move(ownedMain_);
    std::unique_ptr<Output> oldCue = std::move(ownedCue_);
    links_.pendingMain.store(main.get(), std::memory_order_release);
    links_.pendingCue.store(cue.get(), std::memory_order_release);
    const uint64_t generation = links_.outputGeneration.fetch_add(1) + 1;
    links_.renderWake.set();
    EngineLinks::waitAcknowledged(links_.acknowledgedOutputGeneration, generation);
    // The render thread let go: a loss not seen yet is told before the output goes.
    if (oldMain) {
        runGuarded("device thread", [&] { noteMainLoss(*oldMain); });
        mainLossSeen_ = false;
    }
    ownedMain_ = std::move(main);
    ownedCue_ = std::move(cue);
    // An output handed over again unchanged was moved out and back, so it is not among these.
    oldMain.reset();
    oldCue.reset();
}

} // namespace korvo
