#pragma once
// Measures how much later a camera's picture arrives than the sound of the microphone that hears
// the same scene, and delays that microphone's audio by the difference. While the pattern is live
// a beep plays on the main output every 1.5 s and the sync-test card flashes white for 0.12 s
// from the moment the beep is expected to leave the speakers; a worker thread watches the
// camera's brightness and the microphone's level every 10 ms and times both against their
// running baselines. Six good cycles give the median as the result.
//
// Threads: owned by AppCore; every operation runs on the UI thread except flashLevel (any thread,
// lock-free, called by the compositor's render thread). `changed` is emitted on the UI thread.
// The worker calls the flash detector outside the manager's lock, and never waits for the UI
// thread; an input it still holds when the UI thread unpicks it is let go of on the UI thread.

#include "core/signal.h"
#include "core/uuid.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvo {

class AudioChannel;
class AudioEngine;
class Input;

class SyncTestManager {
public:
    using FlashDetector = std::function<std::optional<double>(Input&)>;

    static constexpr int kBeepFrames = 3840;      // 80 ms at 48 kHz
    static constexpr double kBeepPeriod = 1.5;    // seconds from beep to beep
    static constexpr double kFlashSeconds = 0.12; // how long the card stays white
    static constexpr int kGoodCyclesWanted = 6;

    // The engine may be null: no beep is heard and the output latency counts as 0.
    explicit SyncTestManager(AudioEngine* engine);
    ~SyncTestManager();
    SyncTestManager(const SyncTestManager&) = delete;
    SyncTestManager& operator=(const SyncTestManager&) = delete;

    void setPatternLive(bool live);
    bool isPatternLive() const;

    // Starts measuring once the pattern is live and a camera and a microphone are picked;
    // otherwise the status says what is missing.
    void measure();
    void cancel();
    bool isMeasuring() const;
    // The audio delay (ms) that puts the microphone in sync with the camera: the delay in force
    // while measuring plus the offset that remained. Empty unless video lags the undelayed sound.
    std::optional<double> measuredDelay() const;
    std::string statusText() const;

    // Sets the microphone's delay to the measured delay, clamped to 0..500 ms.
    void apply();
    void nudgeDelay(double milliseconds);

    std::shared_ptr<Input> camera() const;
    void setCamera(std::shared_ptr<Input> input);
    std::shared_ptr<Input> microphone() const;
    void setMicrophone(std::shared_ptr<Input> input);
    // An input that left the show stops being the camera or the microphone (a running
    // measurement is cancelled), so nothing here keeps its device open.
    void forgetInput(const Uuid& id);
    static std::vector<std::shared_ptr<Input>> cameraCandidates(const std::vector<std::shared_ptr<Input>>& inputs);
    static std::vector<std::shared_ptr<Input>> microphoneCandidates(const std::vector<std::shared_ptr<Input>>& inputs);

    // The brightness (0..1) of an input's newest picture; empty clears it.
    void setFlashDetector(FlashDetector detector);

    // 1 while a flash is due at that frame time (MonotonicClock ticks), else 0.
    float flashLevel(int64_t frameTime) const;

    static Uuid beepSourceId();

    Signal<> changed;

private:
    friend class SyncTestManagerTestPeer;

    struct Measurement {
        bool measuring = false;
        std::optional<double> result; // ms of audio delay, set only when video lags the undelayed sound
        std::string status = "Not measured yet";
        std::optional<double> cycleStart;
        std::optional<double> videoSeen;
        std::optional<double> audioSeen;
        std::vector<double> offsets; // seconds, video seen - audio seen
        int misses = 0;
        int cycles = 0;
        double videoBaseline = 0;
        double audioBaseline = 0;
        float delayWhileMeasuring = 0; // the microphone's delay when the measurement began
    };

    void run(std::stop_token stop);
    void beep(double now);
    void watch(double now, const std::optional<double>& video, const std::optional<double>& audio);
    // Drops the worker's copies of the picked inputs; one unpicked meanwhile goes on the UI thread.
    void letGoOfInputs(std::shared_ptr<Input> camera, std::shared_ptr<Input> microphone);
    void clearCycles();       // under mutex_
    void closeCycle();        // under mutex_
    void recordCycle(std::optional<double> video, std::optional<double> audio); // under mutex_
    void finish();            // under mutex_
    void notifyChanged();

    AudioEngine* engine_;
    std::unique_ptr<AudioChannel> beepChannel_;
    std::vector<float> beepSamples_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool destroying_ = false;

    mutable std::mutex mutex_;
    Measurement measurement_;
    std::shared_ptr<Input> camera_;
    std::shared_ptr<Input> microphone_;
    std::shared_ptr<FlashDetector> detector_;
    bool patternLive_ = false;

    std::atomic<int64_t> flashTime_;
    std::atomic<bool> flashArmed_{false};
    std::jthread worker_; // last: it ends before what it reads goes
};

} // namespace korvo
