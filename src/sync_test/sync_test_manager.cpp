#include "sync_test/sync_test_manager.h"

#include "core/log.h"
#include "core/monotonic_clock.h"
#include "core/ui_thread.h"
#include "audio/audio_channel.h"
#include "audio/audio_engine.h"
#include "inputs/input.h"
#include "platform/stop_event.h"
#include "platform/thread_name.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace korvo {
namespace {

constexpr int64_t noFlash = -(int64_t{1} << 62);
constexpr double passSeconds = 0.010;
constexpr double cycleTimeout = 0.6;
constexpr double videoRise = 0.2;
constexpr double audioFloor = 0.02;
constexpr int missesAllowed = 4;
constexpr int cyclesAllowed = 20;
constexpr int rampFrames = 240; // 5 ms at each end of the beep

std::vector<float> makeBeep()
{
    std::vector<float> samples(SyncTestManager::kBeepFrames);
    const int frames = SyncTestManager::kBeepFrames;
    for (int i = 0; i < frames; ++i) {
        double value = std::sin(i * 2.0 * std::numbers::pi * 1000.0 / 48000.0) * static_cast<double>(0.9f);
        if (i < rampFrames)
            value *= static_cast<double>(i) / rampFrames;
        else if (i > frames - rampFrames)
            value *= static_cast<double>(frames - i) / rampFrames;
        samples[static_cast<size_t>(i)] = static_cast<float>(value);
    }
    return samples;
}

bool isCameraKind(InputKind kind)
{
    return kind == InputKind::ndi || kind == InputKind::omt || kind == InputKind::captureDevice;
}

template <typename Wanted>
std::vector<std::shared_ptr<Input>> inputsWhere(const std::vector<std::shared_ptr<Input>>& inputs, Wanted wanted)
{
    std::vector<std::shared_ptr<Input>> chosen;
    for (const auto& input : inputs) {
        if (input && wanted(*input))
            chosen.push_back(input);
    }
    return chosen;
}

} // namespace

SyncTestManager::SyncTestManager(AudioEngine* engine)
    : engine_(engine)
    , beepChannel_(std::make_unique<AudioChannel>("Sync test beep", false, false))
    , beepSamples_(makeBeep())
    , flashTime_(noFlash)
{
    beepChannel_->setGain(1.0f);
    beepChannel_->setImmediate(true);
}

SyncTestManager::~SyncTestManager()
{
    *alive_ = false;
    destroying_ = true;
    setPatternLive(false);
}

Uuid SyncTestManager::beepSourceId()
{
    static const Uuid id = *Uuid::parse("5E4C7A10-0000-4000-8000-53594E435445");
    return id;
}

void SyncTestManager::setPatternLive(bool live)
{
    if (live == isPatternLive())
        return;
    if (live) {
        {
            std::lock_guard lock(mutex_);
            patternLive_ = true;
            clearCycles();
            measurement_.status = "Sync test pattern is live — frame the camera on the external screen, then Measure";
        }
        if (engine_)
            engine_->addSource(beepSourceId(), beepChannel_.get());
        worker_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
        log("audio", "sync test on");
    } else {
        {
            std::lock_guard lock(mutex_);
            patternLive_ = false;
            if (measurement_.measuring) {
                measurement_.measuring = false;
                measurement_.status = "Cancelled";
            }
        }
        if (worker_.joinable()) {
            worker_.request_stop();
            worker_.join();
        }
        flashArmed_ = false;
        flashTime_ = noFlash;
        if (engine_)
            engine_->removeSource(beepSourceId());
        beepChannel_->flush();
        {
            std::lock_guard lock(mutex_);
            clearCycles();
        }
        log("audio", "sync test off");
    }
    if (!destroying_)
        notifyChanged();
}

bool SyncTestManager::isPatternLive() const
{
    std::lock_guard lock(mutex_);
    return patternLive_;
}

void SyncTestManager::measure()
{
    {
        std::lock_guard lock(mutex_);
        Measurement& m = measurement_;
        if (!patternLive_) {
            m.status = "Turn on the sync test pattern first";
        } else if (!camera_) {
            m.status = "Pick which camera is filming the screen first";
        } else if (microphone_) {
            // The baselines stay: they are the room's light and sound, learnt while the pattern ran.
            m.offsets.clear();
            m.misses = 0;
            m.cycles = 0;
            m.result.reset();
            const AudioChannel* channel = microphone_->audioChannel();
            m.delayWhileMeasuring = channel ? channel->delayMs.load() : 0.0f;
            m.measuring = true;
            m.status = "Measuring…";
        } else {
            m.status = "Pick which microphone/soundcard channel is miking this shot first";
        }
    }
    notifyChanged();
}

void SyncTestManager::cancel()
{
    {
        std::lock_guard lock(mutex_);
        measurement_.measuring = false;
        measurement_.status = "Cancelled";
        // A cycle left open would be closed by the next measurement with this one's detections.
        closeCycle();
    }
    notifyChanged();
}

bool SyncTestManager::isMeasuring() const
{
    std::lock_guard lock(mutex_);
    return measurement_.measuring;
}

