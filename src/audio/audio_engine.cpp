#include "audio/audio_engine.h"

#include "core/log.h"
#include "core/monotonic_clock.h"
#include "audio/audio_engine_impl.h"
#include "audio/sinc_resampler.h"

#include <algorithm>
#include <cmath>

namespace korvo {

namespace {

// The longest tap: a minute is 23 MB of samples, which a machine that runs the switcher
// allocates without fail, and it is many times what any consumer buffers (the network outputs
// ask for 4 s). An hour would be 1.4 GB, which can fail, and would be zeroed on the caller's
// thread.
constexpr double kLongestTapSeconds = static_cast<double>(AudioTapReader::kMaxCapacity) / kEngineSampleRate;

} // namespace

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
    std::lock_guard lifecycle(impl_->lifecycleMutex);
    if (impl_->renderThread.joinable())
        return;
    impl_->control.markRunning(true);
    // Whatever was handed over last was adopted (or none was): nothing is pending.
    impl_->links.acknowledgedOutputGeneration.store(impl_->links.outputGeneration.load());
    impl_->completions.start();
    impl_->renderThread = std::jthread([impl = impl_.get()](std::stop_token stop) { impl->render.run(stop); });
    if (impl_->devicesEnabled)
        impl_->deviceThread = std::jthread([impl = impl_.get()](std::stop_token stop) { impl->devices.run(stop); });
    log("audio", "engine started ({} Hz, {}-frame blocks, devices {})", kEngineSampleRate, kEngineBlockFrames,
        impl_->devicesEnabled ? "on" : "off");
}

void AudioEngine::stop()
{
    std::lock_guard lifecycle(impl_->lifecycleMutex);
    if (!impl_->renderThread.joinable())
        return;
    // The device thread hands over no outputs before it ends, while the render thread still
    // acknowledges; only then does the render thread stop. The stop request also ends any wait
    // for the sound server at once, so a hanging server does not hold this up.
    if (impl_->deviceThread.joinable()) {
        impl_->deviceThread.request_stop();
        impl_->deviceThread.join();
    }
    impl_->renderThread.request_stop();
    impl_->renderThread.join();
    impl_->completions.stop();
    impl_->control.markRunning(false);
    impl_->devices.releaseOutputs();
    log("audio", "engine stopped");
}

void AudioEngine::addSource(const Uuid& id, AudioChannel* channel)
{
    impl_->control.addSource(id, channel);
}

void AudioEngine::removeSource(const Uuid& id)
{
    impl_->control.removeSources({id});
}

void AudioEngine::removeSources(const std::vector<Uuid>& ids)
{
    impl_->control.removeSources(ids);
}

void AudioEngine::setProgramSources(std::vector<Uuid> ids)
{
    impl_->control.setProgramSources(std::move(ids));
}

void AudioEngine::setCueSource(std::optional<Uuid> id)
{
    impl_->control.setCueSource(id);
}

std::shared_ptr<AudioTapReader> AudioEngine::addTap(const AudioTapSource& source, double seconds)
{
    // NaN asks for the minimum.
    const double clamped = seconds > 0.5 ? std::min(seconds, kLongestTapSeconds) : 0.5;
    auto reader = std::make_shared<AudioTapReader>(static_cast<int64_t>(clamped * kEngineSampleRate));
    reader->seek(impl_->render.samplePosition());
    impl_->control.addTap(source, reader);
    return reader;
}

void AudioEngine::removeTap(const std::shared_ptr<AudioTapReader>& reader)
{
    impl_->control.removeTap(reader);
}

AudioEngine::Clock AudioEngine::clock() const
{
    return impl_->render.clock();
}

float AudioEngine::mainLevel() const
{
    return impl_->render.mainLevel();
}

float AudioEngine::programLevel() const
{
    return impl_->render.programLevel();
}

double AudioEngine::outputLatency() const
{
    return impl_->links.outputLatency.load(std::memory_order_relaxed);
}

void AudioEngine::setCueVolume(float volume)
{
    // NaN is no volume at all: treat it as silence rather than letting it reach the cue bus.
    const float clamped = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f);
    impl_->links.cueVolume.store(clamped, std::memory_order_relaxed);
}

float AudioEngine::cueVolume() const
{
    return impl_->links.cueVolume.load(std::memory_order_relaxed);
}

void AudioEngine::setMainDevice(const std::string& id)
{
    impl_->devices.setMainDevice(id);
}

void AudioEngine::setCueDevice(const std::string& id)
{
    impl_->devices.setCueDevice(id);
}

std::string AudioEngine::mainDevice() const
{
    return impl_->devices.mainDevice();
}

std::string AudioEngine::cueDevice() const
{
    return impl_->devices.cueDevice();
}

bool AudioEngine::cueSharesMainDevice() const
{
    return impl_->devices.cueSharesMainDevice();
}

std::vector<AudioDeviceInfo> AudioEngine::outputDevices() const
{
    return impl_->devices.outputDevices();
}

std::vector<AudioDeviceInfo> AudioEngine::inputDevices() const
{
    return impl_->devices.inputDevices();
}

AudioEngine::MainOutputStatus AudioEngine::mainOutputStatus() const
{
    if (!impl_->devicesEnabled)
        return {};
    return impl_->devices.mainOutputStatus(impl_->links.mainSound.read(), MonotonicClock::ticks());
}

void AudioEngine::refreshDevices()
{
    if (!impl_->devicesEnabled)
        return;
    // While running, the device thread lists (and then re-resolves the outputs and tells `changed`).
    if (impl_->control.running()) {
        impl_->links.devicesChanged.store(true);
        impl_->links.deviceWake.set();
        return;
    }
    impl_->devices.listNow();
}

} // namespace korvo
