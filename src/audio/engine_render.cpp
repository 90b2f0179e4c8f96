#include "audio/engine_render.h"

#include "core/monotonic_clock.h"
#include "audio/audio_output.h"
#include "audio/thread_guard.h"
#include "platform/thread_priority.h"
#include "audio/timer_pacer.h"
#include "platform/stop_event.h"
#include "platform/thread_name.h"

#include <poll.h>

#include <array>

namespace korvo {

namespace {

// The longest the render thread sleeps: also how soon it notices a main device that stopped
// asking for data without reporting an error.
constexpr int kLongestWaitMs = 100;

} // namespace

void EngineRender::run(std::stop_token stop)
{
    setCurrentThreadName("Audio render");
    raiseCurrentThreadPriority(ThreadRole::soundRender);
    completions_.attachToCurrentThread();
    publishSound(silence_.started(MonotonicClock::ticks()));
    runGuarded("render thread", [&] { renderLoop(stop); });
    links_.renderEnded();
    // The device side owns and frees the outputs.
    currentMain_ = nullptr;
    currentCue_ = nullptr;
    CompletionHandoff::detachFromCurrentThread();
}

const MixPlan* EngineRender::acknowledgePlan()
{
    const uint64_t generation = links_.planGeneration.load(std::memory_order_acquire);
    const MixPlan* plan = links_.publishedPlan.load(std::memory_order_acquire);
    if (generation != links_.acknowledgedGeneration.load(std::memory_order_relaxed)) {
        links_.acknowledgedGeneration.store(generation, std::memory_order_release);
        links_.acknowledgedGeneration.notify_all();
    }
    return plan;
}

void EngineRender::mixOneBlock(const MixPlan* plan)
{
    const bool cueActive = currentCue_ != nullptr;
    const BlockMixer::Result result = mixer_.mixBlock(plan, links_.cueVolume.load(std::memory_order_relaxed), cueActive);
    if (cueActive) {
        const AudioBlock& left = result.cueHasSignal ? mixer_.cueLeft() : BlockMixer::silence();
        const AudioBlock& right = result.cueHasSignal ? mixer_.cueRight() : BlockMixer::silence();
        pushCue(left.data(), right.data());
    }
}

void EngineRender::renderLoop(const std::stop_token& stop)
{
    const StopEvent stopEvent(stop);
    TimerPacer pacer;
    pacer.restart(MonotonicClock::ticks());
    bool timerPaced = true;

    while (!stop.stop_requested()) {
        const MixPlan* topPlan = acknowledgePlan();
        if (links_.outputGeneration.load(std::memory_order_acquire)
            != links_.acknowledgedOutputGeneration.load(std::memory_order_relaxed))
            adoptOutputs(topPlan);

        std::array<pollfd, 5> waits{};
        nfds_t count = 0;
        waits[count++] = {stopEvent.fd(), POLLIN, 0};
        waits[count++] = {links_.renderWake.fd(), POLLIN, 0};
        if (currentMain_)
            waits[count++] = {currentMain_->stream->waitFd(), POLLIN, 0};
        if ((timerPaced || !currentMain_) && pacer.fd() >= 0) {
            pacer.arm(MonotonicClock::ticks());
            waits[count++] = {pacer.fd(), POLLIN, 0};
        }
        if (currentCue_)
            waits[count++] = {currentCue_->stream->waitFd(), POLLIN, 0};
        poll(waits.data(), count, kLongestWaitMs);
        if (stop.stop_requested())
            break;
        if (waits[1].revents & POLLIN)
            links_.renderWake.clear();

        const MixPlan* plan = acknowledgePlan();
        if (currentMain_ && !serviceMain(*currentMain_, plan))
            dropMain();

        const int64_t now = MonotonicClock::ticks();
        publishSound(silence_.look(now));
        // Paced by the main device while it asks for data, else by the timer: a main device that
        // wants nothing for the stall limit (a sink still waking up, or one that hangs before it
        // is found failed) no longer paces the engine. Every switch into timer pacing counts from
        // now, so no burst follows a lost or silent device.
        const bool mainIdle = currentMain_ && mainIdleSince_ >= 0 && now - mainIdleSince_ > kStallTicks;
        const bool wantTimer = !currentMain_ || mainIdle;
        if (wantTimer && !timerPaced)
            pacer.restart(now);
        timerPaced = wantTimer;
        if (timerPaced) {
            const int64_t due = pacer.blocksDue(now);
            for (int64_t i = 0; i < due; ++i)
                mixOneBlock(plan);
        }
        if (currentCue_ && !serviceCue(*currentCue_))
            dropCue();
    }
}

} // namespace korvo
