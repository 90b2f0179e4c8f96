#include "app/monotonic_clock.h"
#include "audio/audio_engine_impl.h"
#include "audio/thread_priority.h"
#include "audio/timer_pacer.h"

#include <poll.h>
#include <pthread.h>

#include <array>
#include <limits>

namespace korvo {

namespace {

// The longest the render thread sleeps: also how soon it notices a main device that stopped
// asking for data without reporting an error.
constexpr int kLongestWaitMs = 100;
// A main device that wants nothing for this long (a sink still waking up, or one that hangs
// before it is found failed) no longer paces the engine: the timer does, beside it.
constexpr int64_t kMainIdleTicks = MonotonicClock::ticksPerSecond() / 1000 * AudioPlaybackStream::kStallMilliseconds;

} // namespace

const MixPlan* AudioEngine::Impl::acknowledgePlan()
{
    const uint64_t generation = planGeneration.load(std::memory_order_acquire);
    const MixPlan* plan = publishedPlan.load(std::memory_order_acquire);
    if (generation != acknowledgedGeneration.load(std::memory_order_relaxed)) {
        acknowledgedGeneration.store(generation, std::memory_order_release);
        acknowledgedGeneration.notify_all();
    }
    return plan;
}

void AudioEngine::Impl::mixOneBlock(const MixPlan* plan)
{
    const bool cueActive = currentCue != nullptr;
    const BlockMixer::Result result = mixer.mixBlock(plan, cueVolume.load(std::memory_order_relaxed), cueActive);
    if (cueActive) {
        const AudioBlock& left = result.cueHasSignal ? mixer.cueLeft() : BlockMixer::silence();
        const AudioBlock& right = result.cueHasSignal ? mixer.cueRight() : BlockMixer::silence();
        pushCue(left.data(), right.data());
    }
}

void AudioEngine::Impl::renderThread()
{
    pthread_setname_np(pthread_self(), "Audio render");
    raiseCurrentThreadPriority(ThreadRole::proAudio);
    completions.attachToCurrentThread();

    TimerPacer pacer;
    pacer.restart(MonotonicClock::ticks());
    bool timerPaced = true;

    for (;;) {
        const MixPlan* topPlan = acknowledgePlan();
        if (outputGeneration.load(std::memory_order_acquire) != acknowledgedOutputGeneration.load(std::memory_order_relaxed))
            adoptOutputs(topPlan);

        std::array<pollfd, 5> waits{};
        nfds_t count = 0;
        waits[count++] = {renderStop.fd(), POLLIN, 0};
        waits[count++] = {renderWake.fd(), POLLIN, 0};
        if (currentMain)
            waits[count++] = {currentMain->stream->waitFd(), POLLIN, 0};
        if ((timerPaced || !currentMain) && pacer.fd() >= 0) {
            pacer.arm(MonotonicClock::ticks());
            waits[count++] = {pacer.fd(), POLLIN, 0};
        }
        if (currentCue)
            waits[count++] = {currentCue->stream->waitFd(), POLLIN, 0};
        poll(waits.data(), count, kLongestWaitMs);
        if (waits[0].revents & POLLIN)
            break;
        if (waits[1].revents & POLLIN)
            renderWake.clear();

        const MixPlan* plan = acknowledgePlan();
        if (currentMain && !serviceMain(*currentMain, plan))
            dropMain();

        // Paced by the main device while it asks for data, else by the timer. Every switch into
        // timer pacing counts from now, so no burst follows a lost or silent device.
        const int64_t now = MonotonicClock::ticks();
        const bool mainIdle = currentMain && mainIdleSince >= 0 && now - mainIdleSince > kMainIdleTicks;
        const bool wantTimer = !currentMain || mainIdle;
        if (wantTimer && !timerPaced)
            pacer.restart(now);
        timerPaced = wantTimer;
        if (timerPaced) {
            const int64_t due = pacer.blocksDue(now);
            for (int64_t i = 0; i < due; ++i)
                mixOneBlock(plan);
        }
        if (currentCue && !serviceCue(*currentCue))
            dropCue();
    }

    acknowledgedGeneration.store(std::numeric_limits<int64_t>::max(), std::memory_order_release);
    acknowledgedGeneration.notify_all();
    // The device side owns and frees the outputs.
    currentMain = nullptr;
    currentCue = nullptr;
    CompletionHandoff::detachFromCurrentThread();
}

} // namespace korvo
