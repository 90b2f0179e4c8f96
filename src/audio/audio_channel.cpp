#include "audio/audio_channel.h"

#include "core/ui_thread.h"
#include "audio/completion_handoff.h"
#include "audio/sinc_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

namespace korvo {
namespace {

constexpr int64_t kRingFrames = 262144; // about 5.46 s at 48 kHz
constexpr int64_t kRingMask = kRingFrames - 1;
constexpr int64_t kInterpolatorBehind = 15; // frames before the read position the kernel reads
constexpr int64_t kInterpolatorAhead = 16;  // and after it
constexpr int64_t kReaderMargin = 16;        // frames behind the read position the writer keeps
constexpr int kInterpolatorTaps = 32;
constexpr int kFadeInSamples = 64;
constexpr int kUnderrunFadeSamples = 64;
constexpr int kMaxPrimeFrames = 4800;
constexpr int kBlockFrames = 480;
constexpr int64_t kQuickRestartFrames = 9600; // an underrun this recent slows the next start
constexpr int kDriftCheckFrames = 48000;
constexpr int64_t kDropAboveFrames = 24000;
constexpr int64_t kFastAboveFrames = 4800;
constexpr int64_t kCushionFrames = 1920;
constexpr int64_t kSlowBelowFrames = 240;
constexpr double kFastRatio = 1.005;
constexpr double kSlowRatio = 0.996;
// Input frames resampled per piece of a push: bounds the scratch arrays whatever a producer
// hands in (8192 frames at 8 kHz give at most about 50000 output frames).
constexpr int kPushPieceFrames = 8192;
constexpr int64_t kNoExcess = std::numeric_limits<int64_t>::max();

// NaN-safe clamp: NaN goes to lo.
float clampOrLow(float v, float lo, float hi)
{
    if (v >= lo && v <= hi)
        return v;
    return v > hi ? hi : lo;
}

} // namespace

struct AudioChannel::State {
    // Ring: single writer (push) and single reader (render).
    std::unique_ptr<float[]> ringLeft = std::make_unique<float[]>(kRingFrames);
    std::unique_ptr<float[]> ringRight = std::make_unique<float[]>(kRingFrames);
    std::atomic<uint64_t> writePosition{0};
    std::atomic<uint64_t> sharedReadPosition{0}; // the reader's read position, published per block
    std::atomic<uint64_t> flushTarget{0};
    std::atomic<bool> flushPending{false};
    std::atomic<bool> resamplerResetPending{false};
    std::atomic<int32_t> lastPushFrames{0};
    std::atomic<uint64_t> pushCount{0};
    std::atomic<bool> immediate{false};

    // Producer side.
    SincResampler resampler;
    std::vector<float> scratchLeft;
    std::vector<float> scratchRight;

    // Reader side (render thread only).
    uint64_t readPosition = 0;
    double fraction = 0.0;
    double driftRatio = 1.0;
    bool primed = false;
    int32_t fadeInRemaining = 0;
    int32_t padRemaining = 0;
    int32_t delayFrames = 0;
    uint64_t pushCountSeen = 0;
    int64_t renderedFrames = 0;
    int64_t minimumExcess = kNoExcess;
    int32_t framesSinceCheck = 0;
    int64_t lastUnderrunAt = -1;
    float kernel[kInterpolatorTaps] = {};

    // Gain, render side.
    float gain = 0.0f;
    float fadeFrom = 0.0f;
    float fadeTo = 0.0f;
    int64_t fadeLength = 0;
    int64_t fadePosition = 0;
    uint64_t fadeId = 0;
    int32_t fadeCurve = 0;
    std::atomic<uint64_t> appliedRequestId{0};
    uint64_t pendingCompletion = 0;
    std::atomic<float> sharedGain{0.0f};

    // Gain mailbox.
    std::mutex mutex;
    GainRequest request;
    uint64_t requestCounter = 0;
    std::function<void()> completion;
    uint64_t completionId = 0;
    std::atomic<uint64_t> latestRequestId{0};
    std::atomic<float> sharedTargetGain{0.0f};

