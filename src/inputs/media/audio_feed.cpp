#include "inputs/media/audio_feed.h"

#include "audio/audio_channel.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace korvo {
namespace {

constexpr int kMaxPassesPerFeed = 256;

int64_t framesAt(double seconds, int sampleRate) { return std::llround(seconds * sampleRate); }

} // namespace

AudioFeed::AudioFeed(int sampleRate, int channels, Decode decode)
    : sampleRate_(sampleRate)
    , channels_(std::max(channels, 1))
    , decode_(std::move(decode))
{
}

void AudioFeed::recycle(Chunk& chunk)
{
    chunk.samples.clear();
    spare_.push_back(std::move(chunk.samples));
}

void AudioFeed::clear(double seconds)
{
    for (Chunk& chunk : queue_)
        recycle(chunk);
    queue_.clear();
    expectedNextStart_ = 0;
    ended_ = false;
    restartAt(seconds);
}

void AudioFeed::restartAt(double seconds)
{
    fedPosition_ = framesAt(seconds, sampleRate_);
    fedAnything_ = false;
}

bool AudioFeed::decodeChunk()
{
    if (spare_.empty())
        spare_.emplace_back();
    std::vector<float>& samples = spare_.back();
    int64_t stamped = 0;
    switch (decode_(samples, stamped)) {
    case Decoded::ok: break;
    case Decoded::later: return false;
    case Decoded::ended: ended_ = true; return false;
    }
    const auto frames = static_cast<int>(samples.size() / static_cast<size_t>(channels_));
    if (frames < 1)
        return true;
    // A stamp within 10 ms of where the previous chunk ended continues it without a seam.
    const int64_t start =
        !queue_.empty() && std::abs(expectedNextStart_ - stamped) <= sampleRate_ / 100 ? expectedNextStart_ : stamped;
    expectedNextStart_ = start + frames;
    queue_.push_back({start, frames, std::move(samples)});
    spare_.pop_back();
    return true;
}

void AudioFeed::push(AudioChannel& channel, const float* interleaved, int frames, int64_t now)
{
    if (left_.size() < static_cast<size_t>(frames)) {
        left_.resize(frames);
        right_.resize(frames);
    }
    if (interleaved) {
        const int rightOffset = channels_ > 1 ? 1 : 0;
        for (int i = 0; i < frames; ++i) {
            left_[i] = interleaved[static_cast<size_t>(i) * channels_];
            right_[i] = interleaved[static_cast<size_t>(i) * channels_ + rightOffset];
        }
    } else {
        std::fill_n(left_.begin(), frames, 0.0f);
        std::fill_n(right_.begin(), frames, 0.0f);
    }
    const float* planes[] = {left_.data(), right_.data()};
    channel.push(planes, 2, frames, sampleRate_, now);
    fedPosition_ += frames;
    fedAnything_ = true;
}

void AudioFeed::feed(double pos, AudioChannel& channel, int64_t now)
{
    const int64_t target = framesAt(pos + kFeedAhead, sampleRate_);
    const int64_t keepFrom = framesAt(pos - kKeepBehind, sampleRate_);
    while (!queue_.empty() && queue_.front().end() < keepFrom) {
        recycle(queue_.front());
        queue_.pop_front();
    }
    for (int pass = 0; pass < kMaxPassesPerFeed && fedPosition_ < target; ++pass) {
        const auto containing = std::find_if(queue_.begin(), queue_.end(), [&](const Chunk& chunk) {
            return chunk.start <= fedPosition_ && fedPosition_ < chunk.end();
        });
        if (containing != queue_.end()) {
            const auto frames = static_cast<int>(std::min(target, containing->end()) - fedPosition_);
            const size_t offset = static_cast<size_t>(fedPosition_ - containing->start) * channels_;
            push(channel, containing->samples.data() + offset, frames, now);
            continue;
        }
        const Chunk* later = nullptr;
        for (const Chunk& chunk : queue_)
            if (chunk.start > fedPosition_ && (!later || chunk.start < later->start))
                later = &chunk;
        if (later) {
            push(channel, nullptr, static_cast<int>(std::min(target, later->start) - fedPosition_), now);
            continue;
        }
        if (ended_ || !decodeChunk())
            break;
    }
}

bool AudioFeed::exhausted() const
{
    return ended_ && std::none_of(queue_.begin(), queue_.end(),
                                  [&](const Chunk& chunk) { return chunk.end() > fedPosition_; });
}

} // namespace korvo