std::optional<double> SyncTestManager::measuredDelay() const
{
    std::lock_guard lock(mutex_);
    return measurement_.result;
}

std::string SyncTestManager::statusText() const
{
    std::lock_guard lock(mutex_);
    return measurement_.status;
}

void SyncTestManager::apply()
{
    {
        std::lock_guard lock(mutex_);
        AudioChannel* channel = microphone_ ? microphone_->audioChannel() : nullptr;
        if (!measurement_.result || !channel)
            return;
        const double delay = std::clamp(*measurement_.result, 0.0, double(AudioChannel::kMaxDelayMs));
        channel->delayMs = static_cast<float>(delay);
        measurement_.status = fmt::format("Applied — delay set to {}ms", std::llround(delay));
    }
    notifyChanged();
}

void SyncTestManager::nudgeDelay(double milliseconds)
{
    std::lock_guard lock(mutex_);
    if (AudioChannel* channel = microphone_ ? microphone_->audioChannel() : nullptr) {
        const double delay = std::clamp(channel->delayMs.load() + milliseconds, 0.0, double(AudioChannel::kMaxDelayMs));
        channel->delayMs = static_cast<float>(delay);
    }
}

std::shared_ptr<Input> SyncTestManager::camera() const
{
    std::lock_guard lock(mutex_);
    return camera_;
}

void SyncTestManager::setCamera(std::shared_ptr<Input> input)
{
    std::lock_guard lock(mutex_);
    camera_ = std::move(input);
}

std::shared_ptr<Input> SyncTestManager::microphone() const
{
    std::lock_guard lock(mutex_);
    return microphone_;
}

void SyncTestManager::setMicrophone(std::shared_ptr<Input> input)
{
    std::lock_guard lock(mutex_);
    microphone_ = std::move(input);
}

void SyncTestManager::forgetInput(const Uuid& id)
{
    {
        std::lock_guard lock(mutex_);
        const bool camera = camera_ && camera_->id == id;
        const bool microphone = microphone_ && microphone_->id == id;
        if (!camera && !microphone)
            return;
        if (camera)
            camera_.reset();
        if (microphone)
            microphone_.reset();
        if (measurement_.measuring) {
            measurement_.measuring = false;
            measurement_.status = "Cancelled";
            closeCycle();
        }
    }
    notifyChanged();
}

std::vector<std::shared_ptr<Input>> SyncTestManager::cameraCandidates(const std::vector<std::shared_ptr<Input>>& inputs)
{
    return inputsWhere(inputs, [](Input& input) { return isCameraKind(input.kind()); });
}

std::vector<std::shared_ptr<Input>>
SyncTestManager::microphoneCandidates(const std::vector<std::shared_ptr<Input>>& inputs)
{
    return inputsWhere(inputs, [](Input& input) {
        return input.audioChannel() && (isCameraKind(input.kind()) || input.kind() == InputKind::audioDevice);
    });
}

void SyncTestManager::setFlashDetector(FlashDetector detector)
{
    std::lock_guard lock(mutex_);
    detector_ = detector ? std::make_shared<FlashDetector>(std::move(detector)) : nullptr;
}

float SyncTestManager::flashLevel(int64_t frameTime) const
{
    if (!flashArmed_.load(std::memory_order_acquire))
        return 0.0f;
    const int64_t start = flashTime_.load(std::memory_order_acquire);
    return frameTime >= start && frameTime < start + MonotonicClock::secondsToTicks(kFlashSeconds) ? 1.0f : 0.0f;
}

void SyncTestManager::run(std::stop_token stop)
{
    setCurrentThreadName("Sync test");
    const StopEvent stopEvent(stop);
    double nextBeep = MonotonicClock::now();
    double nextPass = nextBeep + passSeconds;
    bool seenMeasuring = false;
    std::string seenStatus;
    while (!stopEvent.requested()) {
        const double now = MonotonicClock::now();
        if (now >= nextBeep) {
            beep(now);
            nextBeep += kBeepPeriod;
            if (now > nextBeep)
                nextBeep = now + kBeepPeriod;
        }

        std::shared_ptr<Input> camera, microphone;
        std::shared_ptr<FlashDetector> detector;
        {
            std::lock_guard lock(mutex_);
            camera = camera_;
            microphone = microphone_;
            detector = detector_;
        }
        if (camera || microphone) {
            std::optional<double> video, audio;
            if (camera && detector)
                video = (*detector)(*camera);
            if (AudioChannel* channel = microphone ? microphone->audioChannel() : nullptr)
                audio = static_cast<double>(channel->level.load());
            bool notify = false;
            {
                std::lock_guard lock(mutex_);
                watch(MonotonicClock::now(), video, audio);
                if (measurement_.measuring != seenMeasuring || measurement_.status != seenStatus) {
                    seenMeasuring = measurement_.measuring;
                    seenStatus = measurement_.status;
                    notify = true;
                }
            }
            if (notify)
                notifyChanged();
        }
        letGoOfInputs(std::move(camera), std::move(microphone));

        nextPass += passSeconds;
        const double after = MonotonicClock::now();
        if (nextPass < after)
            nextPass = after + passSeconds;
        const int waitMs = static_cast<int>(std::ceil((nextPass - after) * 1000.0));
        if (stopEvent.waitFor(std::clamp(waitMs, 0, 100)))
            break;
    }
}

