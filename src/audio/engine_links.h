#pragma once
// What the engine's three parts hand each other without a lock: the control side (the callers)
// publishes mix plans to the render thread, the device thread hands it outputs, and the render
// thread acknowledges both, so that neither frees what the render thread may still read. Each
// field says which part writes it; the others only read it. Private to the engine.

#include "audio/audio_engine.h"
#include "audio/main_silence.h"
#include "audio/mix_plan.h"
#include "audio/seq_published.h"
#include "platform/event_fd.h"

#include <atomic>
#include <cstdint>

namespace korvo {

struct EngineLinks {
    // Control side -> render thread: the newest plan (the pointer is stored before the generation).
    std::atomic<const MixPlan*> publishedPlan{nullptr};
    std::atomic<uint64_t> planGeneration{0};
    // Render thread -> control side: the plan generation it last saw.
    std::atomic<uint64_t> acknowledgedGeneration{0};

    // Device thread -> render thread: the outputs handed over, and how many hand-overs there were.
    std::atomic<AudioEngine::Output*> pendingMain{nullptr};
    std::atomic<AudioEngine::Output*> pendingCue{nullptr};
    std::atomic<uint64_t> outputGeneration{0};
    // Render thread -> device thread: the hand-over it last adopted, and whether it gave an output
    // up (the device thread then lists the endpoints again).
    std::atomic<uint64_t> acknowledgedOutputGeneration{0};
    std::atomic<bool> outputWasDropped{false};
    // Render thread -> any thread: what it found of Program sound on the main device, read without
    // waiting for the device thread (MainSilence).
    SeqPublished<MainSound> mainSound;

    // Callers -> render thread.
    std::atomic<float> cueVolume{0.5f};
    // Callers and the endpoint notifications -> device thread.
    std::atomic<bool> devicesChanged{false};
    // Device thread -> callers: the opened main output's latency in seconds, 0 without one.
    std::atomic<double> outputLatency{0.0};

    EventFd renderWake; // auto reset: a new plan or hand-over waits
    // Auto reset: the choices or the endpoints changed, an output failed, or what the render thread
    // found of the main sound changed.
    EventFd deviceWake;

    // Render thread, when it ends, normally or after a failure: no one waits for it any longer.
    void renderEnded()
    {
        constexpr auto kEverything = static_cast<uint64_t>(INT64_MAX);
        acknowledgedGeneration.store(kEverything, std::memory_order_release);
        acknowledgedGeneration.notify_all();
        acknowledgedOutputGeneration.store(kEverything, std::memory_order_release);
        acknowledgedOutputGeneration.notify_all();
    }

    // Until the render thread has acknowledged that generation (or ended).
    static void waitAcknowledged(const std::atomic<uint64_t>& acknowledged, uint64_t generation)
    {
        for (uint64_t seen = acknowledged.load(std::memory_order_acquire); seen < generation;
             seen = acknowledged.load(std::memory_order_acquire))
            acknowledged.wait(seen, std::memory_order_acquire);
    }
};

} // namespace korvo
