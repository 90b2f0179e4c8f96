// The render thread's side of the outputs: adopting what the device thread hands over, keeping
// the main device's buffer full by mixing blocks on demand (so its clock paces the engine), and
// carrying the cue bus to its device through a FIFO with drift correction.

#include "core/monotonic_clock.h"
#include "audio/audio_format.h"
#include "audio/audio_output.h"
#include "audio/engine_render.h"

#include <algorithm>
#include <cstring>

namespace korvo {

namespace {

// The cue FIFO is held near its target by reading it slightly fast or slow.
constexpr int32_t kCueTarget = 1440; // 30 ms
constexpr int32_t kCueHigh = 2880;
constexpr int32_t kCueLow = 480;
constexpr int32_t kCueSettled = 240;

// The new drift ratio for a FIFO holding count frames (unchanged inside the dead band).
double cueDriftRatio(int32_t count, double current)
{
    if (count > kCueHigh)
        return 1.002;
    if (count < kCueLow)
        return 0.998;
    if (std::abs(count - kCueTarget) < kCueSettled)
        return 1.0;
    return current;
}

// Appends one block to the output's staging, through its resampler when the device rate differs.
void stageBlock(AudioEngine::Output& output, const float* left, const float* right)
{
    const int32_t room = static_cast<int32_t>(output.stagingLeft.size()) - output.stagedFrames;
    float* toLeft = output.stagingLeft.data() + output.stagedFrames;
    float* toRight = output.stagingRight.data() + output.stagedFrames;
    if (output.resampling) {
        output.stagedFrames += output.resampler.process(left, right, kEngineBlockFrames, toLeft, toRight, room);
    } else {
        const int32_t frames = std::min(room, kEngineBlockFrames);
        std::memcpy(toLeft, left, sizeof(float) * static_cast<size_t>(frames));
        std::memcpy(toRight, right, sizeof(float) * static_cast<size_t>(frames));
        output.stagedFrames += frames;
    }
}

} // namespace

void EngineRender::adoptOutputs(const MixPlan* plan)
{
    const uint64_t generation = links_.outputGeneration.load(std::memory_order_acquire);

    Output* cue = links_.pendingCue.load(std::memory_order_acquire);
    if (cue != currentCue_) {
        currentCue_ = cue;
        cueFifoStart_ = 0;
        cueFifoCount_ = 0;
        if (cue && !cue->started) {
            if (serviceCue(*cue) && cue->stream->start())
                cue->started = true;
            else
                dropCue();
        }
    }

    Output* main = links_.pendingMain.load(std::memory_order_acquire);
    if (main != currentMain_) {
        if (!main)
            publishSound(silence_.lost(MonotonicClock::ticks()));
        currentMain_ = main;
        mainIdleSince_ = -1;
        if (main && !main->started) {
            // Pre-filled before it starts, so the device begins with a full buffer.
            if (serviceMain(*main, plan) && main->stream->start())
                main->started = true;
            else
                dropMain();
        }
    }

    links_.acknowledgedOutputGeneration.store(generation, std::memory_order_release);
    links_.acknowledgedOutputGeneration.notify_all();
}

void EngineRender::dropMain()
{
    // Told before the device thread can see the mark, so that it reads the loss with its reason.
    publishSound(silence_.lost(MonotonicClock::ticks()));
    currentMain_->dropped.store(true);
    currentMain_ = nullptr;
    links_.outputWasDropped.store(true);
    links_.deviceWake.set();
}

void EngineRender::publishSound(bool changed)
{
    if (!changed)
        return;
    links_.mainSound.publish(silence_.sound());
    links_.deviceWake.set();
}

void EngineRender::dropCue()
{
    currentCue_->dropped.store(true);
    currentCue_ = nullptr;
    links_.outputWasDropped.store(true);
    links_.deviceWake.set();
}

bool EngineRender::serviceMain(Output& output, const MixPlan* plan)
{
    int32_t queued = 0;
    if (!output.stream->queuedFrames(queued))
        return false;
    const int32_t free = output.bufferFrames - queued;
    if (free < 1) {
        if (mainIdleSince_ < 0)
            mainIdleSince_ = MonotonicClock::ticks();
        return true;
    }
    mainIdleSince_ = -1;
    if (output.started)
        publishSound(silence_.heard(MonotonicClock::ticks()));
    // The device asks for exactly what its clock consumed; what a block brings beyond that
    // stays staged for the next pass.
    while (output.stagedFrames < free) {
        mixOneBlock(plan);
        stageBlock(output, mixer_.mainLeft().data(), mixer_.mainRight().data());
    }
    return writeOutput(output, free);
}

void EngineRender::pushCue(const float* left, const float* right)
{
    // A stalled cue device loses the oldest audio, never the newest.
    const int32_t overflow = cueFifoCount_ + kEngineBlockFrames - kCueFifoFrames;
    if (overflow > 0) {
        cueFifoStart_ = (cueFifoStart_ + overflow) % kCueFifoFrames;
        cueFifoCount_ -= overflow;
    }
    int32_t end = (cueFifoStart_ + cueFifoCount_) % kCueFifoFrames;
    int32_t done = 0;
    while (done < kEngineBlockFrames) {
        const int32_t run = std::min(kEngineBlockFrames - done, kCueFifoFrames - end);
        std::memcpy(&cueFifoLeft_[static_cast<size_t>(end)], left + done, sizeof(float) * static_cast<size_t>(run));
        std::memcpy(&cueFifoRight_[static_cast<size_t>(end)], right + done, sizeof(float) * static_cast<size_t>(run));
        done += run;
        end = (end + run) % kCueFifoFrames;
    }
    cueFifoCount_ += kEngineBlockFrames;
}

bool EngineRender::serviceCue(Output& output)
{
    int32_t queued = 0;
    if (!output.stream->queuedFrames(queued))
        return false;
    const int32_t free = output.bufferFrames - queued;
    if (free < 1)
        return true;

    const double ratio = cueDriftRatio(cueFifoCount_, output.driftRatio);
    if (ratio != output.driftRatio) {
        output.driftRatio = ratio;
        output.resampler.setDriftRatio(ratio);
    }

    const auto staging = static_cast<int32_t>(output.stagingLeft.size());
    while (output.stagedFrames < free) {
        if (cueFifoCount_ == 0) {
            std::fill(output.stagingLeft.begin() + output.stagedFrames, output.stagingLeft.begin() + free, 0.0f);
            std::fill(output.stagingRight.begin() + output.stagedFrames, output.stagingRight.begin() + free, 0.0f);
            output.stagedFrames = free;
            break;
        }
        // Always through the resampler, also at 48 kHz, for the drift correction.
        const int32_t take = std::min({cueFifoCount_, kEngineBlockFrames, kCueFifoFrames - cueFifoStart_});
        output.stagedFrames += output.resampler.process(
            &cueFifoLeft_[static_cast<size_t>(cueFifoStart_)], &cueFifoRight_[static_cast<size_t>(cueFifoStart_)], take,
            output.stagingLeft.data() + output.stagedFrames, output.stagingRight.data() + output.stagedFrames,
            staging - output.stagedFrames);
        cueFifoStart_ = (cueFifoStart_ + take) % kCueFifoFrames;
        cueFifoCount_ -= take;
    }
    return writeOutput(output, free);
}

bool EngineRender::writeOutput(Output& output, int32_t frames)
{
    void* buffer = output.stream->beginWrite(frames);
    if (!buffer)
        return false;
    interleaveSamples(output.stagingLeft.data(), output.stagingRight.data(), frames, output.format, buffer);
    if (!output.stream->endWrite(frames))
        return false;
    const auto remaining = static_cast<size_t>(output.stagedFrames - frames);
    std::memmove(output.stagingLeft.data(), output.stagingLeft.data() + frames, sizeof(float) * remaining);
    std::memmove(output.stagingRight.data(), output.stagingRight.data() + frames, sizeof(float) * remaining);
    output.stagedFrames -= frames;
    return true;
}

} // namespace korvo
