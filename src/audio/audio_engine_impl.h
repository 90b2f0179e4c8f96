#pragma once
// The engine's shared state, split across the files that work on it: the sources, taps and mix
// plan (audio_engine.cpp) and the render thread (audio_engine_render.cpp). Private to the engine.

#include "audio/audio_engine.h"
#include "audio/block_mixer.h"
#include "audio/completion_handoff.h"
#include "audio/event_fd.h"
#include "audio/mix_plan.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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
    void mixBlocks(const MixPlan* plan, int64_t count);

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
};

} // namespace korvo
