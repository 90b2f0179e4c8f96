#include "streaming/rtmp_stream_manager.h"

#include "core/log.h"
#include "core/monotonic_clock.h"
#include "core/preferences.h"
#include "core/ui_thread.h"
#include "mixer/mixer_state.h"
#include "render/outputs/video_feeds.h"
#include "streaming/rtmp_sink.h"
#include "streaming/stream_audio_source.h"
#include "streaming/stream_settings.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <thread>
#include <cmath>

namespace korvo {
namespace {

constexpr const char* urlKey = "korvo.rtmp.url";
constexpr const char* presetKey = "korvo.rtmp.settingsID";
constexpr size_t maxQueuedFrames = 3;
constexpr int audioChunkFrames = 1024;
constexpr int audioChunksPerPass = 8;
constexpr double tapSeconds = 4.0;
constexpr int keyRefusalsToStop = 2;
constexpr int longestBackoffSeconds = 15;
constexpr auto frameWait = std::chrono::milliseconds(2);

double backoffSeconds(int attempt)
{
    return std::min<double>(longestBackoffSeconds, std::ldexp(1.0, std::min(attempt - 1, 16)));
}

} // namespace

// Runs the Secret Service calls, one after another, off the UI thread. Its destruction cancels
// the call under way.
// The Secret Service's D-Bus calls and the encoder probe run here. Its thread holds what it shares
// with the manager, so a manager that goes while a call still waits on the bus waits at most a
// second for it and then leaves it to finish alone; the tasks touch the manager only from the UI
// thread, behind its alive token.
class RtmpStreamManager::KeyWorker {
public:
    using Task = std::function<void(std::stop_token)>;

    KeyWorker()
        : shared_(std::make_shared<Shared>())
    {
        thread_ = std::thread([shared = shared_] { run(*shared); });
    }

    ~KeyWorker()
    {
        std::unique_lock lock(shared_->mutex);
        shared_->stop.request_stop();
        shared_->wake.notify_all();
        const bool ended = shared_->ended.wait_for(lock, std::chrono::seconds(1), [this] { return shared_->done; });
        lock.unlock();
        if (ended)
            thread_.join();
        else
            thread_.detach();
    }

    void post(Task task)
    {
        {
            std::lock_guard lock(shared_->mutex);
            shared_->tasks.push_back(std::move(task));
        }
        shared_->wake.notify_one();
    }

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        std::condition_variable ended;
        std::deque<Task> tasks;
        std::stop_source stop;
        bool done = false;
    };