    void writeRing(const float* left, const float* right, int frames);
    void copyFromRing(uint64_t from, int64_t count, float* left, float* right) const;
    int interpolate(float* left, float* right, int frames, uint64_t write);
    void interpolateAcrossRingEnd(int64_t start, float* left, float* right);
    void setDriftRatio(double ratio);
    void takeGainRequest();
    void postCompletion(uint64_t id);

    // The steps of one rendered block; `write` is the write position read once per block.
    int64_t queued(uint64_t write) const { return static_cast<int64_t>(write) - static_cast<int64_t>(readPosition); }
    void applyFlush(uint64_t write);
    void applyDelay(int32_t frames, uint64_t write);
    void primeIfReady(uint64_t write, uint64_t pushes);
    int fill(float* left, float* right, int frames, uint64_t write, int& firstData);
    void fadeIn(float* left, float* right, int from, int to);
    void fadeOutUnderrun(float* left, float* right, int frames, int filled, int firstData);
    void trackDrift(int frames, uint64_t write);
    uint64_t applyGain(float* gainOut, int frames); // the id of a fade that ended, or 0
};

void AudioChannel::State::writeRing(const float* left, const float* right, int frames)
{
    if (frames <= 0)
        return;
    const uint64_t write = writePosition.load(std::memory_order_relaxed);
    const uint64_t read = sharedReadPosition.load(std::memory_order_acquire);
    const uint64_t oldestKept = read >= kReaderMargin ? read - kReaderMargin : 0;
    const int64_t free = static_cast<int64_t>(oldestKept) + kRingFrames - static_cast<int64_t>(write);
    const int64_t n = std::min<int64_t>(frames, std::max<int64_t>(free, 0));
    if (n <= 0)
        return;
    const int64_t start = static_cast<int64_t>(write & kRingMask);
    const int64_t first = std::min(n, kRingFrames - start);
    std::memcpy(ringLeft.get() + start, left, sizeof(float) * static_cast<size_t>(first));
    std::memcpy(ringRight.get() + start, right, sizeof(float) * static_cast<size_t>(first));
    if (n > first) {
        std::memcpy(ringLeft.get(), left + first, sizeof(float) * static_cast<size_t>(n - first));
        std::memcpy(ringRight.get(), right + first, sizeof(float) * static_cast<size_t>(n - first));
    }
    writePosition.store(write + static_cast<uint64_t>(n), std::memory_order_release);
}

void AudioChannel::State::copyFromRing(uint64_t from, int64_t count, float* left, float* right) const
{
    const int64_t start = static_cast<int64_t>(from & kRingMask);
    const int64_t first = std::min(count, kRingFrames - start);
    std::memcpy(left, ringLeft.get() + start, sizeof(float) * static_cast<size_t>(first));
    std::memcpy(right, ringRight.get() + start, sizeof(float) * static_cast<size_t>(first));
    if (count > first) {
        std::memcpy(left + first, ringLeft.get(), sizeof(float) * static_cast<size_t>(count - first));
        std::memcpy(right + first, ringRight.get(), sizeof(float) * static_cast<size_t>(count - first));
    }
}

// Frames at the read position plus the fraction, each from the 32 frames around it, the read
// position advancing by the drift ratio: as many as fit into `frames` while more than the
// look-ahead stays queued and the 32 frames don't wrap around the ring's end; one frame when
// they do. The caller has checked that the first frame has its history and look-ahead.
int AudioChannel::State::interpolate(float* left, float* right, int frames, uint64_t write)
{
    const int64_t start = static_cast<int64_t>((readPosition - kInterpolatorBehind) & kRingMask);
    if (start + kInterpolatorTaps > kRingFrames) {
        interpolateAcrossRingEnd(start, left, right);
        fraction += driftRatio;
        while (fraction >= 1.0) {
            fraction -= 1.0;
            ++readPosition;
        }
        return 1;
    }
    // Read positions from here whose frames are queued beyond the look-ahead and lie before
    // the ring's end.
    const int64_t positions = std::min(queued(write) - kInterpolatorAhead, kRingFrames - kInterpolatorTaps - start + 1);
    SincTable::Run run{ringLeft.get() + start, ringRight.get() + start, static_cast<int>(positions), driftRatio, 0, fraction};
    const int produced = SincTable::shared().applyRun(run, left, right, frames);
    readPosition += static_cast<uint64_t>(run.position);
    fraction = run.fraction;
    return produced;
}

// The 32 frames wrap around the ring's end (31 read positions in 262144).
void AudioChannel::State::interpolateAcrossRingEnd(int64_t start, float* left, float* right)
{
    SincTable::shared().kernelAt(fraction, kernel);
    float l = 0.0f;
    float r = 0.0f;
    for (int k = 0; k < kInterpolatorTaps; ++k) {
        const int64_t index = (start + k) & kRingMask;
        l += kernel[k] * ringLeft[index];
        r += kernel[k] * ringRight[index];
    }
    *left = l;
    *right = r;
}

void AudioChannel::State::setDriftRatio(double ratio)
{
    if (ratio == driftRatio)
        return;
    if (ratio == 1.0 && fraction != 0.0) {
        if (fraction >= 0.5)
            ++readPosition;
        fraction = 0.0;
    }
    driftRatio = ratio;
}

void AudioChannel::State::takeGainRequest()
{
    if (latestRequestId.load(std::memory_order_acquire) == appliedRequestId.load(std::memory_order_relaxed))
        return;
    std::unique_lock lock(mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return; // a writer holds the mailbox: take the request next block
    const GainRequest taken = request;
    // Published before unlocking, so that a writer never sees a request as still pending once
    // the render thread has started on it.
    appliedRequestId.store(taken.id, std::memory_order_release);
    lock.unlock();
    if (!taken.isFade) {
        gain = taken.target;
        fadeLength = 0;
        return;
    }
    fadeFrom = taken.hasStart ? taken.start : gain;
    fadeTo = taken.target;
    fadePosition = 0;
    fadeCurve = taken.curve;
    fadeId = taken.id;
    fadeLength = std::max<int64_t>(1, taken.frames);
}

void AudioChannel::State::postCompletion(uint64_t id)
{
    std::unique_lock lock(mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        pendingCompletion = id; // retried at the start of the next block
        return;
    }
    pendingCompletion = 0;
    std::function<void()> done;
    if (completionId == id && completion) {
        done = std::move(completion);
        completion = nullptr;
        completionId = 0;
    }
    lock.unlock();
    if (done)
        postCompletionToUi(std::move(done)); // lock- and allocation-free on the render thread
}

AudioChannel::AudioChannel(std::string displayName, bool follows, bool excluded)
    : excludedFromMain(excluded)
    , state_(std::make_unique<State>())
    , excludedByDefault_(excluded)
    , name(std::move(displayName))
    , followsProgram(follows)
{
    SincTable::shared(); // built here so that the render thread never builds it
}

AudioChannel::~AudioChannel() = default;

void AudioChannel::resetSettings()
{
    delayMs.store(0.0f);
    excludedFromMain.store(excludedByDefault_);
}

void AudioChannel::push(const float* const* planes, int channels, int frames, int sampleRate, int64_t)
{
    if (!planes || channels <= 0 || frames <= 0 || sampleRate < kMinPushRate || sampleRate > kMaxPushRate)
        return;
    const float* left = planes[0];
    const float* right = channels > 1 ? planes[1] : planes[0];
    if (!left || !right)
        return;
    State& s = *state_;
    if (s.resamplerResetPending.exchange(false, std::memory_order_acq_rel))
        s.resampler.reset();

    int64_t queued = frames;
    if (sampleRate == kSampleRate) {
        s.writeRing(left, right, frames);
    } else {
        s.resampler.setRates(sampleRate, kSampleRate);
        queued = 0;
        for (int offset = 0; offset < frames; offset += kPushPieceFrames) {
            const int piece = std::min(kPushPieceFrames, frames - offset);
            const int capacity = s.resampler.inputNeeded(piece);
            if (s.scratchLeft.size() < static_cast<size_t>(capacity)) {
                s.scratchLeft.resize(static_cast<size_t>(capacity));
                s.scratchRight.resize(static_cast<size_t>(capacity));
            }
            const int produced = s.resampler.process(left + offset, right + offset, piece,
                                                     s.scratchLeft.data(), s.scratchRight.data(), capacity);
            s.writeRing(s.scratchLeft.data(), s.scratchRight.data(), produced);
            queued += produced;
        }
    }
    s.lastPushFrames.store(static_cast<int32_t>(std::min<int64_t>(queued, std::numeric_limits<int32_t>::max())),
                           std::memory_order_relaxed);
    s.pushCount.fetch_add(1, std::memory_order_release);
}

void AudioChannel::flush()
{
    State& s = *state_;
    s.flushTarget.store(s.writePosition.load(std::memory_order_acquire), std::memory_order_relaxed);
    s.flushPending.store(true, std::memory_order_release);
    s.resamplerResetPending.store(true, std::memory_order_release);
}

int AudioChannel::backlog() const
{
    const State& s = *state_;
    uint64_t consumed = s.sharedReadPosition.load(std::memory_order_acquire);
    if (s.flushPending.load(std::memory_order_acquire))
        consumed = std::max(consumed, s.flushTarget.load(std::memory_order_relaxed));
    const int64_t queued = static_cast<int64_t>(s.writePosition.load(std::memory_order_acquire)) - static_cast<int64_t>(consumed);
    return static_cast<int>(std::clamp<int64_t>(queued, 0, std::numeric_limits<int32_t>::max()));
}

void AudioChannel::State::applyFlush(uint64_t write)
{
    const uint64_t target = flushTarget.load(std::memory_order_relaxed);
    if (readPosition < target)
        readPosition = std::min(write, target);
    fraction = 0.0;
    driftRatio = 1.0;
    primed = false;
    padRemaining = 0;
    lastUnderrunAt = -1;
}

// A longer delay adds silence; a shorter one first takes back silence not yet played, then
// skips queued audio.
void AudioChannel::State::applyDelay(int32_t frames, uint64_t write)
{
    if (primed && frames != delayFrames) {
        if (frames > delayFrames) {
            padRemaining += frames - delayFrames;
        } else {
            const int32_t shorter = delayFrames - frames;
            const int32_t fromPad = std::min(padRemaining, shorter);
            padRemaining -= fromPad;
            const int64_t skip = std::min<int64_t>(queued(write), shorter - fromPad);
            if (skip > 0) {
                readPosition += static_cast<uint64_t>(skip);
                fraction = 0.0;
            }
        }
    }
    delayFrames = frames;
}

// Starts playing once the latest push plus a block is queued (at most 4800 frames), or at once
// when the producer has paused; a start soon after an underrun reads slow to rebuild a cushion.
void AudioChannel::State::primeIfReady(uint64_t write, uint64_t pushes)
{
    const bool isImmediate = immediate.load(std::memory_order_relaxed);
    if (!primed && queued(write) > 0) {
        const int64_t threshold = isImmediate
            ? 1 : std::min<int64_t>(static_cast<int64_t>(lastPushFrames.load(std::memory_order_relaxed)) + kBlockFrames, kMaxPrimeFrames);
        if (queued(write) >= threshold || pushes == pushCountSeen) {
            primed = true;
            const bool afterUnderrun = lastUnderrunAt >= 0;
            fadeInRemaining = afterUnderrun ? kFadeInSamples : 0;
            padRemaining = delayFrames;
            if (afterUnderrun && renderedFrames - lastUnderrunAt < kQuickRestartFrames && !isImmediate)
                setDriftRatio(kSlowRatio);
            lastUnderrunAt = -1;
        }
    }
    pushCountSeen = pushes;
}

// Delay silence, then queued audio: copied at ratio 1, interpolated otherwise. Returns the frames
// filled; firstData is where the channel's own audio starts (-1: none in this block).
int AudioChannel::State::fill(float* left, float* right, int frames, uint64_t write, int& firstData)
{
    int filled = 0;
    while (filled < frames) {
        if (padRemaining > 0) {
            const int count = std::min(padRemaining, frames - filled);
            std::fill_n(left + filled, count, 0.0f);
            std::fill_n(right + filled, count, 0.0f);
            padRemaining -= count;
            filled += count;
            continue;
        }
        if (firstData < 0)
            firstData = filled;
        if (driftRatio == 1.0) {
            const auto count = static_cast<int>(std::min<int64_t>(queued(write), frames - filled));
            if (count > 0) {
                copyFromRing(readPosition, count, left + filled, right + filled);
                readPosition += static_cast<uint64_t>(count);
                filled += count;
            }
            break;
        }
        if (readPosition >= static_cast<uint64_t>(kReaderMargin) && queued(write) > kInterpolatorAhead) {
            filled += interpolate(left + filled, right + filled, frames - filled, write);
        } else {
            // Too little history or look-ahead for the interpolator: read directly.
            if (fraction != 0.0) {
                if (fraction >= 0.5)
                    ++readPosition;
                fraction = 0.0;
            }
            driftRatio = 1.0;
        }
    }
    return filled;
}

// 64 samples rising from 1/65 to 64/65; carried on into the next block when cut off.
void AudioChannel::State::fadeIn(float* left, float* right, int from, int to)
{
    for (int i = from; i < to && fadeInRemaining > 0; ++i) {
        const float g = static_cast<float>(kFadeInSamples + 1 - fadeInRemaining) / (kFadeInSamples + 1);
        left[i] *= g;
        right[i] *= g;
        --fadeInRemaining;
    }
}

// The queue ran dry after `filled` frames: the last (up to 64) frames fade out, the rest is silence.
void AudioChannel::State::fadeOutUnderrun(float* left, float* right, int frames, int filled, int firstData)
{
    const int start = std::max({firstData, 0, filled - kUnderrunFadeSamples});
    const int length = filled - start;
    for (int i = start; i < filled; ++i) {
        const float g = static_cast<float>(filled - i) / static_cast<float>(length + 1);
        left[i] *= g;
        right[i] *= g;
    }
    primed = false;
    lastUnderrunAt = renderedFrames + filled;
    std::fill(left + filled, left + frames, 0.0f);
    std::fill(right + filled, right + frames, 0.0f);
}

// Once a second, the smallest cushion of that second decides: cut a big one, read fast through a
// moderate one, read slow when it runs thin, real time in between.
void AudioChannel::State::trackDrift(int frames, uint64_t write)
{
    // The cushion: queued audio beyond the delay. Signed: a producer that falls behind a long
    // delay makes it negative, which must not wrap into a huge cushion to drop.
    const int64_t excess = static_cast<int64_t>(write) + padRemaining - delayFrames - static_cast<int64_t>(readPosition);
    if (primed)
        minimumExcess = std::min(minimumExcess, excess);
    framesSinceCheck += frames;
    if (framesSinceCheck < kDriftCheckFrames)
        return;
    const int64_t m = minimumExcess;
    if (primed && m != kNoExcess && !immediate.load(std::memory_order_relaxed)) {
        if (m > kDropAboveFrames) {
            const int64_t drop = std::min(queued(write), m - kCushionFrames);
            if (drop > 0)
                readPosition += static_cast<uint64_t>(drop);
            fraction = 0.0;
            driftRatio = 1.0;
        } else if (m > kFastAboveFrames) {
            setDriftRatio(kFastRatio);
        } else if (driftRatio > 1.0 && m < kCushionFrames) {
            setDriftRatio(1.0);
        } else if (driftRatio == 1.0 && m < kSlowBelowFrames) {
            setDriftRatio(kSlowRatio);
        } else if (driftRatio < 1.0 && m > kCushionFrames) {
            setDriftRatio(1.0);
        }
    }
    minimumExcess = kNoExcess;
    framesSinceCheck = 0;
}

uint64_t AudioChannel::State::applyGain(float* gainOut, int frames)
{
    if (fadeLength == 0) {
        if (gainOut)
            std::fill_n(gainOut, frames, gain);
        return 0;
    }
    constexpr float kHalfPi = 1.5707964f;
    const bool rising = fadeTo > fadeFrom;
    uint64_t finished = 0;
    for (int i = 0; i < frames; ++i) {
        if (fadeLength != 0) {
            ++fadePosition;
            float t = std::min(1.0f, static_cast<float>(fadePosition) / static_cast<float>(fadeLength));
            if (fadeCurve == static_cast<int32_t>(FadeCurve::equalPower))
                t = rising ? std::sin(t * kHalfPi) : 1.0f - std::cos(t * kHalfPi);
            gain = fadeFrom + (fadeTo - fadeFrom) * t;
            if (fadePosition >= fadeLength) {
                gain = fadeTo;
                fadeLength = 0;
                finished = fadeId;
            }
        }
        if (gainOut)
            gainOut[i] = gain;
    }
    return finished;
}

int AudioChannel::render(float* left, float* right, int frames, float* gainOut)
{
    if (frames < 1)
        return 0;
    State& s = *state_;
    if (s.pendingCompletion != 0)
        s.postCompletion(s.pendingCompletion);
    s.takeGainRequest();

    // The flush flag is taken before the write position is read, so that the position read
    // always covers the flush target and no discarded audio slips into this block.
    const bool flushed = s.flushPending.exchange(false, std::memory_order_acq_rel);
    const uint64_t write = s.writePosition.load(std::memory_order_acquire);
    const uint64_t pushes = s.pushCount.load(std::memory_order_acquire);
    if (flushed)
        s.applyFlush(write);

    const float ms = clampOrLow(delayMs.load(std::memory_order_relaxed), 0.0f, kMaxDelayMs);
    s.applyDelay(static_cast<int32_t>(std::lround(static_cast<double>(ms) * kSampleRate / 1000.0)), write);
    s.primeIfReady(write, pushes);

    int filled = 0;
    int firstData = -1;
    if (s.primed) {
        filled = s.fill(left, right, frames, write, firstData);
        if (firstData >= 0)
            s.fadeIn(left, right, firstData, filled);
        if (filled < frames)
            s.fadeOutUnderrun(left, right, frames, filled, firstData);
    } else {
        std::fill_n(left, frames, 0.0f);
        std::fill_n(right, frames, 0.0f);
    }

    s.trackDrift(frames, write);
    s.renderedFrames += frames;
    s.sharedReadPosition.store(s.readPosition, std::memory_order_release);

    const uint64_t finishedFade = s.applyGain(gainOut, frames);
    s.sharedGain.store(s.gain, std::memory_order_relaxed);
    if (finishedFade != 0)
        s.postCompletion(finishedFade);
    return filled;
}

void AudioChannel::setGain(float gain)
{
    State& s = *state_;
    std::function<void()> dropped;
    {
        std::lock_guard lock(s.mutex);
        const uint64_t id = ++s.requestCounter;
        s.request = GainRequest{id, false, gain, 0, 0, false, 0.0f};
        dropped = std::move(s.completion);
        s.completion = nullptr;
        s.completionId = 0;
        s.latestRequestId.store(id, std::memory_order_release);
    }
    s.sharedTargetGain.store(gain, std::memory_order_relaxed);
    s.sharedGain.store(gain, std::memory_order_relaxed);
}

void AudioChannel::fadeTo(float target, double seconds, std::function<void()> completion, FadeCurve curve)
{
    if (!(seconds > 0.0)) {
        setGain(target);
        if (completion)
            UiThread::post(std::move(completion));
        return;
    }
    State& s = *state_;
    std::function<void()> replaced;
    {
        std::lock_guard lock(s.mutex);
        const uint64_t id = ++s.requestCounter;
        const double frames = std::min(seconds * kSampleRate, static_cast<double>(std::numeric_limits<int64_t>::max() / 2));
        GainRequest next{id, true, target, std::max<int64_t>(1, std::llround(frames)), static_cast<int32_t>(curve), false, 0.0f};
        const GainRequest& previous = s.request;
        if (previous.id != s.appliedRequestId.load(std::memory_order_acquire)) {
            // The render thread never started the previous request: begin where it would have.
            if (!previous.isFade) {
                next.hasStart = true;
                next.start = previous.target;
            } else if (previous.hasStart) {
                next.hasStart = true;
                next.start = previous.start;
            }
        }
        s.request = next;
        replaced = std::move(s.completion);
        s.completion = std::move(completion);
        s.completionId = id;
        s.latestRequestId.store(id, std::memory_order_release);
    }
    s.sharedTargetGain.store(target, std::memory_order_relaxed);
}

float AudioChannel::gain() const
{
    return state_->sharedGain.load(std::memory_order_relaxed);
}

float AudioChannel::targetGain() const
{
    return state_->sharedTargetGain.load(std::memory_order_relaxed);
}

void AudioChannel::setImmediate(bool immediate)
{
    state_->immediate.store(immediate, std::memory_order_relaxed);
}

} // namespace korvo
