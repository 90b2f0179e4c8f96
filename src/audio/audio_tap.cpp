#include "audio/audio_tap.h"

#include <algorithm>

namespace korvo {

namespace {

// Relaxed per sample: the ordering that lets read() drop torn frames comes from one
// read-modify-write of blockOrder_ per block and per read, which ThreadSanitizer tracks far more
// cheaply than an ordered access per sample.
void storeRun(std::atomic<float>* ring, const float* samples, int count)
{
    for (int k = 0; k < count; ++k)
        ring[k].store(samples[k], std::memory_order_relaxed);
}

void loadRun(const std::atomic<float>* ring, float* samples, int count)
{
    for (int k = 0; k < count; ++k)
        samples[k] = ring[k].load(std::memory_order_relaxed);
}

} // namespace

AudioTapReader::AudioTapReader(int64_t requestedFrames)
    : capacity_(std::clamp(requestedFrames, kMinCapacity, kMaxCapacity))
    , left_(new std::atomic<float>[static_cast<size_t>(capacity_)])
    , right_(new std::atomic<float>[static_cast<size_t>(capacity_)])
{
    for (int64_t i = 0; i < capacity_; ++i) {
        left_[i].store(0.0f, std::memory_order_relaxed);
        right_[i].store(0.0f, std::memory_order_relaxed);
    }
}

void AudioTapReader::write(const float* left, const float* right, int frames, int64_t position)
{
    if (frames < 1)
        return;
    if (firstPosition_.load(std::memory_order_relaxed) < 0)
        firstPosition_.store(position, std::memory_order_relaxed);
    blockOrder_.fetch_add(1, std::memory_order_acq_rel);
    int done = 0;
    while (done < frames) {
        const int64_t index = (position + done) % capacity_;
        const int run = static_cast<int>(std::min<int64_t>(frames - done, capacity_ - index));
        storeRun(&left_[index], left + done, run);
        storeRun(&right_[index], right + done, run);
        done += run;
    }
    writePosition.store(position + frames, std::memory_order_release);
}

int64_t AudioTapReader::oldestReadable(int64_t writeEnd) const
{
    return std::max(firstPosition_.load(std::memory_order_relaxed), writeEnd - capacity_ + kWriterHeadroom);
}

void AudioTapReader::copyOut(int64_t from, int count, float* left, float* right) const
{
    int done = 0;
    while (done < count) {
        const int64_t index = (from + done) % capacity_;
        const int run = static_cast<int>(std::min<int64_t>(count - done, capacity_ - index));
        loadRun(&left_[index], left + done, run);
        loadRun(&right_[index], right + done, run);
        done += run;
    }
}

int64_t AudioTapReader::available() const
{
    const int64_t writeEnd = writePosition.load(std::memory_order_acquire);
    const int64_t readPosition = readPosition_.load(std::memory_order_relaxed);
    if (writeEnd < 0 || readPosition < 0)
        return 0;
    return std::max<int64_t>(0, writeEnd - std::max(readPosition, oldestReadable(writeEnd)));
}

void AudioTapReader::seek(int64_t position)
{
    readPosition_.store(position, std::memory_order_relaxed);
}

int AudioTapReader::read(float* left, float* right, int maxFrames, int64_t* start)
{
    const int64_t writeEnd = writePosition.load(std::memory_order_acquire);
    int64_t readPosition = readPosition_.load(std::memory_order_relaxed);
    if (writeEnd < 0 || maxFrames < 1) {
        if (start)
            *start = std::max<int64_t>(readPosition, 0);
        return 0;
    }
    if (readPosition < 0)
        readPosition = writeEnd; // never hand a fresh reader old audio

    int64_t from = std::max(readPosition, oldestReadable(writeEnd));
    int count = static_cast<int>(std::min<int64_t>(maxFrames, std::max<int64_t>(0, writeEnd - from)));
    copyOut(from, count, left, right);

    // Frames the writer reached during the copy may be torn: drop them from the front. Either this
    // read-modify-write comes before the writer's next block in their order, and the copy saw none
    // of that block, or it comes after, and the write position read next is at least the one
    // published before any slot the copy may have seen being overwritten.
    blockOrder_.fetch_add(0, std::memory_order_acq_rel);
    const int64_t oldest = oldestReadable(writePosition.load(std::memory_order_acquire));
    if (from < oldest) {
        const int torn = static_cast<int>(std::min<int64_t>(count, oldest - from));
        std::copy(left + torn, left + count, left);
        std::copy(right + torn, right + count, right);
        count -= torn;
        from += torn;
    }
    if (start)
        *start = from;
    readPosition_.store(from + count, std::memory_order_relaxed);
    return count;
}

} // namespace korvo