    static void run(Shared& shared)
    {
        for (;;) {
            Task task;
            {
                std::unique_lock lock(shared.mutex);
                shared.wake.wait(lock, [&] { return !shared.tasks.empty() || shared.stop.stop_requested(); });
                if (shared.stop.stop_requested())
                    break;
                task = std::move(shared.tasks.front());
                shared.tasks.pop_front();
            }
            task(shared.stop.get_token());
        }
        const std::lock_guard lock(shared.mutex);
        shared.done = true;
        shared.ended.notify_all();
    }

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

RtmpStreamManager::RtmpStreamManager(Deps deps)
    : deps_(std::move(deps))
    , target_(deps_.keyTarget.empty() ? kDefaultStreamKeyTarget : deps_.keyTarget)
    , secrets_(SecretStore::create())
{
    audio_ = deps_.audio;
    if (!audio_ && deps_.engine) {
        ownedAudio_ = std::make_unique<EngineStreamAudio>(*deps_.engine);
        audio_ = ownedAudio_.get();
    }
    if (audio_)
        audioClock_ = std::make_unique<EngineSampleClock>([audio = audio_] {
            const StreamAudioSource::Clock clock = audio->clock();
            return EngineClock{clock.samplePosition, clock.ticks};
        });
    keyWorker_ = std::make_unique<KeyWorker>();
    checkInBackground();
}

RtmpStreamManager::~RtmpStreamManager()
{
    stopping_ = true;
    thread_.request_stop();
    queueChanged_.notify_all();
    if (thread_.joinable())
        thread_.join();
    // After the join: the stream thread reads the token to post its news.
    alive_.reset();
    keyWorker_.reset();
}

void RtmpStreamManager::checkInBackground()
{
    keyWorker_->post([this, alive = std::weak_ptr<bool>(alive_), secrets = secrets_, target = target_](
                         std::stop_token stop) {
        // The encoders' answer first: a locked keyring may hold the key's read up for long.
        UiThread::post([this, alive, unavailable = streamingUnavailableReason()] {
            if (!alive.lock())
                return;
            capabilityKnown_ = true;
            unavailable_ = unavailable;
            changed.emit();
        });
        std::optional<std::string> key = readStreamKey(*secrets, target, stop);
        KeyState state;
        if (key) {
            state = {true, isValidStreamKey(*key), streamKeyMask(*key)};
            wipeSecret(*key);
        }
        UiThread::post([this, alive, state = std::move(state)] {
            if (!alive.lock())
                return;
            keyKnown_ = true;
            applyKeyState(state);
        });
    });
}

void RtmpStreamManager::applyKeyState(KeyState state)
{
    key_ = std::move(state);
    changed.emit();
}

void RtmpStreamManager::storeStreamKey(std::string key, std::function<void(const StreamKeyWrite&)> done)
{
    keyWorker_->post([this, alive = std::weak_ptr<bool>(alive_), secrets = secrets_, target = target_,
                      key = std::move(key), done = std::move(done)](std::stop_token stop) mutable {
        const StreamKeyWrite result = writeStreamKey(*secrets, key, target, stop);
        KeyState state;
        if (!key.empty())
            state = {true, isValidStreamKey(key), streamKeyMask(key)};
        wipeSecret(key);
        UiThread::post([this, alive, result, state = std::move(state), done = std::move(done)] {
            if (!alive.lock())
                return;
            if (result.stored)
                key_ = state;
            changed.emit();
            if (done)
                done(result);
        });
    });
}

bool RtmpStreamManager::start()
{
    if (kind_.load() != StreamStatusKind::idle)
        return false;
    const std::string address = url();
    if (!validateStreamUrl(address) || !key_.stored || !key_.valid || streamThreadEnding())
        return false;
    if (thread_.joinable())
        thread_.join(); // it has ended: this does not wait

    const StreamPreset& preset = findStreamPreset(settingsId());
    wipeSecret(config_.key);
    config_ = StreamSink::Config{};
    config_.url = address;
    config_.width = preset.width;
    config_.height = preset.height;
    config_.videoBitsPerSecond = preset.videoBitsPerSecond;
    config_.audioBitsPerSecond = preset.audioBitsPerSecond;
    if (deps_.mixer)
        frameRateRational(deps_.mixer->snapshot()->frameRate, config_.fpsNum, config_.fpsDen);

    framesSent_ = 0;
    framesDropped_ = 0;
    slotTakenDrops_ = 0;
    audioFramesSent_ = 0;
    lastVideoPts_ = -1;
    connections_ = 0;
    attempt_ = 0;
    {
        std::lock_guard lock(statusMutex_);
        statusText_.clear();
        encoderName_.clear();
        lastError_.clear();
        bytesSent_ = 0;
        liveSince_ = 0;
    }
    {
        std::lock_guard lock(queueMutex_);
        queue_.clear();
        timeline_.reset();
    }
    stopping_ = false;
    streamThreadDone_ = false;
    setStatus(StreamStatusKind::connecting, {});
    log("streaming", "stream starting: {} {}x{} @ {}/{}", streamServerAddress(address), config_.width,
        config_.height, config_.fpsNum, config_.fpsDen);
    thread_ = std::jthread([this](std::stop_token stop) {
        run(stop);
        streamThreadDone_ = true;
        UiThread::post([this, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.lock())
                reapStreamThread();
        });
    });
    return true;
}

bool RtmpStreamManager::streamThreadEnding() const
{
    return thread_.joinable() && !streamThreadDone_.load();
}

void RtmpStreamManager::reapStreamThread()
{
    if (thread_.joinable() && streamThreadDone_.load())
        thread_.join();
    changed.emit(); // START may be offered again
}

