#include "audio/audio_engine.h"

#include "app/log.h"
#include "audio/audio_engine_impl.h"
#include "audio/sinc_resampler.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace korvo {

AudioEngine::Impl::Impl(AudioEngine& engineOwner, bool withDevices)
    : owner(engineOwner)
    , devicesEnabled(withDevices)
{
}

AudioEngine::AudioEngine(bool devicesEnabled)
    : impl_(std::make_unique<Impl>(*this, devicesEnabled))
{
    // Built here so that the render thread never has to build it.
    (void)SincTable::shared();
}

AudioEngine::~AudioEngine()
{
    stop();
}

void AudioEngine::start()
{
    std::lock_guard lock(impl_->engineMutex);
    if (impl_->running)
        return;
    impl_->renderStop.clear();
    impl_->deviceStop.clear();
    impl_->acknowledgedGeneration.store(0);
    impl_->running = true;
    impl_->completions.start();
    impl_->renderWorker = std::thread([impl = impl_.get()] { impl->renderThread(); });
    if (impl_->devicesEnabled)
        impl_->deviceWorker = std::thread([impl = impl_.get()] { impl->deviceThread(); });
    log("audio", "engine started ({} Hz, {}-frame blocks, devices {})", kEngineSampleRate, kEngineBlockFrames,
        impl_->devicesEnabled ? "on" : "off");
}

void AudioEngine::stop()
{
    std::lock_guard lock(impl_->engineMutex);
    if (!impl_->running)
        return;
    // The device thread hands over no outputs before it ends, while the render thread still
    // acknowledges; only then does the render thread stop.
    if (impl_->deviceWorker.joinable()) {
        impl_->deviceStop.set();
        impl_->deviceWorker.join();
    }
    impl_->renderStop.set();
    impl_->renderWorker.join();
    impl_->completions.stop();
    impl_->running = false;
    impl_->ownedMain.reset();
    impl_->ownedCue.reset();
    impl_->outputLatency.store(0.0);
    impl_->eraseRetiredPlans();
    log("audio", "engine stopped");
}

void AudioEngine::addSource(const Uuid& id, AudioChannel* channel)
{
    if (!channel)
        return;
    std::lock_guard lock(impl_->engineMutex);
    Impl::SourceRecord& record = impl_->sources[id];
    const bool replaced = record.channel && record.channel != channel;
    record.channel = channel;
    if (!record.mix)
        record.mix = std::make_unique<SourceMix>();
    impl_->rebuildPlan();
    if (replaced)
        impl_->waitPlanRetired();
}

void AudioEngine::removeSource(const Uuid& id)
{
    std::lock_guard lock(impl_->engineMutex);
    const auto found = impl_->sources.find(id);
    if (found == impl_->sources.end())
        return;
    // The working state outlives the plans that still point at it.
    std::unique_ptr<SourceMix> mix = std::move(found->second.mix);
    impl_->sources.erase(found);
    impl_->rebuildPlan();
    impl_->waitPlanRetired();
}

void AudioEngine::setProgramSources(std::vector<Uuid> ids)
{
    std::lock_guard lock(impl_->engineMutex);
    if (ids == impl_->programSources)
        return;
    impl_->programSources = std::move(ids);
    impl_->rebuildPlan();
}

void AudioEngine::setCueSource(std::optional<Uuid> id)
{
    std::lock_guard lock(impl_->engineMutex);
    if (id == impl_->cueSource)
        return;
    impl_->cueSource = id;
    impl_->rebuildPlan();
}

std::shared_ptr<AudioTapReader> AudioEngine::addTap(const AudioTapSource& source, double seconds)
{
    // NaN asks for the minimum; an absurd length is capped at an hour rather than failing to
    // allocate.
    constexpr double kLongestSeconds = 3600.0;
    const double clamped = seconds > 0.5 ? std::min(seconds, kLongestSeconds) : 0.5;
    auto reader = std::make_shared<AudioTapReader>(static_cast<int64_t>(clamped * kEngineSampleRate));
    std::lock_guard lock(impl_->engineMutex);
    reader->seek(impl_->mixer.samplePosition());
    impl_->taps.emplace(impl_->nextTapId++, Impl::TapRecord{source, reader});
    impl_->rebuildPlan();
    return reader;
}

void AudioEngine::removeTap(const std::shared_ptr<AudioTapReader>& reader)
{
    std::lock_guard lock(impl_->engineMutex);
    const size_t removed = std::erase_if(impl_->taps, [&](const auto& entry) { return entry.second.reader == reader; });
    if (removed > 0)
        impl_->rebuildPlan();
}

AudioEngine::Clock AudioEngine::clock() const
{
    return impl_->mixer.clock();
}

float AudioEngine::mainLevel() const
{
    return impl_->mixer.mainLevel();
}

float AudioEngine::programLevel() const
{
    return impl_->mixer.programLevel();
}

double AudioEngine::outputLatency() const
{
    return impl_->outputLatency.load(std::memory_order_relaxed);
}

void AudioEngine::setCueVolume(float volume)
{
    // NaN is no volume at all: treat it as silence rather than letting it reach the cue bus.
    const float clamped = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f);
    impl_->cueVolume.store(clamped, std::memory_order_relaxed);
}

float AudioEngine::cueVolume() const
{
    return impl_->cueVolume.load(std::memory_order_relaxed);
}

void AudioEngine::Impl::rebuildPlan()
{
    auto plan = std::make_unique<MixPlan>();
    plan->sources.reserve(sources.size());
    std::unordered_map<Uuid, int32_t> indexOf;
    for (const auto& [id, record] : sources) {
        MixPlan::Source entry;
        entry.id = id;
        entry.channel = record.channel;
        entry.mix = record.mix.get();
        entry.inProgram = std::find(programSources.begin(), programSources.end(), id) != programSources.end();
        entry.isCue = cueSource == id;
        indexOf.emplace(id, static_cast<int32_t>(plan->sources.size()));
        plan->sources.push_back(entry);
    }
    plan->taps.reserve(taps.size());
    for (const auto& [tapId, record] : taps) {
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

    const uint64_t generation = planGeneration.load() + 1;
    if (currentPlan)
        retiredPlans.emplace_back(generation, std::move(currentPlan));
    currentPlan = std::move(plan);
    publishedPlan.store(currentPlan.get(), std::memory_order_release);
    planGeneration.store(generation, std::memory_order_release);
    if (running)
        renderWake.set();
    eraseRetiredPlans();
}

void AudioEngine::Impl::eraseRetiredPlans()
{
    const uint64_t acknowledged = acknowledgedGeneration.load(std::memory_order_acquire);
    std::erase_if(retiredPlans, [&](const auto& retired) { return !running || retired.first <= acknowledged; });
}

void AudioEngine::Impl::waitPlanRetired()
{
    if (running) {
        const uint64_t generation = planGeneration.load();
        for (uint64_t seen = acknowledgedGeneration.load(std::memory_order_acquire); seen < generation;
             seen = acknowledgedGeneration.load(std::memory_order_acquire))
            acknowledgedGeneration.wait(seen, std::memory_order_acquire);
    }
    eraseRetiredPlans();
}

} // namespace korvo
