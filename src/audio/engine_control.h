#pragma once
// The engine's bookkeeping: the registered sources, the program sources, the cue source and the
// taps, and the immutable mix plans built from them for the render thread. Private to the engine.
//
// Threads: every AudioEngine caller; the engine mutex guards all of it. Plans reach the render
// thread through EngineLinks. Only removeSources, and addSource when it replaces a channel, wait
// for the render thread (which never takes the mutex) to acknowledge a plan.

#include "core/uuid.h"
#include "audio/audio_tap.h"
#include "audio/engine_links.h"
#include "audio/mix_plan.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace korvo {

class EngineControl {
public:
    explicit EngineControl(EngineLinks& links) : links_(links) {}

    void addSource(const Uuid& id, AudioChannel* channel);
    // One plan without all of them, and one wait.
    void removeSources(const std::vector<Uuid>& ids);
    void setProgramSources(std::vector<Uuid> ids);
    void setCueSource(std::optional<Uuid> id);
    void addTap(const AudioTapSource& source, std::shared_ptr<AudioTapReader> reader);
    void removeTap(const std::shared_ptr<AudioTapReader>& reader);

    // Brackets the render thread's life: before it starts (nothing acknowledged yet) and after it
    // has ended (every retired plan is freed).
    void markRunning(bool running);
    bool running() const;

private:
    struct SourceRecord {
        AudioChannel* channel = nullptr; // the input owns it
        std::unique_ptr<SourceMix> mix;
    };
    struct TapRecord {
        AudioTapSource source;
        std::shared_ptr<AudioTapReader> reader;
    };

    // Engine mutex held.
    void rebuildPlan();
    void eraseRetiredPlans();
    void waitPlanRetired();

    EngineLinks& links_;
    mutable std::mutex engineMutex_;
    std::map<Uuid, SourceRecord> sources_;
    std::vector<Uuid> programSources_;
    std::optional<Uuid> cueSource_;
    std::map<uint64_t, TapRecord> taps_;
    uint64_t nextTapId_ = 1;
    std::unique_ptr<MixPlan> currentPlan_;
    std::vector<std::pair<uint64_t, std::unique_ptr<MixPlan>>> retiredPlans_; // (generation, plan)
    bool running_ = false;
};

} // namespace korvo