void RtmpStreamManager::stop()
{
    if (kind_.load() == StreamStatusKind::idle)
        return;
    // The stream thread ends on its own (its waits, the sink's network calls among them, end on
    // this request) and is joined once it has; until then start() is refused. Its status posts
    // stop counting here, so a thread still ending cannot bring back a state left.
    {
        std::lock_guard lock(statusMutex_);
        stopping_ = true;
    }
    thread_.request_stop();
    queueChanged_.notify_all();
    {
        std::lock_guard lock(queueMutex_);
        queue_.clear();
        timeline_.reset();
    }
    setStatus(StreamStatusKind::idle, {});
}

bool RtmpStreamManager::canStart() const
{
    return kind_.load() == StreamStatusKind::idle && validateStreamUrl(url()) && key_.stored && capabilityKnown_ &&
           unavailable_.empty() && !streamThreadEnding();
}

std::string RtmpStreamManager::unavailableReason() const
{
    if (!capabilityKnown_)
        return "Korvo is still checking its H.264 encoders.";
    if (!keyKnown_)
        return "Korvo is still reading the stream key from the system keyring.";
    return unavailable_;
}

std::string RtmpStreamManager::onAirTime() const
{
    int64_t since = 0;
    {
        std::lock_guard lock(statusMutex_);
        since = liveSince_;
    }
    int64_t seconds = 0;
    if (kind_.load() == StreamStatusKind::live && since != 0)
        seconds = std::max<int64_t>(0, (MonotonicClock::ticks() - since) / MonotonicClock::ticksPerSecond());
    const int64_t hours = seconds / 3600;
    const int64_t minutes = seconds / 60 - 60 * hours;
    if (hours <= 0)
        return fmt::format("{:02}:{:02}", minutes, seconds % 60);
    return fmt::format("{}:{:02}:{:02}", hours, minutes, seconds % 60);
}

std::string RtmpStreamManager::statusText() const
{
    std::lock_guard lock(statusMutex_);
    return statusText_;
}

RtmpStreamManager::Stats RtmpStreamManager::stats() const
{
    Stats stats;
    stats.framesSent = framesSent_.load();
    stats.framesDropped = framesDropped_.load();
    stats.slotTakenDrops = slotTakenDrops_.load();
    stats.audioFramesSent = audioFramesSent_.load();
    stats.lastVideoPts = lastVideoPts_.load();
    stats.connections = connections_.load();
    stats.attempt = attempt_.load();
    std::lock_guard lock(statusMutex_);
    stats.bytesSent = bytesSent_;
    stats.encoderName = encoderName_;
    stats.lastError = lastError_;
    return stats;
}

std::string RtmpStreamManager::url() const
{
    return deps_.prefs ? deps_.prefs->getString(urlKey, "") : memoryUrl_;
}

void RtmpStreamManager::setUrl(std::string text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    if (deps_.prefs)
        deps_.prefs->setString(urlKey, text);
    memoryUrl_ = std::move(text);
    changed.emit();
}

std::string RtmpStreamManager::settingsId() const
{
    if (deps_.prefs)
        return deps_.prefs->getString(presetKey, defaultStreamPreset().id);
    return memoryPresetId_.empty() ? defaultStreamPreset().id : memoryPresetId_;
}

void RtmpStreamManager::setSettingsId(const std::string& id)
{
    const std::string& known = findStreamPreset(id).id;
    if (deps_.prefs)
        deps_.prefs->setString(presetKey, known);
    memoryPresetId_ = known;
    changed.emit();
}

void RtmpStreamManager::run(std::stop_token stop)
{
    int attempt = 0;
    int refusals = 0;
    std::string lastReason;
    while (!stop.stop_requested()) {
        if (attempt > 0) {
            const double delay = backoffSeconds(attempt);
            log("streaming", "stream lost; reconnecting in {:.0f} s (attempt {})", delay, attempt);
            // The attempt first: whoever reads the reconnecting state reads its number with it.
            attempt_ = attempt;
            postStatus(StreamStatusKind::reconnecting, lastReason);
            if (deps_.retryWait) {
                deps_.retryWait(delay, stop);
            } else {
                std::unique_lock lock(queueMutex_);
                queueChanged_.wait_for(lock, stop, std::chrono::duration<double>(delay), [] { return false; });
            }
            if (stop.stop_requested())
                break;
        }
        const Attempt result = runOnce(attempt == 0, stop);
        if (stop.stop_requested())
            break;
        attempt = result.connected ? 1 : attempt + 1;
        lastReason = result.reason;
        if (!result.reason.empty()) {
            std::lock_guard lock(statusMutex_);
            lastError_ = result.reason;
        }
        if (!result.keyRejected) {
            refusals = 0;
            continue;
        }
        if (++refusals >= keyRefusalsToStop) {
            attempt_ = 0;
            log("streaming", "stream stopped: the server refused the stream key");
            postStatus(StreamStatusKind::failed, result.reason);
            return;
        }
    }
    attempt_ = 0;
}

