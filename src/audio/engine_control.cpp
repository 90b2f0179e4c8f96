#include "audio/engine_control.h"

#include <algorithm>
#include <unordered_map>

namespace korvo {

void EngineControl::addSource(const Uuid& id, AudioChannel* channel)
{
    if (!channel)
        return;
    std::lock_guard lock(engineMutex_);
    SourceRecord& record = sources_[id];
    const bool replaced = record.channel && record.channel != channel;
    record.channel = channel;
    if (!record.mix)
        record.mix = std::make_unique<SourceMix>();
    rebuildPlan();
    if (replaced)
        waitPlanRetired();
}

void EngineControl::removeSources(const std::vector<Uuid>& ids)
{
    std::lock_guard lock(engineMutex_);
    // The working states outlive the plans that still point at them.
    std::vector<std::unique_ptr<SourceMix>> mixes;
    for (const Uuid& id : ids) {
        const auto found = sources_.find(id);
        if (found == sources_.end())
            continue;
        mixes.push_back(std::move(found->second.mix));
        sources_.erase(found);
    }
    if (mixes.empty())
        return;
    rebuildPlan();
    waitPlanRetired();
}

void EngineControl::setProgramSources(std::vector<Uuid> ids)
{
    std::lock_guard lock(engineMutex_);
    if (ids == programSources_)
        return;
    programSources_ = std::move(ids);
    rebuildPlan();
}

void EngineControl::setCueSource(std::optional<Uuid> id)
{
    std::lock_guard lock(engineMutex_);
    if (id == cueSource_)
        return;
    cueSource_ = id;
    rebuildPlan();
}

void EngineControl::addTap(const AudioTapSource& source, std::shared_ptr<AudioTapReader> reader)
{
    std::lock_guard lock(engineMutex_);
    taps_.emplace(nextTapId_++, TapRecord{source, std::move(reader)});
    rebuildPlan();
}

void EngineControl::removeTap(const std::shared_ptr<AudioTapReader>& reader)
{
    std::lock_guard lock(engineMutex_);
    const size_t removed = std::erase_if(taps_, [&](const auto& entry) { return entry.second.reader == reader; });
    if (removed > 0)
        rebuildPlan();
}

void EngineControl::markRunning(bool running)
{
    std::lock_guard lock(engineMutex_);
    if (running)
        links_.acknowledgedGeneration.store(0);
    running_ = running;
    eraseRetiredPlans();
}

bool EngineControl::running() const
{
    std::lock_guard lock(engineMutex_);
    return running_;
}

void EngineControl::rebuildPlan()
{
    auto plan = std::make_unique<MixPlan>();
    plan->sources.reserve(sources_.size());
    std::unordered_map<Uuid, int32_t> indexOf;
    for (const auto& [id, record] : sources_) {
        MixPlan::Source entry;
        entry.id = id;
        entry.channel = record.channel;
        entry.mix = record.mix.get();
        entry.inProgram = std::find(programSources_.begin(), programSources_.end(), id) != programSources_.end();
        entry.isCue = cueSource_ == id;
        indexOf.emplace(id, static_cast<int32_t>(plan->sources.size()));
        plan->sources.push_back(entry);
    }
    plan->taps.reserve(taps_.size());
    for (const auto& [tapId, record] : taps_) {
        MixPlan::Tap entry;
        entry.kind = record.source.kind;
        entry.reader = record.reader;
        if (record.source.kind == AudioTapSource::input) {
            const auto found = indexOf.find(record.source.inputId);
            if (found != indexOf.end())
                entry.sourceIndex = found->second;
        }
        plan->taps.push_back(std::move(entry));
    }

    const uint64_t generation = links_.planGeneration.load() + 1;
    if (currentPlan_)
        retiredPlans_.emplace_back(generation, std::move(currentPlan_));
    currentPlan_ = std::move(plan);
    links_.publishedPlan.store(currentPlan_.get(), std::memory_order_release);
    links_.planGeneration.store(generation, std::memory_order_release);
    if (running_)
        links_.renderWake.set();
    eraseRetiredPlans();
}

void EngineControl::eraseRetiredPlans()
{
    const uint64_t acknowledged = links_.acknowledgedGeneration.load(std::memory_order_acquire);
    std::erase_if(retiredPlans_, [&](const auto& retired) { return !running_ || retired.first <= acknowledged; });
}

void EngineControl::waitPlanRetired()
{
    // The render thread acknowledges at least every 100 ms and at once on the wake set by the
    // rebuild; when it ends it acknowledges everything.
    if (running_)
        EngineLinks::waitAcknowledged(links_.acknowledgedGeneration, links_.planGeneration.load());
    eraseRetiredPlans();
}

} // namespace korvo
