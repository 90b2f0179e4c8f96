// The render thread of OutputManager: one pass (the tick) decides what to compose, composes it
// under one hold of the Gpu's lock, hands finished read-backs on, and sleeps on the wake event,
// the frame-arrived event, the deadline timer and the screens until the next pass is worth it.

#include "core/gpu.h"
#include "core/monotonic_clock.h"
#include "inputs/frame_arrival.h"
#include "render/output_compositor.h"
#include "render/output_geometry.h"
#include "render/outputs/output_manager_impl.h"
#include "platform/thread_name.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <limits>

namespace korvo {
namespace {

constexpr int64_t kFrequency = MonotonicClock::ticksPerSecond();
constexpr size_t kMaxWaitHandles = 64;

struct SenderRender {
    OutputSlot* slot = nullptr;
    bool repeat = false;
};

struct SenderDue {
    int64_t at = 0;      // when the output's next picture is due
    bool repeat = false; // it would only repeat what the output last sent
};

// Low latency: a changed picture goes out half a period after the last fresh one, an animating
// one every period, and an unchanged one is repeated after one and a half periods.
SenderDue lowLatencyDue(const OutputSlot& slot, const MixerSnapshot& snap, int64_t period)
{
    const OutputContent content = resolveOutputBusContent(snap, slot.number);
    const FrameSize size = outputFrameSize(snap, slot.number);
    if (!slot.stamp.matches(snap, content, evenFrameSide(size.width), evenFrameSide(size.height)))
        return {slot.lastFresh + period / 2, false};
    if (slot.stamp.animating)
        return {slot.lastRender + period, false};
    return {slot.lastRender + 3 * period / 2, true};
}

struct ScreenRender {
    RenderScreen* screen = nullptr;
    RenderTarget* backBuffer = nullptr;
    ProbeSample sample;
};

// Hands a drawn screen frame to its window and counts it in the window's probe. Gpu lock held.
void presentScreen(ScreenRender& render)
{
    const int64_t submitted = MonotonicClock::ticks();
    const bool shown = render.screen->window->present();
    render.screen->ready = false;
    render.screen->presented = true;
    OutputProbe& probe = render.screen->window->probe();
    if (!shown) {
        probe.countDrop();
        return;
    }
    probe.countFrame();
    if (render.sample.arrival != 0) {
        render.sample.submit = submitted;
        render.sample.sent = MonotonicClock::ticks();
        probe.addSample(render.sample);
    }
}

// The keep-warm work: an 8 x 8 clear, made the first time it is needed.
void clearKeepWarmTarget(Gpu& gpu, std::unique_ptr<RenderTarget>& target)
{
    std::lock_guard lock(gpu.contextLock);
    if (!target)
        target = std::make_unique<RenderTarget>(gpu);
    if (!target->texture() && !createRenderTarget(8, 8, GL_RGBA8, *target))
        return;
    glBindFramebuffer(GL_FRAMEBUFFER, target->framebuffer());
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glFlush();
}

} // namespace

void OutputManager::Impl::renderThread()
{
    setCurrentThreadName("Korvo render");
    while (!stopping) {
        renderTick();
        bool copiesInFlight = std::any_of(slots.begin(), slots.end(), [](const auto& slot) {
            return slot->ring.hasCopyInFlight();
        });
        {
            std::lock_guard lock(tapMutex);
            copiesInFlight = copiesInFlight || std::any_of(taps.begin(), taps.end(), [](const auto& tap) {
                                 return tap->ring.hasCopyInFlight();
                             });
        }
        waitForWork(copiesInFlight);
    }
    drain();
}

void OutputManager::Impl::waitForWork(bool pollCopies)
{
    std::vector<pollfd> fds = {{wake.fd(), POLLIN, 0}, {frameArrivedEvent(), POLLIN, 0}, {timer.fd(), POLLIN, 0}};
    std::vector<RenderScreen*> waiting;
    for (RenderScreen& screen : renderScreens) {
        const int ready = screen.window->readyEvent();
        if (screen.ready || ready < 0 || fds.size() >= kMaxWaitHandles)
            continue;
        fds.push_back({ready, POLLIN, 0});
        waiting.push_back(&screen);
    }
    // Read-back completion is learnt by polling the fences: every millisecond while a copy is
    // in flight.
    ::poll(fds.data(), fds.size(), pollCopies ? 1 : 250);
    if (fds[0].revents & POLLIN)
        wake.clear();
    if (fds[1].revents & POLLIN)
        takeFrameArrived();
    if (fds[2].revents & POLLIN)
        timer.clear();
    for (size_t i = 0; i < waiting.size(); ++i) {
        if ((fds[i + 3].revents & POLLIN) && waiting[i]->window->takeReady())
            waiting[i]->ready = true;
    }
}

void OutputManager::Impl::renderTick()
{
    const int64_t now = MonotonicClock::ticks();
    processScreenCommands();
    const std::shared_ptr<const MixerSnapshot> snapshotPointer = snapshot();
    if (!snapshotPointer) {
        timer.cancel();
        return;
    }
    const MixerSnapshot& snap = *snapshotPointer;
    syncSenders(snap);

    int rateNum = 25;
    int rateDen = 1;
    frameRateRational(snap.frameRate, rateNum, rateDen);
    const bool low = lowLatency.load();
    pacer.update(now, rateNum, rateDen, low);
    const int64_t period = pacer.period();

    std::array<std::array<std::shared_ptr<IOutputSender>, 2>, kOutputCount> senders;
    {
        std::lock_guard lock(sendersMutex);
        for (size_t i = 0; i < slots.size(); ++i)
            senders[i] = slots[i]->senders;
    }
    const auto hasSender = [&](size_t i) { return senders[i][0] || senders[i][1]; };
    bool anySender = false;
    for (size_t i = 0; i < slots.size(); ++i)
        anySender = anySender || hasSender(i);

    int64_t deadline = std::numeric_limits<int64_t>::max();
    const FramePacer::Due due = pacer.take(now);
    if (due.due && !low && due.skipped > 0) {
        for (size_t i = 0; i < slots.size(); ++i) {
            if (OutputProbe* probe = dropProbe(*slots[i], senders[i])) {
                for (int64_t skipped = 0; skipped < due.skipped; ++skipped)
                    probe->countDrop();
            }
        }
    }
    size_t tapCount = 0;
    {
        std::lock_guard lock(tapMutex);
        tapCount = taps.size();
    }
    if ((!low && anySender) || tapCount > 0)
        deadline = std::min(deadline, pacer.nextDue());

    std::vector<SenderRender> senderRenders;
    for (size_t i = 0; i < slots.size(); ++i) {
        if (!hasSender(i))
            continue;
        OutputSlot& slot = *slots[i];
        if (!low) {
            if (due.due)
                senderRenders.push_back({&slot, false});
            continue;
        }
        const SenderDue next = lowLatencyDue(slot, snap, period);
        if (now >= next.at)
            senderRenders.push_back({&slot, next.repeat});
        else
            deadline = std::min(deadline, next.at);
    }

    dropRemovedTaps();
    std::vector<std::shared_ptr<Tap>> dueTaps;
    if (due.due) {
        std::lock_guard lock(tapMutex);
        for (const auto& tap : taps) {
            if (!tap->stopping)
                dueTaps.push_back(tap);
        }
    }
    // An input's own frame goes to its taps as it is, without the Gpu's lock: a subscriber's
    // callback never holds up the graphics work of other threads.
    std::erase_if(dueTaps, [&](const std::shared_ptr<Tap>& tap) {
        if (tap->startIndex < 0)
            tap->startIndex = due.index;
        return passThrough(*tap, snap, due.time, due.index - tap->startIndex);
    });

    std::vector<ScreenRender> screenRenders;
    bool anyScreenReady = std::any_of(renderScreens.begin(), renderScreens.end(),
                                      [](const RenderScreen& s) { return s.ready; });
    if (anyScreenReady) {
        std::lock_guard lock(gpu->contextLock);
        for (RenderScreen& screen : renderScreens) {
            if (!screen.ready)
                continue;
            RenderTarget* backBuffer = screen.window->ensureBackBuffer();
            if (!backBuffer)
                continue;
            const OutputContent content = resolveOutputContent(snap, screen.window->outputNumber());
            if (screen.presented && !screen.stamp.animating &&
                screen.stamp.matches(snap, content, backBuffer->width(), backBuffer->height()))
                continue;
            screenRenders.push_back({&screen, backBuffer, {}});
        }
    }

    const double nowSeconds = MonotonicClock::ticksToSeconds(now);
    bool anyAnimating = false;
    bool panesActive = false;
    const bool panesDue = panesNeedRender(snap, nowSeconds, anyAnimating, panesActive);
    if (anyAnimating)
        deadline = std::min(deadline, now + kFrequency / 120);

    bool gpuPending = std::any_of(slots.begin(), slots.end(), [](const auto& slot) {
        return slot->ring.needsService();
    });
    {
        std::lock_guard lock(tapMutex);
        gpuPending = gpuPending || std::any_of(taps.begin(), taps.end(), [](const auto& tap) {
                         return tap->ring.needsService();
                     });
    }

    const bool keepWarm = gpuKeepWarm.load() && (anySender || tapCount > 0 || !renderScreens.empty() || panesActive);
    const bool composing = !senderRenders.empty() || !dueTaps.empty() || !screenRenders.empty() || panesDue ||
                           compositor->hasBrightnessProbes();
    const bool work = gpuPending || composing;
    if (work) {
        lastGpuWork = now;
    } else if (keepWarm && now - lastGpuWork >= kFrequency / 500) {
        clearKeepWarmTarget(*gpu, keepWarmTarget);
        lastGpuWork = now;
    }
    if (keepWarm)
        deadline = std::min(deadline, lastGpuWork + kFrequency / 500);

    if (work) {
        std::vector<std::pair<OutputSlot*, ReadbackHold>> senderPictures;
        {
            std::lock_guard lock(gpu->contextLock);
            std::vector<ReadbackHold> collected;
            const auto collect = [&](ReadbackRing& ring, const auto& handOn) {
                ring.releaseUnmapped();
                ring.collectCompleted(*fence, collected);
                for (ReadbackHold& picture : collected)
                    handOn(std::move(picture));
                collected.clear();
            };
            for (const auto& slot : slots)
                collect(slot->ring, [&](ReadbackHold picture) { senderPictures.emplace_back(slot.get(), std::move(picture)); });
            std::lock_guard tapLock(tapMutex);
            for (const auto& tap : taps)
                collect(tap->ring, [&](ReadbackHold picture) { handOver(*tap, std::move(picture)); });
        }
        // The pictures read back go out before this pass composes the next ones, which on a busy
        // machine can take most of a frame; and after the lock is let go: a full-bandwidth NDI
        // send may wait for the runtime to release the picture before.
        for (auto& [slot, picture] : senderPictures)
            deliverSenderFrame(*slot, std::move(picture));
    }

    // A pass that only collects read-backs (every millisecond while copies are in flight) is no
    // frame: the compositor's caches, which age by frames, are left alone, and so is the lock.
    if (composing) {
        std::lock_guard lock(gpu->contextLock);
        compositor->beginFrame(snapshotPointer, now);
        for (const SenderRender& render : senderRenders)
            renderSenderOutput(*render.slot, snap, now, render.repeat, due.due ? due.time : now);
        for (const auto& tap : dueTaps)
            renderTap(*tap, snap, due.time, due.index - tap->startIndex);
        for (ScreenRender& render : screenRenders)
            render.sample = renderScreen(*render.screen, *render.backBuffer, snap);
        if (panesDue)
            renderPanes(snap);
        compositor->endFrame();
        glFlush();

        for (ScreenRender& render : screenRenders)
            presentScreen(render);
    }

    if (lastProbeLog == 0)
        lastProbeLog = now;
    if (now - lastProbeLog >= kFrequency) {
        logProbes(now);
        lastProbeLog = now;
    }
    deadline = std::min(deadline, lastProbeLog + kFrequency);
    timer.armAt(deadline);
}

void OutputManager::Impl::drain()
{
    {
        std::lock_guard lock(tapMutex);
        for (const auto& tap : taps)
            stopTap(*tap);
    }
    for (int pass = 0; pass < 50; ++pass) {
        bool busy = false;
        {
            std::lock_guard lock(gpu->contextLock);
            std::vector<ReadbackHold> collected;
            for (const auto& slot : slots) {
                slot->ring.releaseUnmapped();
                slot->ring.collectCompleted(*fence, collected);
                collected.clear();
                slot->ring.releaseUnmapped();
                busy = busy || (slot->ring.hasBusySlot() && slot->ring.hasCopyInFlight());
            }
        }
        if (!busy)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::lock_guard lock(gpu->contextLock);
    for (RenderScreen& screen : renderScreens)
        screen.window->releaseBackBuffer();
}

} // namespace korvo