bool RtmpStreamManager::prepareConfig(Attempt& attempt, std::stop_token stop)
{
    const std::string address = url();
    if (std::string message; !validateStreamUrl(address, &message)) {
        attempt.reason = message;
        return false;
    }
    config_.url = address;
    // A reconnection uses the key this stream already holds: a keyring locked mid-show must not
    // hold it up on an unlock prompt.
    if (!config_.key.empty())
        return true;
    std::string error;
    std::optional<std::string> key = readStreamKey(*secrets_, target_, std::move(stop), &error);
    if (!key || !isValidStreamKey(*key)) {
        attempt.reason = error.empty() ? "no stream key is stored" : "the stream key could not be read: " + error;
        if (key)
            wipeSecret(*key);
        return false;
    }
    config_.key = std::move(*key);
    return true;
}

RtmpStreamManager::Attempt RtmpStreamManager::runOnce(bool first, std::stop_token stop)
{
    Attempt attempt;
    if (first)
        postStatus(StreamStatusKind::connecting, {});
    if (!prepareConfig(attempt, stop))
        return attempt;
    config_.stop = stop;
    std::unique_ptr<StreamSink> sink = deps_.sinkFactory ? deps_.sinkFactory() : createRtmpSink();
    if (!sink) {
        attempt.reason = "the stream encoder could not be created";
        return attempt;
    }
    if (!sink->open(config_)) {
        attempt.reason = sink->lastError().empty() ? "could not connect to the server" : sink->lastError();
        attempt.keyRejected = sink->keyRejected();
        sink->close();
        return attempt;
    }

    attempt.connected = true;
    attempt_ = 0;
    const uint64_t connections = ++connections_;
    {
        std::lock_guard lock(statusMutex_);
        encoderName_ = sink->encoderName();
    }
    lastVideoPts_ = -1;
    const int64_t t0 = MonotonicClock::ticks();
    // Pictures are stamped on the engine's sample clock once it runs: on the computer's clock
    // they would part from the sound by the device's clock error (180 ms an hour at 50 ppm).
    const bool onAudioClock = audio_ && audio_->clock().ticks != 0;
    const int64_t audioStart = onAudioClock ? std::llround(audioClock_->samplePositionAt(t0)) : 0;
    {
        std::lock_guard lock(queueMutex_);
        queue_.clear();
        timeline_.start(t0, config_.fpsNum, config_.fpsDen, audioStart, onAudioClock);
    }
    std::shared_ptr<AudioTapReader> tap = audio_ ? audio_->openTap(tapSeconds) : nullptr;
    if (tap)
        tap->seek(audioStart);
    postStatus(StreamStatusKind::live, {});
    const std::string server = streamServerAddress(config_.url);
    log("streaming", "stream live: {} {}x{} @ {}/{} ({})", server, config_.width, config_.height, config_.fpsNum,
        config_.fpsDen, connections == 1 ? "first connection" : "reconnected");
    if (deps_.feed)
        subscription_ = deps_.feed->subscribe(
            StreamFeedRequest{config_.width, config_.height, config_.fpsNum, config_.fpsDen},
            [this](std::shared_ptr<const VideoFrame> frame, int64_t ticks) { onFrame(std::move(frame), ticks); });

    const bool lost = pump(*sink, tap, audioStart, stop);
    if (lost) {
        attempt.reason = sink->lastError().empty() ? "the connection to the server was lost" : sink->lastError();
        attempt.keyRejected = sink->keyRejected();
    }

    if (deps_.feed && subscription_ != 0)
        deps_.feed->unsubscribe(subscription_);
    subscription_ = 0;
    if (tap)
        audio_->closeTap(tap);
    sink->close();
    {
        std::lock_guard lock(statusMutex_);
        bytesSent_ = static_cast<uint64_t>(sink->bytesSent());
    }
    const bool closedByServer = sink->closedByServer();
    sink.reset();
    {
        std::lock_guard lock(queueMutex_);
        queue_.clear();
        timeline_.reset();
    }
    if (lost)
        log("streaming", "stream dropped ({}): {} frames sent, {} dropped",
            closedByServer ? "closed by the server" : attempt.reason, framesSent_.load(), framesDropped_.load());
    else
        log("streaming", "stream ended: {} frames sent, {} dropped", framesSent_.load(), framesDropped_.load());
    return attempt;
}

