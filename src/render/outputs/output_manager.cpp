#include "render/outputs/output_manager.h"

#include "core/gpu.h"
#include "core/log.h"
#include "core/ui_thread.h"
#include "inputs/input.h"
#include "mixer/mixer_state.h"
#include "render/output_compositor.h"
#include "render/outputs/output_manager_impl.h"

#include <algorithm>
#include <cmath>

namespace korvo {

int evenFrameSide(double side)
{
    return evenFrameSide(static_cast<int>(std::lround(side)));
}

int evenFrameSide(int side)
{
    return std::max(side & ~1, 2);
}

WholeRect wholePixels(const Rect& rect)
{
    const auto nearest = [](double v) { return static_cast<int>(std::lround(v)); };
    const int x0 = nearest(rect.x);
    const int y0 = nearest(rect.y);
    return {x0, y0, nearest(rect.x + rect.width) - x0, nearest(rect.y + rect.height) - y0};
}

OutputManager::Impl::Impl(OutputManager& manager, Gpu* sharedGpu, OutputCompositor* sharedCompositor)
    : owner(manager), gpu(sharedGpu), compositor(sharedCompositor)
{
    for (int n = 1; n <= kOutputCount; ++n)
        slots[static_cast<size_t>(n - 1)] = std::make_unique<OutputSlot>(*gpu, n);
}

OutputManager::Impl::~Impl() = default;

std::shared_ptr<const MixerSnapshot> OutputManager::Impl::snapshot()
{
    std::lock_guard lock(sourceMutex);
    return snapshotSource ? snapshotSource() : nullptr;
}

OutputManager::OutputManager(Gpu* gpu, OutputCompositor* compositor)
    : impl_(std::make_unique<Impl>(*this, gpu, compositor))
{
}

OutputManager::~OutputManager()
{
    stop();
    impl_->stopAllTaps(); // taps added while stopped
    if (impl_->mixer)
        impl_->mixer->changed.unsubscribe(impl_->mixerSubscription);
    std::lock_guard lock(impl_->gpu->contextLock);
    impl_->keepWarmTarget.reset();
    impl_->fence.reset();
}

void OutputManager::attachMixer(MixerState& mixer)
{
    if (impl_->mixer)
        impl_->mixer->changed.unsubscribe(impl_->mixerSubscription);
    impl_->mixer = &mixer;
    setSnapshotSource([&mixer] { return mixer.snapshot(); });
    const auto updateInputNames = [this] {
        OutputCompositor::NameTable names;
        for (const auto& input : impl_->mixer->inputs())
            names.emplace(input->id, input->name);
        impl_->compositor->setInputNames(std::move(names));
    };
    updateInputNames();
    impl_->mixerSubscription = mixer.changed.subscribe([updateInputNames](unsigned mask) {
        if (mask & MixerChange::Inputs)
            updateInputNames();
    });
}

void OutputManager::setSnapshotSource(SnapshotSource source)
{
    {
        std::lock_guard lock(impl_->sourceMutex);
        impl_->snapshotSource = std::move(source);
    }
    impl_->wake.set();
}

void OutputManager::setAudioTapHooks(OpenAudioTap open, CloseAudioTap close)
{
    impl_->openAudioTap = std::move(open);
    impl_->closeAudioTap = std::move(close);
}

void OutputManager::setSenderFactory(ISenderFactory* factory)
{
    impl_->senderFactory = factory;
}

void OutputManager::setScreenHost(IScreenHost* host)
{
    impl_->screenHost = host;
}

void OutputManager::setGpuKeepWarm(bool on)
{
    impl_->gpuKeepWarm.store(on);
    impl_->wake.set();
}

bool OutputManager::start(std::string* error)
{
    Impl& d = *impl_;
    if (d.started)
        return true;
    std::string reason;
    if (!d.compositor->initialize(reason)) {
        if (error)
            *error = reason;
        return false;
    }
    {
        std::lock_guard lock(d.sourceMutex);
        if (!d.snapshotSource) {
            if (error)
                *error = "No mixer is attached to the outputs.";
            return false;
        }
    }
    {
        std::lock_guard lock(d.gpu->contextLock);
        if (!d.fence)
            d.fence = std::make_unique<ReadbackFence>(*d.gpu);
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &d.maxTextureSide);
    }
    d.stopping = false;
    d.started = true;
    {
        std::lock_guard lock(d.commandMutex);
        for (const auto& [number, window] : d.outputWindows)
            d.pendingAdds.push_back(window);
    }
    d.renderWorker = std::thread([&d] { d.renderThread(); });
    d.audioWorker = std::thread([&d] { d.audioThread(); });
    d.startSenderThread();
    log("outputs", "Render thread started (fence sync, {} mode)", d.lowLatency ? "low-latency" : "fixed-clock");
    return true;
}

void OutputManager::stop()
{
    Impl& d = *impl_;
    if (!d.started)
        return;
    d.stopping = true;
    d.wake.set();
    d.renderWorker.join();
    d.audioWorker.join();
    d.stopSenderThread();
    d.started = false;

    d.stopAllTaps();

    d.renderScreens.clear();
    d.outputWindows.clear();
    d.retiredScreens.clear();
    d.assignments.clear();
    {
        std::lock_guard lock(d.commandMutex);
        d.pendingAdds.clear();
        d.pendingRemoves.clear();
    }
    d.releasePanes();
    *d.alive = false;
    d.alive = std::make_shared<bool>(true);
    log("outputs", "Stopped");
}

