#include "recording/encode_queue.h"

#include <algorithm>

namespace korvo {

EncodeQueue::EncodeQueue(size_t pictureLimit, std::chrono::milliseconds roomWait)
    : pictureLimit_(pictureLimit)
    , roomWait_(roomWait)
{
}

void EncodeQueue::reset()
{
    std::lock_guard lock(mutex_);
    items_.clear();
    pictures_ = 0;
    frameEnd_ = 0;
    stopping_ = false;
}

bool EncodeQueue::reservePicture(int64_t frameNumber)
{
    std::unique_lock lock(mutex_);
    frameEnd_ = std::max(frameEnd_, frameNumber + 1);
    if (!roomReady_.wait_for(lock, roomWait_, [this] { return pictures_ < pictureLimit_; })) {
        ++skipped_;
        return false;
    }
    ++pictures_;
    return true;
}

void EncodeQueue::cancelPicture()
{
    {
        std::lock_guard lock(mutex_);
        --pictures_;
    }
    roomReady_.notify_one();
}

void EncodeQueue::pushPicture(AvFramePtr picture, int64_t frameNumber)
{
    {
        std::lock_guard lock(mutex_);
        items_.push_back({std::move(picture), frameNumber, {}, 0});
    }
    itemReady_.notify_one();
}

void EncodeQueue::pushRepeat(int64_t frameNumber)
{
    {
        std::lock_guard lock(mutex_);
        frameEnd_ = std::max(frameEnd_, frameNumber + 1);
        items_.push_back({nullptr, frameNumber, {}, 0});
    }
    itemReady_.notify_one();
}

void EncodeQueue::pushSound(std::vector<float> samples, int64_t position)
{
    {
        std::lock_guard lock(mutex_);
        items_.push_back({nullptr, -1, std::move(samples), position});
    }
    itemReady_.notify_one();
}

void EncodeQueue::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    itemReady_.notify_one();
}

std::optional<EncodeQueue::Item> EncodeQueue::take()
{
    std::unique_lock lock(mutex_);
    itemReady_.wait(lock, [this] { return stopping_ || !items_.empty(); });
    if (items_.empty())
        return std::nullopt;
    Item item = std::move(items_.front());
    items_.pop_front();
    if (item.picture) {
        --pictures_;
        lock.unlock();
        roomReady_.notify_one();
    }
    return item;
}

int64_t EncodeQueue::frameEnd() const
{
    std::lock_guard lock(mutex_);
    return frameEnd_;
}

int64_t EncodeQueue::skippedFrames() const
{
    std::lock_guard lock(mutex_);
    return skipped_;
}

void EncodeQueue::recordError(const std::string& text)
{
    std::lock_guard lock(mutex_);
    if (error_.empty())
        error_ = text;
}

std::string EncodeQueue::error() const
{
    std::lock_guard lock(mutex_);
    return error_;
}

bool EncodeQueue::failed() const
{
    std::lock_guard lock(mutex_);
    return !error_.empty();
}

} // namespace korvo
