#pragma once
// The engine's device thread and the operator's output choices: lists the playback endpoints,
// resolves the main and cue choices against them, opens and re-opens the outputs, and hands them
// to the render thread. Opening, listing and logging happen only here, so a slow or hanging
// sound server never stalls the mixing, and a stop request ends every wait for the server at
// once. Private to the engine.
//
// It also keeps what the main output's status says of the device: its name and why sound is not
// reaching it, while the render thread tells whether it does (MainSound); and it logs each hiccup
// and each outage's start and end.
//
// Threads: run() is the device thread, which alone owns the opened outputs and the last errors.
// The choices, the device list, the cue-shares-main flag and the main output's status may be set
// and read from any thread under the device mutex. listNow and releaseOutputs only while no
// device thread runs.

#include "audio/audio_endpoints.h"
#include "audio/audio_engine.h"
#include "audio/engine_links.h"
#include "audio/main_silence.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace korvo {

class EngineDevices {
public:
    EngineDevices(AudioEngine& owner, EngineLinks& links);
    ~EngineDevices();

    void setMainDevice(const std::string& id); // "@default" is stored as the empty text
    void setCueDevice(const std::string& id);
    std::string mainDevice() const;
    std::string cueDevice() const;
    bool cueSharesMainDevice() const;
    std::vector<AudioDeviceInfo> outputDevices() const;
    std::vector<AudioDeviceInfo> inputDevices() const;
    // From what the render thread found of the main sound, at now (ticks).
    AudioEngine::MainOutputStatus mainOutputStatus(const MainSound& sound, int64_t now) const;

    // Lists the endpoints on the calling thread, without `changed`.
    void listNow();

    // The thread's whole life: returns once stop is requested, or after a failure (logged),
    // having handed over no outputs so that both are freed once the render thread let go.
    void run(std::stop_token stop);

    // After both threads have ended: frees what is still owned.
    void releaseOutputs();

private:
    using Output = AudioEngine::Output;

    void followDevices(const std::stop_token& stop);
    // Lists the endpoints first when asked to, then resolves and opens the outputs; true when a
    // retry is due (an open failed, or the server did not answer the list).
    bool followOnce(AudioEndpoints& endpoints, bool listAgain, const std::stop_token& stop);
    // False when the server did not answer (or stop was requested): the lists stay as they were.
    bool enumerateDevices(AudioEndpoints& endpoints, const std::stop_token& stop);
    bool reconcileOutputs(const std::stop_token& stop); // true when an open failed and a retry is due
    // The owned main output's loss, the first time it is seen: logged with its reason.
    void noteMainLoss(const Output& output);
    // Why sound is not reaching the main device (the latest reason), and which device that is;
    // true when it changed.
    bool setMainReason(std::string reason);
    bool setMainDeviceName(std::string name);
    // Device mutex held: why sound is not reaching the main device when the device thread has
    // waited that long for the sound server (none: it does not wait): the server's silence where
    // that wait holds the sound up.
    std::string mainReason(std::optional<int64_t> waitedTicks) const;
    // Follows what the render thread found of the main sound: logs each hiccup and each outage's
    // start and end, and forgets the reason once sound is heard. After a wait for the server it is
    // given the wait's start, so that an outage begun meanwhile is logged as it stood then.
    void followMainSound(int64_t waitedSince = 0);
    // Asks the sound server, which may take its time, as the status and the log know.
    template <typename Ask>
    auto askServer(Ask&& ask);
    std::unique_ptr<Output> openOutput(const char* which, const std::string& endpointId, std::string& lastError,
                                       bool& retry, const std::stop_token& stop);
    void handOverOutputs(std::unique_ptr<Output> main, std::unique_ptr<Output> cue) noexcept;
    void postDevicesChanged();

    AudioEngine& owner_;
    EngineLinks& links_;
    // Posted tasks hold it weakly and do nothing once the engine is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    // Guards the next seven; never held while a device is opened or listed.
    mutable std::mutex deviceMutex_;
    std::vector<AudioDeviceInfo> deviceList_;
    std::vector<AudioDeviceInfo> captureList_;
    std::string configuredMain_; // empty: the system default
    std::string configuredCue_;  // empty: none; "@default": the system default
    bool cueSharesMain_ = false;
    std::string mainReason_; // why sound is not reaching the main device; empty while it is
    std::string mainDeviceName_; // the main device last opened or chosen; empty where there is none
    // Since when (ticks) the device thread waits for the sound server; 0 while it does not.
    std::atomic<int64_t> serverWaitSince_{0};

    // Owned by the device thread.
    std::unique_ptr<Output> ownedMain_;
    std::unique_ptr<Output> ownedCue_;
    // The failures last logged, kept across opens: a failure is logged when its text differs.
    std::string lastMainError_;
    std::string lastCueError_;
    bool mainLossSeen_ = false; // the owned main output's loss was logged
    MainSound logged_;          // the main sound as last logged
    std::string serverFailure_; // of the last enumeration: empty while the server is reached
    bool listUnanswered_ = false; // the last list asked for got no answer: ask again
};

} // namespace korvo