void SyncTestManager::letGoOfInputs(std::shared_ptr<Input> camera, std::shared_ptr<Input> microphone)
{
    {
        std::lock_guard lock(mutex_);
        // While still picked the manager holds them too, so these copies are not the last.
        if (camera == camera_)
            camera.reset();
        if (microphone == microphone_)
            microphone.reset();
    }
    // Unpicked meanwhile: the last owner may be this thread, and inputs go on the UI thread.
    if (camera || microphone)
        UiThread::post([last = std::pair(std::move(camera), std::move(microphone))] {});
}

void SyncTestManager::beep(double now)
{
    const double latency = (engine_ ? engine_->outputLatency() : 0.0) + 0.005;
    const float* planes[] = {beepSamples_.data()};
    beepChannel_->push(planes, 1, kBeepFrames, AudioChannel::kSampleRate, MonotonicClock::ticks());
    flashTime_.store(MonotonicClock::secondsToTicks(now + latency), std::memory_order_release);
    flashArmed_.store(true, std::memory_order_release);
    std::lock_guard lock(mutex_);
    if (measurement_.measuring) {
        measurement_.cycleStart = now;
        measurement_.videoSeen.reset();
        measurement_.audioSeen.reset();
    }
}

void SyncTestManager::watch(double now, const std::optional<double>& video, const std::optional<double>& audio)
{
    Measurement& m = measurement_;
    if (m.measuring && m.cycleStart) {
        if (!m.videoSeen && video && *video > m.videoBaseline + videoRise)
            m.videoSeen = now;
        if (!m.audioSeen && audio && *audio > std::max(audioFloor, 3.0 * m.audioBaseline))
            m.audioSeen = now;
        if (m.videoSeen && m.audioSeen)
            recordCycle(m.videoSeen, m.audioSeen);
        else if (now - *m.cycleStart >= cycleTimeout)
            recordCycle(std::nullopt, std::nullopt);
    } else if (!m.cycleStart) {
        // The baselines freeze while a cycle is open, so the flash and the beep don't raise them.
        if (video)
            m.videoBaseline = 0.95 * m.videoBaseline + 0.05 * *video;
        if (audio)
            m.audioBaseline = 0.95 * m.audioBaseline + 0.05 * *audio;
    }
}

void SyncTestManager::clearCycles()
{
    closeCycle();
    measurement_.offsets.clear();
    measurement_.misses = 0;
    measurement_.cycles = 0;
    measurement_.videoBaseline = 0;
    measurement_.audioBaseline = 0;
}

void SyncTestManager::closeCycle()
{
    measurement_.cycleStart.reset();
    measurement_.videoSeen.reset();
    measurement_.audioSeen.reset();
}

void SyncTestManager::recordCycle(std::optional<double> video, std::optional<double> audio)
{
    Measurement& m = measurement_;
    closeCycle();
    ++m.cycles;
    if (video && audio) {
        m.offsets.push_back(*video - *audio);
        m.misses = 0;
    } else {
        ++m.misses;
    }
    if (static_cast<int>(m.offsets.size()) >= kGoodCyclesWanted) {
        finish();
    } else if (m.misses >= missesAllowed) {
        m.measuring = false;
        m.status = fmt::format("Couldn't detect {} flashes/beeps in a row — check the camera is framed on the "
                               "screen and its mic can hear the room",
                               missesAllowed);
    } else if (m.cycles < cyclesAllowed) {
        return;
    } else if (m.offsets.empty()) {
        m.measuring = false;
        m.status = fmt::format("Gave up after {} cycles — nothing detected", cyclesAllowed);
    } else {
        finish();
    }
}

void SyncTestManager::finish()
{
    Measurement& m = measurement_;
    m.measuring = false;
    std::vector<double> sorted = m.offsets;
    std::sort(sorted.begin(), sorted.end());
    if (sorted.empty()) {
        m.status = "No usable measurements";
        return;
    }
    const size_t n = sorted.size();
    // The level meter heard the sound already delayed: what it takes to sync is that delay plus
    // the offset that remains.
    const double ms = m.delayWhileMeasuring + sorted[n / 2] * 1000.0;
    if (ms >= 0) {
        m.result = ms;
        m.status = fmt::format("Video arrives {}ms after audio, from {} cycle(s) — Apply to delay audio into sync",
                               std::llround(ms), n);
    } else {
        m.result.reset();
        m.status = fmt::format("Audio already arrives {}ms after video, from {} cycle(s) — can't fix this with "
                               "additional audio delay",
                               std::llround(-ms), n);
    }
}

void SyncTestManager::notifyChanged()
{
    UiThread::post([alive = std::weak_ptr<bool>(alive_), this] {
        if (const std::shared_ptr<bool> token = alive.lock(); token && *token)
            changed.emit();
    });
}

} // namespace korvo