bool OutputManager::isStarted() const
{
    return impl_->started;
}

std::string OutputManager::senderStatus(int output, SenderKind kind)
{
    if (output < 1 || output > kOutputCount)
        return {};
    std::shared_ptr<IOutputSender> sender;
    {
        std::lock_guard lock(impl_->sendersMutex);
        sender = impl_->slots[static_cast<size_t>(output - 1)]->senders[static_cast<size_t>(kind)];
    }
    return sender ? sender->statusText() : std::string();
}

std::vector<ScreenInfo> OutputManager::screens()
{
    std::vector<ScreenInfo> list;
    if (!impl_->screenHost)
        return list;
    const std::optional<std::string> mainDisplay = impl_->screenHost->mainWindowDisplay();
    for (const DisplayInfo& display : impl_->screenHost->displays())
        list.push_back({display.id, display.name, display.x, display.y, display.width, display.height,
                        mainDisplay && *mainDisplay == display.id});
    return list;
}

std::optional<std::string> OutputManager::screenForOutput(int output)
{
    const auto found = impl_->assignments.find(output);
    if (found == impl_->assignments.end())
        return std::nullopt;
    return found->second;
}

void OutputManager::setScreen(int output, std::optional<std::string> displayId)
{
    Impl& d = *impl_;
    if (output < 1 || output > kOutputCount)
        return;
    const auto window = d.outputWindows.find(output);
    const auto assigned = d.assignments.find(output);
    if (displayId && window != d.outputWindows.end() && assigned != d.assignments.end() &&
        assigned->second == *displayId)
        return;
    if (window != d.outputWindows.end()) {
        if (d.started) {
            d.retiredScreens.push_back(window->second);
            std::lock_guard lock(d.commandMutex);
            d.pendingRemoves.push_back(window->second.get());
        }
        d.outputWindows.erase(window);
        d.wake.set();
    }
    d.assignments.erase(output);
    if (!displayId)
        return;
    d.assignments[output] = *displayId;
    if (!d.screenHost)
        return;
    for (const DisplayInfo& display : d.screenHost->displays()) {
        if (display.id != *displayId)
            continue;
        std::weak_ptr<bool> alive = d.alive;
        auto screen = d.screenHost->open(output, display, [this, alive] {
            UiThread::post([this, alive] {
                if (const auto token = alive.lock(); token && *token)
                    impl_->onDisplayChanged();
            });
        });
        if (!screen)
            return;
        d.outputWindows[output] = screen;
        if (d.started) {
            std::lock_guard lock(d.commandMutex);
            d.pendingAdds.push_back(std::move(screen));
        }
        d.wake.set();
        return;
    }
}

void OutputManager::Impl::onDisplayChanged()
{
    if (!screenHost)
        return;
    const std::vector<DisplayInfo> displays = screenHost->displays();
    const auto chosen = assignments;
    for (const auto& [output, displayId] : chosen) {
        const auto display = std::find_if(displays.begin(), displays.end(),
                                          [&](const DisplayInfo& d) { return d.id == displayId; });
        if (display == displays.end()) {
            owner.setScreen(output, std::nullopt);
            continue;
        }
        if (const auto window = outputWindows.find(output); window != outputWindows.end())
            window->second->placeTopmost(*display);
    }
}

void OutputManager::clearScreens()
{
    for (int n = 1; n <= kOutputCount; ++n)
        setScreen(n, std::nullopt);
}

bool OutputManager::isWindowOnOutputScreen()
{
    if (!impl_->screenHost)
        return false;
    const std::optional<std::string> mainDisplay = impl_->screenHost->mainWindowDisplay();
    if (!mainDisplay)
        return false;
    for (const auto& [output, window] : impl_->outputWindows) {
        const auto assigned = impl_->assignments.find(output);
        if (assigned != impl_->assignments.end() && assigned->second == *mainDisplay)
            return true;
    }
    return false;
}

bool OutputManager::ndiAvailable()
{
    return impl_->senderFactory && impl_->senderFactory->available(SenderKind::ndi);
}

bool OutputManager::ndiHxAvailable()
{
    return ndiAvailable() && impl_->senderFactory->compressedAvailable();
}

bool OutputManager::omtAvailable()
{
    return impl_->senderFactory && impl_->senderFactory->available(SenderKind::omt);
}

OutputStats OutputManager::outputStats(int output)
{
    if (output < 1 || output > kOutputCount)
        return {};
    const auto sawFrames = [](const ProbeReport& report) { return report.fps > 0 || report.samples != 0; };
    const auto toStats = [](const ProbeReport& report) {
        return OutputStats{report.sent.p50, report.sent.p95, report.sent.p99, report.fps, report.drops};
    };
    OutputSlot& slot = *impl_->slots[static_cast<size_t>(output - 1)];
    for (OutputProbe& probe : slot.probes) {
        if (const ProbeReport report = probe.lastReport(); sawFrames(report))
            return toStats(report);
    }
    std::lock_guard lock(impl_->statsMutex);
    const auto screen = impl_->screenStats.find(output);
    return screen != impl_->screenStats.end() ? toStats(screen->second) : OutputStats{};
}

bool OutputManager::lowLatency()
{
    return impl_->lowLatency;
}

void OutputManager::setLowLatency(bool on)
{
    impl_->lowLatency.store(on);
    impl_->wake.set();
}

} // namespace korvo
