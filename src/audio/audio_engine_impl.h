#pragma once
// The engine's shared state, split across the files that work on it: the sources, taps and mix
// plan (audio_engine.cpp), the render thread (audio_engine_render.cpp), the device thread that
// opens the outputs (output_devices.cpp) and the render thread's filling of them
// (output_filling.cpp). Private to the engine.

#include "audio/audio_engine.h"
#include "audio/audio_output.h"
#include "audio/block_mixer.h"
#include "audio/completion_handoff.h"
#include "audio/event_fd.h"
#include "audio/mix_plan.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvo {

struct AudioEngine::Impl {
    Impl(AudioEngine& owner, bool devicesEnabled);

    struct SourceRecord {
        AudioChannel* channel = nullptr;
        std::unique_ptr<SourceMix> mix;
    };
    struct TapRecord {
        AudioTapSource source;
        std::shared_ptr<AudioTapReader> reader;
    };

    // Engine mutex held by the callers of these three.
    void rebuildPlan();
    void eraseRetiredPlans();
    void waitPlanRetired();

    // Render thread.
    void renderThread();
    const MixPlan* acknowledgePlan();
    void mixOneBlock(const MixPlan* plan);
    // Adopts the outputs handed over (pre-filling and starting new ones) and acknowledges.
    void adoptOutputs(const MixPlan* plan);
    bool serviceMain(Output& output, const MixPlan* plan);
    bool serviceCue(Output& output);
    void pushCue(const float* left, const float* right);
    static bool writeOutput(Output& output, int32_t frames);
    void dropMain();
    void dropCue();

    // Device thread.
    void deviceThread();
    void enumerateDevices(AudioEndpoints& endpoints);
    bool reconcileOutputs(); // true when an open failed and a retry is due
    void handOverOutputs(std::unique_ptr<Output> main, std::unique_ptr<Output> cue);
    void postDevicesChanged();

    AudioEngine& owner;
    const bool devicesEnabled;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    // Guards everything from here to the thread handles.
    std::mutex engineMutex;
    std::map<Uuid, SourceRecord> sources;
    std::vector<Uuid> programSources;
    std::optional<Uuid> cueSource;
    std::map<uint64_t, TapRecord> taps;
    uint64_t nextTapId = 1;
    std::unique_ptr<MixPlan> currentPlan;
    std::vector<std::pair<uint64_t, std::unique_ptr<MixPlan>>> retiredPlans;
    bool running = false;
    std::thread renderWorker;
    std::thread deviceWorker;

    // Lock-free between the callers and the render thread.
    std::atomic<const MixPlan*> publishedPlan{nullptr};
    std::atomic<uint64_t> planGeneration{0};
    std::atomic<uint64_t> acknowledgedGeneration{0}; // waited on by writers
    std::atomic<float> cueVolume{0.5f};
    std::atomic<double> outputLatency{0.0};
    EventFd renderStop; // manual reset
    EventFd renderWake; // auto reset

    // Owned by the render thread (clock and meters readable by anyone).
    BlockMixer mixer;
    CompletionHandoff completions;
    Output* currentMain = nullptr;
    Output* currentCue = nullptr;
    int64_t mainIdleSince = -1; // ticks since when the current main output has wanted nothing
    static constexpr int32_t kCueFifoFrames = 9600; // 0.2 s
    std::array<float, kCueFifoFrames> cueFifoLeft{};
    std::array<float, kCueFifoFrames> cueFifoRight{};
    int32_t cueFifoStart = 0;
    int32_t cueFifoCount = 0;

    // Guards the next five; never held while a device is opened.
    mutable std::mutex deviceMutex;
    std::vector<AudioDeviceInfo> deviceList;
    std::string configuredMain; // empty: the system default
    std::string configuredCue;  // empty: none; "@default": the system default
    bool cueSharesMain = false;

    // Owned by the device thread.
    std::unique_ptr<Output> ownedMain;
    std::unique_ptr<Output> ownedCue;
    std::string lastMainError;
    std::string lastCueError;

    // Hand-over between the device thread and the render thread, and their wake-ups.
    std::atomic<bool> devicesChanged{false};
    std::atomic<bool> outputWasDropped{false}; // the device thread lists the endpoints again
    std::atomic<Output*> pendingMain{nullptr};
    std::atomic<Output*> pendingCue{nullptr};
    std::atomic<uint64_t> outputGeneration{0};
    std::atomic<uint64_t> acknowledgedOutputGeneration{0}; // waited on by the device thread
    EventFd deviceStop; // manual reset
    EventFd deviceWake; // auto reset
};

} // namespace korvo
