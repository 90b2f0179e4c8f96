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

constexpr int kLongestWaitMs = 100;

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

void AudioEngine::Impl::mixBlocks(const MixPlan* plan, int64_t count)
{
    const float volume = cueVolume.load(std::memory_order_relaxed);
    for (int64_t i = 0; i < count; ++i)
        mixer.mixBlock(plan, volume, false);
}

void AudioEngine::Impl::renderThread()
{
    pthread_setname_np(pthread_self(), "Audio render");
    raiseCurrentThreadPriority(ThreadRole::proAudio);
    completions.attachToCurrentThread();

    TimerPacer pacer;
    pacer.restart(MonotonicClock::ticks());

    for (;;) {
        acknowledgePlan();

        pacer.arm(MonotonicClock::ticks());
        std::array<pollfd, 3> waits{{{renderStop.fd(), POLLIN, 0}, {renderWake.fd(), POLLIN, 0}, {pacer.fd(), POLLIN, 0}}};
        const int nfds = pacer.fd() >= 0 ? 3 : 2;
        poll(waits.data(), static_cast<nfds_t>(nfds), kLongestWaitMs);
        if (waits[0].revents & POLLIN)
            break;
        if (waits[1].revents & POLLIN)
            renderWake.clear();

        const MixPlan* plan = acknowledgePlan();
        mixBlocks(plan, pacer.blocksDue(MonotonicClock::ticks()));
    }

    acknowledgedGeneration.store(std::numeric_limits<int64_t>::max(), std::memory_order_release);
    acknowledgedGeneration.notify_all();
    CompletionHandoff::detachFromCurrentThread();
}

} // namespace korvo