// Sound first (up to eight chunks), then the oldest queued picture. True when the connection
// was lost, false when stopped.
bool RtmpStreamManager::pump(StreamSink& sink, const std::shared_ptr<AudioTapReader>& tap, int64_t audioStart,
                             std::stop_token stop)
{
    std::vector<float> left(audioChunkFrames);
    std::vector<float> right(audioChunkFrames);
    std::vector<float> interleaved(static_cast<size_t>(audioChunkFrames) * 2);
    while (!stop.stop_requested()) {
        bool pushedAudio = false;
        for (int chunk = 0; tap && chunk < audioChunksPerPass; ++chunk) {
            int64_t position = 0;
            const int frames = tap->read(left.data(), right.data(), audioChunkFrames, &position);
            if (frames < 1)
                break;
            for (int i = 0; i < frames; ++i) {
                interleaved[static_cast<size_t>(i) * 2] = left[static_cast<size_t>(i)];
                interleaved[static_cast<size_t>(i) * 2 + 1] = right[static_cast<size_t>(i)];
            }
            if (!sink.pushAudio(interleaved.data(), frames, position - audioStart))
                return true;
            audioFramesSent_ += static_cast<uint64_t>(frames);
            pushedAudio = true;
        }
        QueuedFrame entry;
        {
            std::unique_lock lock(queueMutex_);
            if (queue_.empty() && !pushedAudio)
                queueChanged_.wait_for(lock, stop, frameWait, [this] { return !queue_.empty(); });
            if (!queue_.empty()) {
                entry = std::move(queue_.front());
                queue_.pop_front();
            }
        }
        if (entry.frame) {
            if (!sink.pushVideo(*entry.frame, entry.pts))
                return true;
            ++framesSent_;
            lastVideoPts_ = entry.pts;
        }
    }
    return false;
}

void RtmpStreamManager::onFrame(std::shared_ptr<const VideoFrame> frame, int64_t ticks)
{
    if (!frame || stopping_.load())
        return;
    if (ticks == 0)
        ticks = MonotonicClock::ticks();
    // Outside the queue lock: the clock has its own.
    const double samplePosition = audioClock_ ? audioClock_->samplePositionAt(ticks) : 0.0;
    {
        std::lock_guard lock(queueMutex_);
        const StreamTimeline::Placement placed = timeline_.place(ticks, samplePosition);
        if (placed.slotTaken || (placed.index && queue_.size() >= maxQueuedFrames)) {
            slotTakenDrops_ += placed.slotTaken ? 1 : 0;
            ++framesDropped_;
            return;
        }
        if (!placed.index)
            return;
        queue_.push_back({std::move(frame), *placed.index});
    }
    queueChanged_.notify_one();
}

void RtmpStreamManager::storeStatus(StreamStatusKind kind, std::string text)
{
    statusText_ = std::move(text);
    if (kind == StreamStatusKind::live)
        liveSince_ = MonotonicClock::ticks();
    else if (kind != StreamStatusKind::connecting)
        liveSince_ = 0;
    kind_.store(kind);
}

void RtmpStreamManager::postStatus(StreamStatusKind kind, std::string text)
{
    {
        std::lock_guard lock(statusMutex_);
        if (stopping_.load())
            return;
        storeStatus(kind, std::move(text));
    }
    UiThread::post([this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock())
            emitStatus();
    });
}

void RtmpStreamManager::setStatus(StreamStatusKind kind, std::string text)
{
    {
        std::lock_guard lock(statusMutex_);
        storeStatus(kind, std::move(text));
    }
    emitStatus();
}

void RtmpStreamManager::emitStatus()
{
    changed.emit();
    statusChanged.emit();
}

} // namespace korvo
